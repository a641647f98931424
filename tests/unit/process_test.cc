/*
 * Runs real shell commands through run_process and checks the reported status, exit code, captured
 * output and elapsed time, then checks find_executable directly. Tests that leave a process in the
 * background have the shell write its pid to a file under /tmp. read_pid polls that file, and the
 * pid then goes to process_dead or to kill.
 */
#include "util/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace korvane {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

ProcessResult sh(const std::string& script, double timeout = 10.0) {
  return run_process({"sh", "-c", script}, "", timeout);
}

// The test's own pid keeps parallel runs apart, and the tag keeps tests within one run apart.
std::string temp_file_path(const char* tag) {
  return "/tmp/korvane_process_test_" + std::to_string(::getpid()) + "_" + tag;
}

// Reopens the file on each try, for about two seconds in total. Returns 0 if no positive number
// appears, so callers must check before using the result.
int read_pid(const std::string& path) {
  for (int i = 0; i < 200; ++i) {  // the child writes the file asynchronously
    std::ifstream in(path);
    int pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

// True once `pid` is gone or a zombie (killed, but its new parent has not reaped it yet).
bool process_dead(int pid) {
  for (int i = 0; i < 200; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    // The command name in parentheses may itself contain spaces or ')', so the search runs from
    // the right. In "123 (sleep) Z 1" the last ')' is at index 10 and the state letter at 12.
    size_t paren = text.rfind(')');
    if (paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(Process, ExitCodeAndBothStreams) {
  ProcessResult r = sh("echo out; echo err >&2; exit 3");
  ASSERT_EQ(r.status, ProcessStatus::kOk) << r.error;
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.stdout_text, "out\n");
  EXPECT_EQ(r.stderr_text, "err\n");

  // The shell kills itself here. Death by a signal still counts as kOk, with the negated signal
  // number as exit code.
  ProcessResult killed = sh("kill -9 $$");
  EXPECT_EQ(killed.status, ProcessStatus::kOk);
  EXPECT_EQ(killed.exit_code, -9);
}

// Reading one stream to its end before the other would deadlock once the unread pipe filled up.
TEST(Process, LargeOutputOnBothStreamsNeverBlocks) {
  // Far more than a pipe buffer on each stream, written interleaved.
  ProcessResult r = sh("head -c 3000000 /dev/zero >&2 & head -c 3000000 /dev/zero; wait");
  ASSERT_EQ(r.status, ProcessStatus::kOk);
  EXPECT_EQ(r.stdout_text.size(), 3000000u);
  EXPECT_EQ(r.stderr_text.size(), 3000000u);
  EXPECT_FALSE(r.output_truncated);

  ProcessRequest capped;
  capped.argv = {"sh", "-c", "head -c 1000000 /dev/zero; echo tail >&2"};
  // The cap is not a total shared by both streams: stdout is cut at 1000 bytes, yet the later
  // "tail" on stderr is kept whole.
  capped.max_output_bytes = 1000;
  ProcessResult c = run_process(capped);
  EXPECT_EQ(c.status, ProcessStatus::kOk);
  EXPECT_EQ(c.stdout_text.size(), 1000u);
  EXPECT_EQ(c.stderr_text, "tail\n");
  EXPECT_TRUE(c.output_truncated);
}

TEST(Process, WorkingDirectoryEnvironmentAndStdin) {
  ::setenv("KORVANE_PROCESS_TEST_DROP", "present", 1);
  ProcessRequest request;
  request.argv = {"sh", "-c", "pwd; echo \"$KORVANE_A|${KORVANE_PROCESS_TEST_DROP-unset}\"; cat"};
  request.cwd = "/tmp";
  // nullopt removes an inherited variable. `${VAR-unset}` prints "unset" only if the variable is
  // absent, so an empty value would fail the test.
  request.env = {{"KORVANE_A", "set"}, {"KORVANE_PROCESS_TEST_DROP", std::nullopt}};
  ProcessResult r = run_process(request);
  ::unsetenv("KORVANE_PROCESS_TEST_DROP");
  ASSERT_EQ(r.status, ProcessStatus::kOk);
  // `cat` ends at once: standard input is /dev/null, not ours.
  EXPECT_EQ(r.stdout_text, "/tmp\nset|unset\n");
}

TEST(Process, TimeoutKillsTheWholeProcessGroup) {
  std::string pid_file = temp_file_path("grandchild");
  // A leftover file would make read_pid return a stale pid.
  std::remove(pid_file.c_str());
  auto start = Clock::now();
  // `$!` is the background sleep, a grandchild of this test, which would survive if only the shell
  // were killed.
  ProcessResult r = sh("sleep 60 & echo $! > " + pid_file + "; echo started; sleep 60", 0.5);
  EXPECT_EQ(r.status, ProcessStatus::kTimeout);
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_EQ(r.stdout_text, "started\n");  // what arrived before the limit is kept
  EXPECT_LT(seconds_since(start), 10.0);
  int grandchild = read_pid(pid_file);
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(process_dead(grandchild));
  std::remove(pid_file.c_str());
}

TEST(Process, BackgroundGrandchildHoldingThePipesDoesNotDelayTheResult) {
  std::string pid_file = temp_file_path("background");
  std::remove(pid_file.c_str());
  auto start = Clock::now();
  // The background sleep inherits both output pipes, so they stay open for 30 seconds after the
  // shell exits. Waiting for end of file would break the 5 second bound below.
  ProcessResult r = sh("sleep 30 & echo $! > " + pid_file + "; echo done", 20.0);
  double elapsed = seconds_since(start);
  int grandchild = read_pid(pid_file);
  // The check matters because kill with pid 0 signals the caller's own process group.
  if (grandchild > 0) ::kill(grandchild, SIGKILL);
  std::remove(pid_file.c_str());
  EXPECT_EQ(r.status, ProcessStatus::kOk);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.stdout_text, "done\n");
  EXPECT_LT(elapsed, 5.0);
}

TEST(Process, ProgramsThatCannotStart) {
  struct Case {
    const char* name;
    ProcessRequest request;
  };
  ProcessRequest missing;
  missing.argv = {"korvane-no-such-program-xyz"};
  ProcessRequest bad_dir;
  bad_dir.argv = {"sh", "-c", "true"};
  bad_dir.cwd = "/nonexistent/korvane/dir";
  ProcessRequest not_executable;
  not_executable.argv = {"/etc/passwd"};
  ProcessRequest empty_path;
  empty_path.argv = {"sh", "-c", "true"};
  // The program is looked up in the request's PATH, so even `sh` is not found.
  empty_path.env = {{"PATH", "/nonexistent"}};
  ProcessRequest empty;
  for (const Case& c : {Case{"missing", missing}, Case{"bad cwd", bad_dir}, Case{"not executable", not_executable},
                        Case{"PATH override", empty_path}, Case{"empty argv", empty}}) {
    ProcessResult r = run_process(c.request);
    EXPECT_EQ(r.status, ProcessStatus::kFailedToStart) << c.name;
    EXPECT_FALSE(r.error.empty()) << c.name;
  }
}

TEST(Process, FindExecutable) {
  EXPECT_EQ(find_executable("sh", "/nonexistent::/bin"), "/bin/sh");
  EXPECT_EQ(find_executable("korvane-no-such-program-xyz", "/bin:/usr/bin"), std::nullopt);
  // A name containing a slash is not searched for in the path list, so an empty list does no harm.
  EXPECT_EQ(find_executable("/bin/sh", ""), "/bin/sh");
  EXPECT_EQ(find_executable("/etc/passwd", ""), std::nullopt);
}

}  // namespace
}  // namespace korvane
