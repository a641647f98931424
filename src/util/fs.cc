#include "util/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <stdexcept>
#include <utility>

namespace korvane {
namespace {

FileStatus from_stat(const struct stat& st) {
  FileStatus status;
  status.size = static_cast<int64_t>(st.st_size);
  status.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  status.is_regular = S_ISREG(st.st_mode);
  status.is_directory = S_ISDIR(st.st_mode);
  return status;
}

struct DirEntries {
  std::vector<std::string> files;
  std::vector<std::string> subdirs;
};

// Reads one directory. Entries whose type the directory does not record, and symbolic links, are classified
// with stat: a link to a regular file counts as a file, a link to a directory as neither.
std::optional<DirEntries> read_directory(const std::string& path, dev_t& dev, ino_t& ino) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat self {};
  if (::fstat(fd, &self) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  dev = self.st_dev;
  ino = self.st_ino;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return std::nullopt;
  }
  DirEntries entries;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      entries.subdirs.emplace_back(name);
    } else if (type == DT_REG) {
      entries.files.emplace_back(name);
    } else if (type == DT_LNK) {
      struct stat st {};
      if (::fstatat(fd, entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) entries.files.emplace_back(name);
    }
  }
  ::closedir(dir);
  std::sort(entries.files.begin(), entries.files.end());
  std::sort(entries.subdirs.begin(), entries.subdirs.end());
  return entries;
}

}  // namespace

double FileStatus::mtime_seconds() const {
  int64_t sec = mtime_ns / 1000000000LL;
  int64_t nsec = mtime_ns % 1000000000LL;
  if (nsec < 0) {
    nsec += 1000000000LL;
    sec -= 1;
  }
  return static_cast<double>(sec) + static_cast<double>(nsec) * 1e-9;
}

std::optional<FileStatus> file_status(const std::string& path, bool follow_symlinks) {
  struct stat st {};
  int rc = follow_symlinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return std::nullopt;
  return from_stat(st);
}

bool is_regular_file(const std::string& path) {
  auto status = file_status(path);
  return status && status->is_regular;
}

bool is_directory(const std::string& path) {
  auto status = file_status(path);
  return status && status->is_directory;
}

std::optional<std::string> read_file_bytes(const std::string& path) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer forever; a name may turn into one between listing and
  // reading. Only regular files are read: a pipe or a device (/dev/zero never ends) counts as unreadable.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string data;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  // Read into the string itself, sized from the status; a file that grows meanwhile is read to its end.
  size_t used = 0;
  data.resize(st.st_size > 0 ? static_cast<size_t>(st.st_size) : 65536);
  for (;;) {
    if (used == data.size()) data.resize(data.size() * 2);
    ssize_t n = ::read(fd, data.data() + used, data.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  data.resize(used);
  ::close(fd);
  return data;
}

std::string join_path(std::string_view base, std::string_view rel) {
  if (base.empty()) return std::string(rel);
  if (rel.empty()) return std::string(base);
  std::string out(base);
  if (out.back() != '/') out.push_back('/');
  out.append(rel);
  return out;
}

void walk_directory_tree(const std::string& root, const std::function<void(WalkDirectory&)>& visit) {
  std::set<std::pair<dev_t, ino_t>> seen;
  std::vector<std::string> stack{""};
  while (!stack.empty()) {
    std::string relative = std::move(stack.back());
    stack.pop_back();
    dev_t dev{};
    ino_t ino{};
    std::optional<DirEntries> entries = read_directory(join_path(root, relative), dev, ino);
    if (!entries || !seen.emplace(dev, ino).second) continue;
    WalkDirectory dir{std::move(relative), std::move(entries->files), std::move(entries->subdirs)};
    visit(dir);
    // Pushed in reverse so that the children come off the stack in name order.
    for (auto it = dir.subdirs.rbegin(); it != dir.subdirs.rend(); ++it) stack.push_back(join_path(dir.relative, *it));
  }
}

AtomicFileWriter::AtomicFileWriter(std::string target, const std::string& dir, std::string_view temp_prefix,
                                   std::string_view temp_suffix)
    : target_(std::move(target)) {
  static thread_local std::mt19937_64 random(std::random_device{}() ^ static_cast<uint64_t>(getpid()));
  for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
    temp_ = dir + "/" + std::string(temp_prefix) + fmt::format("{:016x}", random()) + std::string(temp_suffix);
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) throw std::runtime_error("cannot create temporary file in " + dir + ": " + std::strerror(errno));
}

AtomicFileWriter::~AtomicFileWriter() {
  if (committed_) return;
  if (fd_ >= 0) ::close(fd_);
  ::unlink(temp_.c_str());
}

void AtomicFileWriter::write(std::string_view data) {
  if (fd_ < 0) throw std::runtime_error("cannot write " + target_ + ": already closed");
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("cannot write " + target_ + ": " + std::strerror(n < 0 ? errno : EIO));
    data.remove_prefix(static_cast<size_t>(n));
  }
}

void AtomicFileWriter::commit() {
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 || ::rename(temp_.c_str(), target_.c_str()) != 0) {
    throw std::runtime_error("cannot write " + target_ + ": " + std::strerror(errno));
  }
  committed_ = true;
}

void write_file_atomically(const std::string& target, const std::string& dir, std::string_view temp_prefix,
                           std::string_view temp_suffix, std::string_view content) {
  AtomicFileWriter file(target, dir, temp_prefix, temp_suffix);
  file.write(content);
  file.commit();
}

}  // namespace korvane
