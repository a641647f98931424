#include "util/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>

extern char** environ;

namespace korvane {
namespace {

using Clock = std::chrono::steady_clock;

// After the child exits, a grandchild may still hold the pipes open; stop waiting for their end once they have
// been silent this long.
constexpr auto kDrainGrace = std::chrono::milliseconds(250);
// Poll slice when the kernel offers no pidfd to wait on.
constexpr int kPollSliceMs = 20;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// A close-on-exec descriptor numbered 3 or above, so that dup2 onto 1 or 2 in the child never meets itself.
int above_stdio(int fd) {
  if (fd > 2) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

bool make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.reset(above_stdio(fds[0]));
  write_end.reset(above_stdio(fds[1]));
  return read_end.valid() && write_end.valid();
}

std::vector<std::string> merged_environment(const ProcessRequest& request) {
  std::map<std::string, std::string> vars;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    size_t eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    vars.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  for (const auto& [name, value] : request.env) {
    if (value) {
      vars[name] = *value;
    } else {
      vars.erase(name);
    }
  }
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

// The program to execute: argv[0] searched on the overridden PATH when the request changes PATH, else argv[0]
// itself (posix_spawnp then searches our own PATH).
std::optional<std::string> program_for(const ProcessRequest& request) {
  const std::string& name = request.argv[0];
  if (name.find('/') != std::string::npos) return name;
  for (const auto& [var, value] : request.env) {
    if (var == "PATH") return find_executable(name, value.value_or(""));
  }
  return name;
}

struct Stream {
  Fd fd;
  std::string* sink = nullptr;
};

class Capture {
 public:
  Capture(size_t cap, ProcessResult& result) : cap_(cap), result_(result) {}

  // Reads what is available; returns false at end of stream or on a read error.
  bool read_some(Stream& stream) {
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(stream.fd.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      append(*stream.sink, buf, static_cast<size_t>(n));
      return true;
    }
  }

 private:
  void append(std::string& sink, const char* data, size_t size) {
    if (cap_ > 0 && sink.size() + size > cap_) {
      size = cap_ > sink.size() ? cap_ - sink.size() : 0;
      result_.output_truncated = true;
    }
    sink.append(data, size);
  }

  size_t cap_;
  ProcessResult& result_;
};

int exit_code_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return -WTERMSIG(wait_status);
  return -1;
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#else
  (void)pid;
#endif
  return -1;
}

// Non-blocking reap; true once the child has been collected into `wait_status`.
bool try_reap(pid_t pid, int& wait_status) {
  for (;;) {
    pid_t got = ::waitpid(pid, &wait_status, WNOHANG);
    if (got == pid) return true;
    if (got < 0 && errno == EINTR) continue;
    // ECHILD means someone else reaped it (a SIGCHLD handler set to ignore): treat as gone.
    if (got < 0) {
      wait_status = 0;
      return true;
    }
    return false;
  }
}

void kill_group_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);  // in case the group could not be set up
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

int millis_until(Clock::time_point when) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 1000000 ? 1000000 : static_cast<int>(left) + 1;
}

class Spawner {
 public:
  Spawner() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~Spawner() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  Spawner(const Spawner&) = delete;
  Spawner& operator=(const Spawner&) = delete;

  // Returns 0 and sets `pid`, or an errno value.
  int spawn(const ProcessRequest& request, const std::string& program, int out_fd, int err_fd, pid_t& pid) {
    posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions_, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions_, err_fd, 2);
    if (!request.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions_, request.cwd.c_str());
    // Own process group (so a time-out can kill every descendant), no blocked signals, and default dispositions
    // for the signals a parent commonly ignores.
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr_, 0);
    posix_spawnattr_setsigmask(&attr_, &empty);
    posix_spawnattr_setsigdefault(&attr_, &defaults);

    std::vector<char*> args;
    for (const std::string& arg : request.argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_storage;
    std::vector<char*> env;
    char** envp = environ;
    if (!request.env.empty()) {
      env_storage = merged_environment(request);
      for (std::string& entry : env_storage) env.push_back(entry.data());
      env.push_back(nullptr);
      envp = env.data();
    }
    return posix_spawnp(&pid, program.c_str(), &actions_, &attr_, args.data(), envp);
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// Reads both pipes until they end and the child is reaped, or until the deadline. Returns false on time-out.
bool pump(pid_t pid, Stream (&streams)[2], Capture& capture, std::optional<Clock::time_point> deadline,
          int& wait_status) {
  Fd pidfd(open_pidfd(pid));
  bool exited = false;
  Clock::time_point quiet_since{};
  for (;;) {
    bool open = streams[0].fd.valid() || streams[1].fd.valid();
    if (exited && !open) return true;
    if (exited && Clock::now() - quiet_since >= kDrainGrace) return true;
    // Once reaped, the child's pid may be reused: never report a time-out (which kills the group) after that.
    if (deadline && Clock::now() >= *deadline) return exited;

    pollfd fds[3];
    int count = 0;
    for (Stream& s : streams) {
      if (s.fd.valid()) fds[count++] = {s.fd.get(), POLLIN, 0};
    }
    int pid_slot = -1;
    if (!exited && pidfd.valid()) {
      pid_slot = count;
      fds[count++] = {pidfd.get(), POLLIN, 0};
    }
    int wait_ms = -1;
    if (deadline) wait_ms = millis_until(*deadline);
    auto slice = [&](int ms) { wait_ms = wait_ms < 0 ? ms : std::min(wait_ms, ms); };
    if (!exited && !pidfd.valid()) slice(kPollSliceMs);
    if (exited) slice(static_cast<int>(kDrainGrace.count()));
    int ready = ::poll(fds, static_cast<nfds_t>(count), wait_ms);
    if (ready < 0 && errno != EINTR) return exited;  // not expected with valid descriptors; give up on the child
    for (int i = 0, k = 0; i < 2; ++i) {
      Stream& s = streams[i];
      if (!s.fd.valid()) continue;
      short revents = fds[k++].revents;
      if (ready > 0 && (revents & (POLLIN | POLLHUP | POLLERR))) {
        if (capture.read_some(s)) {
          quiet_since = Clock::now();
        } else {
          s.fd.reset();
        }
      }
    }
    bool check_exit = !exited && (pid_slot < 0 || (ready > 0 && fds[pid_slot].revents));
    if (check_exit && try_reap(pid, wait_status)) {
      exited = true;
      quiet_since = Clock::now();
    }
  }
}

}  // namespace

ProcessResult run_process(const ProcessRequest& request) {
  ProcessResult result;
  if (request.argv.empty() || request.argv[0].empty()) {
    result.error = "empty argument list";
    return result;
  }
  std::optional<std::string> program = program_for(request);
  if (!program) {
    result.error = std::strerror(ENOENT);
    return result;
  }
  Stream streams[2];
  Fd out_write, err_write;
  if (!make_pipe(streams[0].fd, out_write) || !make_pipe(streams[1].fd, err_write)) {
    result.error = std::strerror(errno);
    return result;
  }
  streams[0].sink = &result.stdout_text;
  streams[1].sink = &result.stderr_text;

  pid_t pid = -1;
  int rc = Spawner().spawn(request, *program, out_write.get(), err_write.get(), pid);
  out_write.reset();
  err_write.reset();
  if (rc != 0) {
    result.error = std::strerror(rc);
    return result;
  }

  std::optional<Clock::time_point> deadline;
  if (request.timeout_seconds > 0 && std::isfinite(request.timeout_seconds)) {
    deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(std::min(request.timeout_seconds, 1e9)));
  }
  Capture capture(request.max_output_bytes, result);
  int wait_status = 0;
  if (!pump(pid, streams, capture, deadline, wait_status)) {
    kill_group_and_reap(pid);
    result.status = ProcessStatus::kTimeout;
    return result;
  }
  result.status = ProcessStatus::kOk;
  result.exit_code = exit_code_of(wait_status);
  return result;
}

ProcessResult run_process(std::vector<std::string> argv, std::string cwd, double timeout_seconds) {
  ProcessRequest request;
  request.argv = std::move(argv);
  request.cwd = std::move(cwd);
  request.timeout_seconds = timeout_seconds;
  return run_process(request);
}

ProcessRunner& default_process_runner() {
  static SystemProcessRunner runner;
  return runner;
}

std::optional<std::string> find_executable(const std::string& name, const std::string& path_list) {
  auto executable = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
  };
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) return executable(name) ? std::optional<std::string>(name) : std::nullopt;
  size_t start = 0;
  for (;;) {
    size_t colon = path_list.find(':', start);
    std::string dir = path_list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    std::string candidate = dir.empty() ? name : dir + "/" + name;
    if (executable(candidate)) return candidate;
    if (colon == std::string::npos) return std::nullopt;
    start = colon + 1;
  }
}

}  // namespace korvane
