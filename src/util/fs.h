// File-system helpers: file status with nanosecond times, whole-file reads and an iterative
// directory walk. (Path resolution lives in util/paths.h.)
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

struct FileStatus {
  int64_t size = 0;
  int64_t mtime_ns = 0;  // modification time, nanoseconds since the epoch
  bool is_regular = false;
  bool is_directory = false;

  // The modification time as seconds, computed as whole seconds plus nanoseconds * 1e-9 in double precision, so
  // it equals the value other tools (and older cache files) derive from the same stat fields.
  double mtime_seconds() const;
};

// Status of `path`; symbolic links are followed unless `follow_symlinks` is false. nullopt when it cannot be read.
std::optional<FileStatus> file_status(const std::string& path, bool follow_symlinks = true);

bool is_regular_file(const std::string& path);
bool is_directory(const std::string& path);

// The whole content of a regular file (links followed); nullopt when it cannot be opened or read, or is not a
// regular file (a directory, FIFO or device). Never blocks on a FIFO.
std::optional<std::string> read_file_bytes(const std::string& path);

// `base` + "/" + `rel`, or `base` alone when `rel` is empty ("" + rel gives rel).
std::string join_path(std::string_view base, std::string_view rel);

// One directory reached by walk_directory_tree.
struct WalkDirectory {
  std::string relative;              // "/"-separated path from the root; "" for the root itself
  std::vector<std::string> files;    // regular files, including symbolic links to regular files; sorted
  std::vector<std::string> subdirs;  // real subdirectories (links to directories are left out); sorted
};

// Walks the tree below `root` top-down and depth-first, calling `visit` for every directory before its
// subdirectories; `visit` may erase names from `subdirs` to keep the walk out of them. Iterative (no recursion
// depth limit). Symbolic links to directories are not followed; a directory that cannot be opened is skipped
// silently; a directory met a second time (same device and inode, e.g. through a bind mount) is not entered
// again. Children are visited in name order.
void walk_directory_tree(const std::string& root, const std::function<void(WalkDirectory&)>& visit);

// Writes `content` to a new file "<dir>/<temp_prefix><random><temp_suffix>" and renames it over `target` (which
// lies in `dir`), so readers see the old or the new file, never a partial one. On failure removes the temporary
// file and throws std::runtime_error.
void write_file_atomically(const std::string& target, const std::string& dir, std::string_view temp_prefix,
                           std::string_view temp_suffix, std::string_view content);

// The same guarantee for content produced piece by piece: the pieces go to the temporary file as they come, so
// a large file never needs to be held whole in memory. commit() renames it over the target; a writer that ends
// uncommitted (a failure on the way) removes it. Every failure throws std::runtime_error.
class AtomicFileWriter {
 public:
  AtomicFileWriter(std::string target, const std::string& dir, std::string_view temp_prefix,
                   std::string_view temp_suffix);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  void write(std::string_view data);
  void commit();

 private:
  std::string target_;
  std::string temp_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace korvane
