/*
 * Reads bytes at given offsets from memory or a regular file, and identifies a file's version from
 * its status. FileSource takes the version from the descriptor it later reads, so the size and the
 * bytes belong to one file even if the path is renamed over.
 */
#include "util/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvane {
namespace {

std::optional<StoredFileVersion> version_of(const struct stat& status) {
  if (!S_ISREG(status.st_mode)) return std::nullopt;
  // Times become whole nanoseconds: 5 s and 7 ns give 5000000007.
  return StoredFileVersion{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
                           static_cast<uint64_t>(status.st_size),
                           int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec,
                           int64_t{status.st_ctim.tv_sec} * 1000000000 + status.st_ctim.tv_nsec};
}

}  // namespace

std::optional<StoredFileVersion> stored_file_version(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::nullopt;
  return version_of(status);
}

std::optional<StoredFileVersion> stored_file_version(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return version_of(status);
}

bool TextSource::read(size_t offset, char* dest, size_t n) const {
  // Nothing is checked here: the caller must keep offset + n within size().
  std::memcpy(dest, text_.data() + offset, n);
  return true;
}

FileSource::FileSource(const std::string& path) {
  // Not blocking: a FIFO in the file's place would otherwise wait for a writer forever (it is refused below).
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ >= 0) version_ = stored_file_version(fd_);
  if (fd_ >= 0 && !version_) {
    ::close(fd_);
    fd_ = -1;
  }
  if (version_) size_ = static_cast<size_t>(version_->size);
}

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileSource::read(size_t offset, char* dest, size_t n) const {
  // pread may return less than asked: 60 of 100 bytes leaves 40 to read at offset + 60. With n of
  // 0 the result is true, even when no file is open.
  while (n > 0) {
    const ssize_t got = ::pread(fd_, dest, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;  // an error, or the file is shorter than its status said
    dest += got, offset += static_cast<size_t>(got), n -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace korvane
