// Runs the real korvane binary in a child process with captured standard output and error, an optional
// environment override and an optional user to run as (tests that need an unreadable folder while running as
// root switch the child to an unprivileged user).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace korvane::testing_support {

struct KorvaneRun {
  int exit_code = -1;  // -1 when the child did not exit normally (a crash shows here)
  std::string out;
  std::string err;
  long peak_rss_kb = 0;  // the most memory the child (or a program it ran) held at once
};

struct KorvaneRunOptions {
  std::map<std::string, std::string> env;  // set in the child; an empty value unsets the variable
  std::optional<uid_t> uid;                // run as this user (and its group id `gid`)
  gid_t gid = 0;
};

inline std::string read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Starts korvane with `args`; standard output and error go to `capture_dir`/<tag>.out and .err. Returns the pid.
inline pid_t start_korvane(const std::vector<std::string>& args, const std::filesystem::path& capture_dir,
                           const std::string& tag, const KorvaneRunOptions& options = {}) {
  const std::string out = (capture_dir / (tag + ".out")).string();
  const std::string err = (capture_dir / (tag + ".err")).string();
  pid_t pid = fork();
  if (pid != 0) return pid;
  int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out_fd < 0 || err_fd < 0) _exit(126);
  dup2(out_fd, STDOUT_FILENO);
  dup2(err_fd, STDERR_FILENO);
  for (const auto& [name, value] : options.env) {
    if (value.empty()) {
      unsetenv(name.c_str());
    } else {
      setenv(name.c_str(), value.c_str(), 1);
    }
  }
  if (options.uid && (setgid(options.gid) != 0 || setuid(*options.uid) != 0)) _exit(125);
  std::vector<char*> argv = {const_cast<char*>(KORVANE_BINARY)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(KORVANE_BINARY, argv.data());
  _exit(127);
}

// Waits for the child started by start_korvane; one still running after `timeout_seconds` is killed and counts as
// not having exited (exit_code -1), so a hang fails the test instead of stalling the suite.
inline KorvaneRun finish_korvane(pid_t pid, const std::filesystem::path& capture_dir, const std::string& tag,
                                 double timeout_seconds = 300) {
  KorvaneRun run;
  int status = 0;
  pid_t done = 0;
  rusage usage{};
  for (double waited = 0; pid > 0 && done == 0; waited += 0.02) {
    done = wait4(pid, &status, WNOHANG, &usage);
    if (done == 0 && waited > timeout_seconds) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      done = -1;
    } else if (done == 0) {
      usleep(20'000);
    }
  }
  if (done == pid && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  if (done == pid) run.peak_rss_kb = usage.ru_maxrss;
  run.out = read_whole_file(capture_dir / (tag + ".out"));
  run.err = read_whole_file(capture_dir / (tag + ".err"));
  return run;
}

inline KorvaneRun run_korvane(const std::vector<std::string>& args, const std::filesystem::path& capture_dir,
                              const KorvaneRunOptions& options = {}, double timeout_seconds = 300) {
  return finish_korvane(start_korvane(args, capture_dir, "run", options), capture_dir, "run", timeout_seconds);
}

// Runs korvane with HOME pointed at `home`, which also holds the capture files.
using RunOutcome = KorvaneRun;
inline RunOutcome run_korvane_at_home(const std::vector<std::string>& args, const std::filesystem::path& home) {
  KorvaneRunOptions options;
  options.env["HOME"] = home.string();
  return run_korvane(args, home, options);
}

}  // namespace korvane::testing_support
