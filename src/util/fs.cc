#include "util/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <memory>
#include <random>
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

// Sorts names byte-wise, as std::sort would. Most names differ within their first eight bytes, so those are
// compared as one number before any string is; the strings themselves are moved once, into their places.
void sort_names(std::vector<std::string>& names) {
  if (names.size() < 2) return;
  struct Key {
    uint64_t head;  // the first eight bytes, big-endian, zero-padded: ordered as the bytes are
    uint32_t index;
  };
  std::vector<Key> keys(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    uint64_t head = 0;
    const std::string& name = names[i];
    for (size_t k = 0; k < 8; ++k) head = head << 8 | (k < name.size() ? static_cast<unsigned char>(name[k]) : 0);
    keys[i] = {head, static_cast<uint32_t>(i)};
  }
  std::sort(keys.begin(), keys.end(), [&names](const Key& a, const Key& b) {
    return a.head != b.head ? a.head < b.head : names[a.index] < names[b.index];
  });
  std::vector<std::string> sorted;
  sorted.reserve(names.size());
  for (const Key& key : keys) sorted.push_back(std::move(names[key.index]));
  names = std::move(sorted);
}

// Room for a few thousand names per getdents64 call: most directories are read in one call plus the one that
// reports the end.
constexpr size_t kListingBufferBytes = 64 * 1024;

// Reads the names of the open directory `fd`, sorted, through getdents64 directly: readdir on top of fdopendir
// costs three more system calls per directory. Entries whose type the directory does not record, and symbolic
// links, are classified with stat: a link to a regular file counts as a file, a link to a directory as neither.
void list_directory(int fd, char* buffer, DirEntries& entries) {
  for (;;) {
    ssize_t n = ::getdents64(fd, buffer, kListingBufferBytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the end, or an error: keep what was read, as readdir would
    for (ssize_t offset = 0; offset < n;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + offset);
      offset += entry->d_reclen;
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
  }
  sort_names(entries.files);
  sort_names(entries.subdirs);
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
  BoundedRead read = read_file_bounded(path, std::numeric_limits<int64_t>::max() - 1);
  if (read.status != BoundedRead::Status::kRead) return std::nullopt;
  return std::move(read.bytes);
}

BoundedRead read_file_bounded(const std::string& path, int64_t max_bytes) {
  BoundedRead out;
  max_bytes = std::max<int64_t>(max_bytes, 0);
  // Without O_NONBLOCK, opening a FIFO waits for a writer forever; a name may turn into one between listing and
  // reading. Only regular files are read: a pipe or a device (/dev/zero never ends) counts as unreadable.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return out;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return out;
  }
  if (st.st_size > max_bytes) {
    ::close(fd);
    out.status = BoundedRead::Status::kTooLarge;
    out.size = static_cast<int64_t>(st.st_size);
    return out;
  }
  // Read into the string itself, sized from the status; a file that grows meanwhile is read up to one byte past
  // the bound, which tells that it is too large.
  const auto cap = static_cast<size_t>(std::min<int64_t>(max_bytes, std::numeric_limits<int64_t>::max() - 1)) + 1;
  std::string& data = out.bytes;
  size_t used = 0;
  data.resize(std::min(cap, st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : size_t{65536}));
  for (;;) {
    if (used == data.size()) {
      if (used >= cap) break;
      data.resize(std::min(cap, data.size() * 2));
    }
    ssize_t n = ::read(fd, data.data() + used, data.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return BoundedRead{};
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  ::close(fd);
  data.resize(used);
  out.size = static_cast<int64_t>(used);
  if (used >= cap) {
    out.status = BoundedRead::Status::kTooLarge;
    data.clear();
    data.shrink_to_fit();
    return out;
  }
  out.status = BoundedRead::Status::kRead;
  return out;
}

std::string join_path(std::string_view base, std::string_view rel) {
  if (base.empty()) return std::string(rel);
  if (rel.empty()) return std::string(base);
  std::string out(base);
  if (out.back() != '/') out.push_back('/');
  out.append(rel);
  return out;
}

struct DirectoryListings::Listing {
  dev_t dev{};
  ino_t ino{};
  std::vector<std::string> files;
  std::vector<std::string> subdirs;  // all of them, whatever the walk then entered
  std::vector<uint32_t> children;    // per subdirectory, a reference (below) to its listing
};

DirectoryListings::DirectoryListings() = default;
DirectoryListings::~DirectoryListings() = default;
DirectoryListings::DirectoryListings(DirectoryListings&&) noexcept = default;
DirectoryListings& DirectoryListings::operator=(DirectoryListings&&) noexcept = default;

// The one walk behind both forms of walk_directory_tree. A directory is found through a reference: not read by
// the recording walk (read it from the disk), unreadable, or a recorded listing.
class DirectoryWalk {
 public:
  static constexpr uint32_t kNotRead = 0;
  static constexpr uint32_t kUnreadable = 1;
  static constexpr uint32_t kFirstListing = 2;

  DirectoryWalk(const std::string& root, DirectoryListings* record, const DirectoryListings* replay)
      : root_(root), record_(record), replay_(replay) {}

  void run(const std::function<void(WalkDirectory&)>& visit) {
    if (record_) *record_ = DirectoryListings();
    stack_.push_back({"", replay_ ? replay_->root_ : kNotRead, kRoot, 0});
    while (!stack_.empty()) {
      Pending next = std::move(stack_.back());
      stack_.pop_back();
      if (next.source >= kFirstListing) {
        const DirectoryListings::Listing& listing = replay_->listings_[next.source - kFirstListing];
        if (!seen_.emplace(std::pair(listing.dev, listing.ino), kNotRead).second) continue;
        WalkDirectory dir{std::move(next.relative), listing.files, listing.subdirs};
        visit(dir);
        push_children(dir, &listing, kNoParent);
      } else if (next.source == kNotRead) {
        read_from_disk(std::move(next), visit);
      }
    }
  }

 private:
  // Pending::parent for the root (whose reference goes to DirectoryListings::root_), and where no reference is
  // to be noted (not recording, or a name the parent's listing does not hold).
  static constexpr uint32_t kRoot = UINT32_MAX - 1;
  static constexpr uint32_t kNoParent = UINT32_MAX;

  struct Pending {
    std::string relative;
    uint32_t source;       // the reference its listing is taken from
    uint32_t parent;       // when recording, the index of the parent's listing, and the slot in its `children`
    uint32_t child_index;  // that is to receive this directory's reference
  };

  void read_from_disk(Pending next, const std::function<void(WalkDirectory&)>& visit) {
    int fd = ::open(join_path(root_, next.relative).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat self {};
    if (fd >= 0 && ::fstat(fd, &self) != 0) {
      ::close(fd);
      fd = -1;
    }
    if (fd < 0) {
      note_child(next, kUnreadable);
      return;
    }
    // A directory met again is not listed again; a recording points its second name at the first listing.
    auto [it, added] = seen_.emplace(std::pair(self.st_dev, self.st_ino), kNotRead);
    if (!added) {
      ::close(fd);
      if (it->second != kNotRead) note_child(next, it->second);
      return;
    }
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kListingBufferBytes);
    DirEntries entries;
    list_directory(fd, buffer_.get(), entries);
    ::close(fd);
    if (!record_) {
      WalkDirectory dir{std::move(next.relative), entries.files, std::move(entries.subdirs)};
      visit(dir);
      push_children(dir, nullptr, kNoParent);
      return;
    }
    const auto index = static_cast<uint32_t>(record_->listings_.size());
    const uint32_t reference = kFirstListing + index;
    it->second = reference;
    note_child(next, reference);
    DirectoryListings::Listing& listing = record_->listings_.emplace_back();
    listing.dev = self.st_dev;
    listing.ino = self.st_ino;
    listing.children.assign(entries.subdirs.size(), kNotRead);
    listing.files = std::move(entries.files);
    listing.subdirs = std::move(entries.subdirs);
    // The visit gets its own copy of the subdirectories, since it may drop some; the listing keeps them all.
    WalkDirectory dir{std::move(next.relative), listing.files, listing.subdirs};
    visit(dir);
    push_children(dir, &listing, index);
  }

  void note_child(const Pending& pending, uint32_t reference) {
    if (!record_ || pending.parent == kNoParent) return;
    if (pending.parent == kRoot) {
      record_->root_ = reference;
    } else {
      record_->listings_[pending.parent].children[pending.child_index] = reference;
    }
  }

  // Pushed in reverse so that the children come off the stack in name order. With a listing, each child's
  // position in it is found again, since the visit may have dropped names.
  void push_children(const WalkDirectory& dir, const DirectoryListings::Listing* listing, uint32_t parent) {
    for (auto it = dir.subdirs.rbegin(); it != dir.subdirs.rend(); ++it) {
      Pending child{join_path(dir.relative, *it), kNotRead, parent, 0};
      if (listing) {
        auto found = std::lower_bound(listing->subdirs.begin(), listing->subdirs.end(), *it);
        if (found != listing->subdirs.end() && *found == *it) {
          child.child_index = static_cast<uint32_t>(found - listing->subdirs.begin());
          if (replay_) child.source = listing->children[child.child_index];
        } else {
          child.parent = kNoParent;  // a name the visit made up: read from the disk, recorded nowhere
          child.source = kNotRead;
        }
      }
      stack_.push_back(std::move(child));
    }
  }

  const std::string& root_;
  DirectoryListings* record_;
  const DirectoryListings* replay_;
  std::vector<Pending> stack_;
  // Directories entered, with the reference of their listing when recording.
  std::map<std::pair<dev_t, ino_t>, uint32_t> seen_;
  std::unique_ptr<char[]> buffer_;
};

void walk_directory_tree(const std::string& root, const std::function<void(WalkDirectory&)>& visit,
                         DirectoryListings* record) {
  DirectoryWalk(root, record, nullptr).run(visit);
}

void walk_directory_tree(const std::string& root, const DirectoryListings& replay,
                         const std::function<void(WalkDirectory&)>& visit) {
  DirectoryWalk(root, nullptr, &replay).run(visit);
}

StatusReader::StatusReader(std::string root) : root_(std::move(root)) {}

StatusReader::~StatusReader() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<FileStatus> StatusReader::status(const std::string& relative) {
  const size_t slash = relative.rfind('/');
  const std::string_view dir =
      slash == std::string::npos ? std::string_view() : std::string_view(relative).substr(0, slash);
  const char* name = relative.c_str() + (slash == std::string::npos ? 0 : slash + 1);
  // A path this lookup cannot take (absolute, or ending in "/") and a directory that would not open go the
  // plain way.
  if (*name == '\0' || relative[0] == '/') return file_status(join_path(root_, relative));
  if (!have_dir_ || dir != dir_) {
    if (fd_ >= 0) ::close(fd_);
    dir_.assign(dir);
    fd_ = ::open(join_path(root_, dir_).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    have_dir_ = true;
  }
  if (fd_ < 0) return file_status(join_path(root_, relative));
  struct stat st {};
  if (::fstatat(fd_, name, &st, 0) != 0) return std::nullopt;
  return from_stat(st);
}

namespace {

constexpr size_t kRandomDigits = 16;

bool is_temporary_name(std::string_view name, std::string_view prefix, std::string_view suffix) {
  if (name.size() != prefix.size() + kRandomDigits + suffix.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  std::string_view digits = name.substr(prefix.size(), kRandomDigits);
  return std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

std::string random_digits() {
  static thread_local std::mt19937_64 random(std::random_device{}() ^ static_cast<uint64_t>(getpid()));
  return fmt::format("{:016x}", random());
}

// An unnamed file is linked into its folder through /proc, which ordinary users may do (linkat with AT_EMPTY_PATH
// needs a privilege); without /proc it cannot get a name, so a named file is used from the start.
int open_unnamed(const std::string& dir) {
  if (::access("/proc/self/fd", X_OK) != 0) return -1;
  return ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
}

}  // namespace

size_t remove_stale_temporaries(const std::string& dir, std::string_view temp_prefix, std::string_view temp_suffix,
                                int min_age_seconds) {
  DIR* listing = ::opendir(dir.c_str());
  if (!listing) return 0;
  const int dir_fd = ::dirfd(listing);
  const time_t now = ::time(nullptr);
  size_t removed = 0;
  while (const dirent* entry = ::readdir(listing)) {
    if (!is_temporary_name(entry->d_name, temp_prefix, temp_suffix)) continue;
    struct stat named {};
    if (::fstatat(dir_fd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)) continue;
    if (now - named.st_mtim.tv_sec < min_age_seconds) continue;  // perhaps a writer between creating and locking
    int fd = ::openat(dir_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {};
    // Locked means a writer holds it; a lock of a writer that died went with it.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 && opened.st_ino == named.st_ino &&
        opened.st_dev == named.st_dev && ::unlinkat(dir_fd, entry->d_name, 0) == 0) {
      ++removed;
    }
    ::close(fd);
  }
  ::closedir(listing);
  return removed;
}

AtomicFileWriter::AtomicFileWriter(std::string target, const std::string& dir, std::string_view temp_prefix,
                                   std::string_view temp_suffix, TemporaryFile temporary)
    : target_(std::move(target)), dir_(dir), prefix_(temp_prefix), suffix_(temp_suffix) {
  remove_stale_temporaries(dir_, prefix_, suffix_);
  if (temporary == TemporaryFile::kUnnamedWhenPossible) fd_ = open_unnamed(dir_);
  if (fd_ < 0) name_temporary(false);
  // Held until the file is renamed over the target: the mark of a writer that is alive.
  ::flock(fd_, LOCK_EX | LOCK_NB);
}

void AtomicFileWriter::name_temporary(bool link) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    temp_ = dir_ + "/" + prefix_ + random_digits() + suffix_;
    bool made = link ? ::linkat(AT_FDCWD, fmt::format("/proc/self/fd/{}", fd_).c_str(), AT_FDCWD, temp_.c_str(),
                                AT_SYMLINK_FOLLOW) == 0
                     : (fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)) >= 0;
    if (made) return;
    if (errno != EEXIST) break;
  }
  const int error = errno;
  temp_.clear();
  throw std::runtime_error("cannot create temporary file in " + dir_ + ": " + std::strerror(error));
}

AtomicFileWriter::~AtomicFileWriter() {
  if (committed_) return;
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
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
  if (fd_ < 0) throw std::runtime_error("cannot write " + target_ + ": already closed");
  if (temp_.empty()) name_temporary(true);
  // The lock lives on in a second descriptor until the rename, so that no other writer takes the named file for
  // a dead one's meanwhile; closing the first reports a failed write.
  const int lock = ::dup(fd_);
  const int fd = std::exchange(fd_, -1);
  const bool written = ::close(fd) == 0;
  const int error = errno;
  const bool renamed = written && ::rename(temp_.c_str(), target_.c_str()) == 0;
  const int rename_error = errno;
  if (lock >= 0) ::close(lock);
  if (!renamed) {
    throw std::runtime_error("cannot write " + target_ + ": " + std::strerror(written ? rename_error : error));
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
