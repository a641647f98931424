// One-shot child processes: run a program with an argument vector (never through a shell), capture its standard
// output and standard error, and stop it at a time limit.
//
// The child runs in a process group of its own with standard input from /dev/null. Both output pipes are read
// concurrently, so a child that fills one of them never blocks. On the time limit the whole group (the child and
// anything it started) is killed with SIGKILL and reaped before run_process returns.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvane {

enum class ProcessStatus {
  kOk,             // the child ran and exited (any exit code, or killed by a signal not sent by us)
  kTimeout,        // the time limit passed; the child's process group was killed
  kFailedToStart,  // program not found, not executable, working directory missing, pipes unavailable, ...
};

struct ProcessRequest {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH unless it contains a "/"
  std::string cwd;                // working directory of the child; empty keeps ours
  double timeout_seconds = 30.0;  // a value <= 0 (or NaN) means no limit
  // Environment changes: a value sets the variable, nullopt removes it; everything else is inherited. When PATH
  // is changed here, argv[0] is searched on the new PATH.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  // Bytes kept per stream; 0 keeps everything. Output past the cap is still read (so the child never blocks)
  // and dropped.
  size_t max_output_bytes = 0;
};

struct ProcessResult {
  ProcessStatus status = ProcessStatus::kFailedToStart;
  // Exit status after kOk; minus the signal number when a signal ended the child; -1 otherwise.
  int exit_code = -1;
  std::string stdout_text;  // raw bytes as written by the child (whatever arrived before a time-out)
  std::string stderr_text;
  bool output_truncated = false;  // a stream went past max_output_bytes
  std::string error;              // why the child did not start (empty otherwise)

  bool ok() const { return status == ProcessStatus::kOk; }
};

// Runs the request to completion. Never throws for a bad program, directory or argument list: those give
// kFailedToStart. Thread-safe.
ProcessResult run_process(const ProcessRequest& request);
ProcessResult run_process(std::vector<std::string> argv, std::string cwd, double timeout_seconds);

// Seam for code that starts child processes, so tests can fake them.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  virtual ProcessResult run(const ProcessRequest& request) = 0;
};

// The real thing: forwards to run_process.
class SystemProcessRunner : public ProcessRunner {
 public:
  ProcessResult run(const ProcessRequest& request) override { return run_process(request); }
};

// A process-wide SystemProcessRunner.
ProcessRunner& default_process_runner();

// Full path of the first executable regular file called `name` in the ":"-separated directory list `path_list`
// (an empty entry means the current directory); a name containing "/" is returned as is when it is executable.
std::optional<std::string> find_executable(const std::string& name, const std::string& path_list);

}  // namespace korvane
