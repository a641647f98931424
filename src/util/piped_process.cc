/*
 * Starts a child process with pipes on its standard input, output and error, and kills its whole
 * process group when the owner is done. The constructor resolves the program, forks, and learns
 * over a fourth, close-on-exec pipe whether exec worked. From then until kill_and_reap, the
 * child's group id sits in a global lock-free table, which the signal handler walks to kill what
 * is still running. exit_code only peeks at the child, leaving the pid reserved, so that the group
 * can still be signalled by number.
 */
#include "util/piped_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "util/process.h"

namespace korvane {
namespace {

using Clock = std::chrono::steady_clock;

// Process groups of the live children, for the signal handler. A slot holds 0 when free.
constexpr int kMaxTrackedGroups = 256;
// Atomics instead of a mutex, since the signal handler may interrupt a thread at any point and
// must not wait for a lock that thread holds.
std::atomic<pid_t> g_live_groups[kMaxTrackedGroups];
std::atomic<int> g_live_count{0};

constexpr int kForwardedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// Indexed in step with kForwardedSignals: entry i holds the action that was in place for signal i.
struct sigaction g_previous_actions[sizeof kForwardedSignals / sizeof kForwardedSignals[0]];

// Kills every live group, then reaps each group's leader, so the servers are gone (not left as zombies for an
// init that may never reap them) before Korvane itself ends. Async-signal-safe.
void kill_live_groups() {
  for (auto& slot : g_live_groups) {
    pid_t group = slot.load();
    if (group > 0) ::kill(-group, SIGKILL);
  }
  // A second pass, so that each group has been sent its kill before the first wait can block.
  for (auto& slot : g_live_groups) {
    pid_t group = slot.load();
    if (group <= 0) continue;
    while (::waitpid(group, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

// Kills every live server group, then lets the signal do what it would have done without us.
void on_fatal_signal(int sig) {
  // The interrupted code may be about to read errno, which the calls below can overwrite.
  int saved_errno = errno;
  kill_live_groups();
  for (size_t i = 0; i < std::size(kForwardedSignals); ++i) {
    if (kForwardedSignals[i] != sig) continue;
    const struct sigaction& previous = g_previous_actions[i];
    if (previous.sa_handler == SIG_IGN) break;
    // A handler set with SA_SIGINFO takes three arguments and does not fit the one-argument call
    // below, so it is treated like the default action.
    if (previous.sa_handler == SIG_DFL || (previous.sa_flags & SA_SIGINFO)) {
      ::signal(sig, SIG_DFL);
      ::raise(sig);  // delivered once this handler returns
    } else {
      previous.sa_handler(sig);
    }
    break;
  }
  errno = saved_errno;
}

void install_signal_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (size_t i = 0; i < std::size(kForwardedSignals); ++i) {
      struct sigaction action {};
      action.sa_handler = on_fatal_signal;
      sigemptyset(&action.sa_mask);
      action.sa_flags = SA_RESTART;
      ::sigaction(kForwardedSignals[i], &action, &g_previous_actions[i]);
      // A signal ignored before we came stays ignored.
      if (g_previous_actions[i].sa_handler == SIG_IGN)
        ::sigaction(kForwardedSignals[i], &g_previous_actions[i], nullptr);
    }
  });
}

void track_group(pid_t group) {
  // The exchange claims a slot only if it still holds 0, so two threads starting children at once
  // cannot take the same one.
  for (auto& slot : g_live_groups) {
    pid_t expected = 0;
    if (slot.compare_exchange_strong(expected, group)) return;
  }
}

void untrack_group(pid_t group) {
  for (auto& slot : g_live_groups) {
    pid_t expected = group;
    if (slot.compare_exchange_strong(expected, 0)) return;
  }
}

// Resets the caller's variable to -1, so a repeated close does nothing and cannot hit a descriptor
// that has since reused the number.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// If Korvane runs with descriptor 0 closed, pipe2 may hand out 0 itself; the child's dup2 calls
// onto 0, 1 and 2 could then overwrite a pipe end still needed.
int moved_above_stdio(int fd) {
  if (fd > 2) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    close_fd(read);
    close_fd(write);
  }
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = moved_above_stdio(fds[0]);
    write = moved_above_stdio(fds[1]);
    return read >= 0 && write >= 0;
  }
};

void set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// In the forked child: only async-signal-safe calls until exec. Reports errno on `error_fd` when exec fails.
[[noreturn]] void exec_child(const char* program, char* const* argv, const char* cwd, int in_fd, int out_fd, int err_fd,
                             int error_fd, pid_t parent) {
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A parent that died before prctl took effect would trigger no death signal, so a changed parent
  // pid ends the child here.
  if (::getppid() != parent) ::_exit(127);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Ignored signals stay ignored across exec, as does the signal mask, so both are reset for the
  // new program.
  for (int sig : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(sig, SIG_DFL);
  int err = 0;
  // The copies made by dup2 lack close-on-exec, so they survive exec while the original pipe ends
  // close.
  if (::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) err = errno;
  if (!err && cwd && ::chdir(cwd) != 0) err = errno;
  if (!err) {
    ::execv(program, argv);
    err = errno;
  }
  ssize_t ignored = ::write(error_fd, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

}  // namespace

PipedProcess::PipedProcess(const std::vector<std::string>& argv, const std::string& cwd) {
  if (argv.empty() || argv[0].empty()) throw ProcessStartError("empty command");
  const char* path_env = std::getenv("PATH");
  std::optional<std::string> program = find_executable(argv[0], path_env ? path_env : "");
  if (!program) throw ProcessStartError("[Errno 2] No such file or directory: '" + argv[0] + "'");
  Pipe in, out, err, status;
  if (!in.open() || !out.open() || !err.open() || !status.open()) {
    throw ProcessStartError(std::string("cannot create pipes: ") + std::strerror(errno));
  }
  // Built before the fork, because the child may not allocate. The pointers borrow from `argv`,
  // which outlives their use.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  install_signal_handlers();
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) throw ProcessStartError(std::string("cannot start process: ") + std::strerror(errno));
  if (pid == 0) {
    exec_child(program->c_str(), args.data(), cwd.empty() ? nullptr : cwd.c_str(), in.read, out.write, err.write,
               status.write, parent);
  }
  ::setpgid(pid, pid);  // also in the parent, so the group exists before anyone signals it
  pid_ = pid;
  track_group(pid);
  g_live_count.fetch_add(1);
  // While the parent held a write end, the read below would not see end of file. A successful exec
  // closes the child's copy and the read gives 0; a failed one delivers a whole int.
  close_fd(status.write);
  int child_errno = 0;
  ssize_t got;
  do {
    got = ::read(status.read, &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    // The destructor does not run when a constructor throws, so the child must be collected here.
    kill_and_reap();
    throw ProcessStartError("[Errno " + std::to_string(child_errno) + "] " + std::strerror(child_errno) + ": '" +
                            (child_errno == ENOENT && !cwd.empty() ? cwd : argv[0]) + "'");
  }
  // Ownership moves to the object; -1 keeps the Pipe destructor from closing it. The child's ends
  // stay in the Pipes and close on return, so the parent can see end of file once the child side
  // is gone.
  in_fd_ = in.write;
  in.write = -1;
  out_fd_ = out.read;
  out.read = -1;
  err_fd_ = err.read;
  err.read = -1;
  set_nonblocking(in_fd_);
  set_nonblocking(out_fd_);
  set_nonblocking(err_fd_);
}

PipedProcess::~PipedProcess() {
  kill_and_reap();
  close_streams();
}

// Tries a write before looking at the clock, so even a past deadline sends what fits in the pipe.
// On false, part of `data` may already have been sent.
bool PipedProcess::write_all(std::string_view data, Clock::time_point deadline) {
  if (in_fd_ < 0) throw std::runtime_error("[Errno 32] Broken pipe");
  // SIGPIPE is blocked on this thread while writing, and one it raised is taken back, so a dead server gives an
  // error instead of ending Korvane.
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  // A SIGPIPE that was already pending is not ours, and must not be taken back below.
  bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  int failure = 0;
  bool timed_out = false;
  while (!data.empty()) {
    ssize_t n = ::write(in_fd_, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      failure = errno;
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    // `left` is rounded down, so one is added: 2.7 ms left gives a 3 ms wait. The cap keeps the
    // value within int, and the loop checks the deadline again.
    pollfd fd{in_fd_, POLLOUT, 0};
    ::poll(&fd, 1, static_cast<int>(std::min<long long>(left, 1000000)) + 1);
  }
  if (failure == EPIPE && !was_pending) {
    timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  if (failure) throw std::runtime_error("[Errno " + std::to_string(failure) + "] " + std::strerror(failure));
  return !timed_out;
}

std::optional<int> PipedProcess::exit_code() {
  if (exit_code_ || pid_ <= 0) return exit_code_;
  // With WNOHANG, waitid succeeds even if the child still runs; si_pid then stays 0 and no code is
  // recorded.
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    exit_code_ = -1;  // not our child any more (reaped elsewhere): count it as ended
  } else if (info.si_pid == pid_) {
    // An exit with status 3 gives 3; death by SIGKILL (9) gives -9.
    exit_code_ = info.si_code == CLD_EXITED ? info.si_status : -info.si_status;
  }
  return exit_code_;
}

bool PipedProcess::wait_for_exit(double seconds) {
  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  for (;;) {
    // Checked before the deadline, so zero seconds still makes one check.
    if (exit_code()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void PipedProcess::kill_and_reap() {
  if (pid_ <= 0 || reaped_) return;
  // The child is not reaped yet, so its pid (and with it the group id) cannot have been reused.
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid_, &status, 0);
  } while (got < 0 && errno == EINTR);
  // A code already noted by exit_code is kept.
  if (!exit_code_ && got == pid_) exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  reaped_ = true;
  untrack_group(pid_);
  g_live_count.fetch_sub(1);
}

// Once no other copy of the write end is open, the child reads end of file on its input.
void PipedProcess::close_stdin() { close_fd(in_fd_); }

void PipedProcess::close_streams() {
  close_fd(in_fd_);
  close_fd(out_fd_);
  close_fd(err_fd_);
}

int live_piped_process_count() { return g_live_count.load(); }

}  // namespace korvane
