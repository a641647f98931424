// Where a stored file's bytes are read from: the file itself, read at offsets through one descriptor, or text in
// memory (tests). Both the session file's reader and its binary copy's reader take their bytes this way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// Which version of a file was read: a writer renames a new file over the old, so a new version has another inode or
// another modification time.
struct StoredFileVersion {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  bool operator==(const StoredFileVersion&) const = default;
};

// The version of the regular file open on `fd`, or nullopt when it is not one.
std::optional<StoredFileVersion> stored_file_version(int fd);
// The version of the regular file at `path` (links followed), or nullopt when there is none.
std::optional<StoredFileVersion> stored_file_version(const std::string& path);

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  size_t size() const { return size_; }
  // Copies the `n` bytes at `offset` to `dest` (within size()); false when they cannot be read.
  virtual bool read(size_t offset, char* dest, size_t n) const = 0;

 protected:
  size_t size_ = 0;
};

// Text in memory, which must outlive the source.
class TextSource final : public ByteSource {
 public:
  explicit TextSource(std::string_view text) : text_(text) { size_ = text.size(); }
  bool read(size_t offset, char* dest, size_t n) const override;

 private:
  std::string_view text_;
};

// A regular file, read through one descriptor. Writers rename a complete new file over the old one, so what an open
// descriptor reads stays one whole version of the file. Not open (size 0) when the file is missing, unreadable or
// not a regular file; a FIFO in its place is refused without waiting for a writer.
class FileSource final : public ByteSource {
 public:
  explicit FileSource(const std::string& path);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  bool is_open() const { return fd_ >= 0; }
  const std::optional<StoredFileVersion>& version() const { return version_; }
  bool read(size_t offset, char* dest, size_t n) const override;

 private:
  int fd_ = -1;
  std::optional<StoredFileVersion> version_;
};

}  // namespace korvane
