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

// The outcome of read_file_bounded.
struct BoundedRead {
  enum class Status { kRead, kTooLarge, kUnreadable };
  Status status = Status::kUnreadable;
  std::string bytes;  // the content, for kRead only
  int64_t size = 0;   // for kRead the content's size; for kTooLarge the file's size (at least max_bytes + 1)
};

// Like read_file_bytes, for files that may be of any size: a file whose status gives more than `max_bytes` is
// not read at all, and a file that grows meanwhile is read no further than `max_bytes` + 1 bytes; both are
// kTooLarge. Memory stays below `max_bytes` + 1 whatever the file holds.
BoundedRead read_file_bounded(const std::string& path, int64_t max_bytes);

// `base` + "/" + `rel`, or `base` alone when `rel` is empty ("" + rel gives rel).
std::string join_path(std::string_view base, std::string_view rel);

// One directory reached by walk_directory_tree.
struct WalkDirectory {
  std::string relative;                   // "/"-separated path from the root; "" for the root itself
  const std::vector<std::string>& files;  // regular files, including symbolic links to regular files; sorted
  std::vector<std::string> subdirs;       // real subdirectories (links to directories are left out); sorted
};

// The directory listings one walk read, kept so that a second walk of the same tree need not read them again.
// Holds every name of the part of the tree that walk entered: keep it no longer than the second walk needs it.
class DirectoryListings {
 public:
  DirectoryListings();
  ~DirectoryListings();
  DirectoryListings(DirectoryListings&&) noexcept;
  DirectoryListings& operator=(DirectoryListings&&) noexcept;

 private:
  friend class DirectoryWalk;
  struct Listing;
  std::vector<Listing> listings_;
  uint32_t root_ = 0;  // a reference as in Listing::children
};

// Walks the tree below `root` top-down and depth-first, calling `visit` for every directory before its
// subdirectories; `visit` may erase names from `subdirs` to keep the walk out of them. Iterative (no recursion
// depth limit). Symbolic links to directories are not followed; a directory that cannot be opened is skipped
// silently; a directory met a second time (same device and inode, e.g. through a bind mount) is not entered
// again. Children are visited in name order.
//
// With `record`, the listings read are also stored there.
void walk_directory_tree(const std::string& root, const std::function<void(WalkDirectory&)>& visit,
                         DirectoryListings* record = nullptr);

// The same walk over listings an earlier walk of `root` recorded: what that walk read is not read again, and
// what it did not read (a directory it kept out of) is read from the disk, so the visits are those of a plain
// walk. Cheapest when this walk keeps out of at least the directories the recording one kept out of.
void walk_directory_tree(const std::string& root, const DirectoryListings& replay,
                         const std::function<void(WalkDirectory&)>& visit);

// Status reads of many files below one root, in an order that keeps files of one directory together (a sorted
// list of paths does): each file is looked up from its directory, held open, rather than from the root. Not
// shareable between threads; one per thread.
class StatusReader {
 public:
  explicit StatusReader(std::string root);
  ~StatusReader();
  StatusReader(const StatusReader&) = delete;
  StatusReader& operator=(const StatusReader&) = delete;

  // Like file_status(root + "/" + relative): links followed, nullopt when it cannot be read.
  std::optional<FileStatus> status(const std::string& relative);

 private:
  std::string root_;
  std::string dir_;  // the directory `fd_` refers to, relative to the root
  int fd_ = -1;      // -1 when none is open, or it could not be opened
  bool have_dir_ = false;
};

// Writes `content` to a temporary file in `dir` and renames it over `target` (which lies in `dir`), so readers
// see the old or the new file, never a partial one (see AtomicFileWriter). On failure throws std::runtime_error.
void write_file_atomically(const std::string& target, const std::string& dir, std::string_view temp_prefix,
                           std::string_view temp_suffix, std::string_view content);

// Where an AtomicFileWriter keeps the content until the commit.
enum class TemporaryFile {
  kUnnamedWhenPossible,  // a file without a name (O_TMPFILE) where the file system allows, else a named one
  kNamed,                // always "<dir>/<temp_prefix><16 hex digits><temp_suffix>" (for tests)
};

// The same guarantee for content produced piece by piece: the pieces go to the temporary file as they come, so
// a large file never needs to be held whole in memory. commit() renames it over the target; a writer that ends
// uncommitted (a failure on the way) removes it. Every failure throws std::runtime_error.
//
// A writer killed on the way leaves nothing where the temporary file has no name: it only gets one, the named
// form above, for the moment between its last write and the rename. A named temporary file is locked (flock)
// while its writer lives, and every writer first removes the named temporary files of its own kind (same
// prefix and suffix) in `dir` whose writer is gone: unlocked and unchanged for STALE_TEMPORARY_SECONDS.
class AtomicFileWriter {
 public:
  static constexpr int STALE_TEMPORARY_SECONDS = 10;

  AtomicFileWriter(std::string target, const std::string& dir, std::string_view temp_prefix,
                   std::string_view temp_suffix, TemporaryFile temporary = TemporaryFile::kUnnamedWhenPossible);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  void write(std::string_view data);
  void commit();

 private:
  // Gives the temporary file a free name of its kind; for an unnamed one, links it into the folder.
  void name_temporary(bool link);

  std::string target_;
  std::string dir_;
  std::string prefix_;
  std::string suffix_;
  std::string temp_;  // the temporary file's name; empty while it has none
  int fd_ = -1;
  bool committed_ = false;
};

// Removes the files "<dir>/<temp_prefix><16 hex digits><temp_suffix>" that no writer holds and that have not
// changed for `min_age_seconds`; returns how many. Errors are ignored.
size_t remove_stale_temporaries(const std::string& dir, std::string_view temp_prefix, std::string_view temp_suffix,
                                int min_age_seconds = AtomicFileWriter::STALE_TEMPORARY_SECONDS);

}  // namespace korvane
