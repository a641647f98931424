// A long-lived child process spoken to over pipes (language servers): standard input, output and error are all
// pipes held by the parent. It is the piped sibling of run_process (util/process.h) and follows the same rules:
// an argument vector, never a shell, a process group of its own.
//
// No child outlives its PipedProcess: the destructor kills the whole group and reaps the child, and a process-wide
// handler for SIGINT, SIGTERM, SIGHUP and SIGQUIT kills every live group before the signal takes its usual effect
// on Korvane itself. The child is also asked to die with the thread that started it (PR_SET_PDEATHSIG).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvane {

// The child could not be started (program missing, not executable, directory missing, ...).
class ProcessStartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PipedProcess {
 public:
  // Starts `argv` (argv[0] searched on PATH unless it holds a "/") in `cwd` (empty: ours). Throws
  // ProcessStartError with a readable message when the program cannot be executed.
  PipedProcess(const std::vector<std::string>& argv, const std::string& cwd);
  ~PipedProcess();
  PipedProcess(const PipedProcess&) = delete;
  PipedProcess& operator=(const PipedProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Parent ends of the pipes; -1 once closed. Output and error are non-blocking, input blocking.
  int stdin_fd() const { return in_fd_; }
  int stdout_fd() const { return out_fd_; }
  int stderr_fd() const { return err_fd_; }

  // Writes all of `data` before `deadline`. Returns false when the deadline passed first; throws
  // std::runtime_error when the child's input is closed or the write fails. Never raises SIGPIPE.
  bool write_all(std::string_view data, std::chrono::steady_clock::time_point deadline);

  // The exit code once the child has ended (minus the signal number when a signal ended it), without reaping it,
  // so its process group id stays ours until kill_and_reap.
  std::optional<int> exit_code();
  // Waits up to `seconds` for the child to end; true when it has.
  bool wait_for_exit(double seconds);

  // Sends SIGKILL to the whole group (also when the child itself already ended) and reaps the child.
  void kill_and_reap();

  void close_stdin();
  // Closes all three parent ends.
  void close_streams();

 private:
  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool reaped_ = false;
  std::optional<int> exit_code_;
};

// How many children started through PipedProcess are alive (not yet reaped). For tests.
int live_piped_process_count();

}  // namespace korvane
