// The real binary: exit codes and what goes to standard output and standard error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Starts the real binary as a child process and checks its exit code and both output streams, for
// rejected command lines, failing commands and help texts. The fixture gives each test a temporary
// folder that serves as HOME and also receives the captured output. run() forks, redirects the
// streams to files there, waits for the child and reads the files back into the result.
// KORVANE_BINARY must be supplied by the build as the path of the program. The tests use only this
// result and the contents of that folder.
struct Outcome {
  // Stays -1 when the fork or the wait fails or a signal ends the child. A real exit status lies
  // between 0 and 255, so the two cannot be confused.
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Gives an empty string for a file that cannot be opened, so a child that failed before creating
// it looks like one that printed nothing; the exit code tells them apart.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

class CliEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp needs the six X characters at the end and overwrites them in place, hence the
    // writable string that afterwards holds the real path.
    std::string pattern = (fs::temp_directory_path() / "korvane-cli-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
  }
  void TearDown() override { fs::remove_all(home_); }

  // Runs the binary in a private HOME with a fixed help width; `columns` overrides it.
  Outcome run(const std::vector<std::string>& args, const std::string& columns = "80") {
    // Files are used instead of pipes, so the child can write any amount while the parent is only
    // waiting, with no pipe buffer to fill up and block it.
    fs::path out = home_ / "stdout";
    fs::path err = home_ / "stderr";
    pid_t pid = fork();
    if (pid == 0) {
      // O_TRUNC matters because runs within one test reuse the same two names; without it a
      // shorter output would keep the tail of the previous one.
      int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // 126 here and 127 after a failed execv are codes that no test expects, so a broken launch
      // shows up as a mismatch. _exit also keeps the child from running the exit handlers and
      // flushing the stdio buffers it inherited from the test program.
      if (out_fd < 0 || err_fd < 0) _exit(126);
      dup2(out_fd, STDOUT_FILENO);
      dup2(err_fd, STDERR_FILENO);
      // Set after the fork, so the environment of the test process stays unchanged.
      setenv("HOME", home_.c_str(), 1);
      setenv("COLUMNS", columns.c_str(), 1);
      std::vector<char*> argv = {const_cast<char*>(KORVANE_BINARY)};
      // The pointers refer to the strings in args, which outlive the execv call; the null pointer
      // added after the loop ends the list as execv requires.
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(KORVANE_BINARY, argv.data());
      _exit(127);
    }
    Outcome outcome;
    int status = 0;
    // The output is read only after the wait, when the child has finished writing.
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
    outcome.out = slurp(out);
    outcome.err = slurp(err);
    return outcome;
  }

  fs::path home_;
};

struct Case {
  std::vector<std::string> args;
  int exit_code;
  std::string out_contains;  // empty: standard output must be empty
  std::string err_contains;  // empty: standard error must be empty
};

TEST_F(CliEndToEnd, ExitCodesAndStreams) {
  // Exit code 2 goes with command lines the parser turns down, and 1 with those it accepts but the
  // command then refuses. For example, "-x.ts" is taken as the value of --modified-file and is
  // rejected only later, by check itself.
  const Case cases[] = {
      {{"--help"}, 0, "Korvane CLI — repository intelligence for AI agents.", ""},
      {{"lsp", "doctor", "--help"}, 0, "usage: korvane lsp doctor [-h] --project PROJECT [--json]\n", ""},
      {{}, 2, "", "korvane: error: the following arguments are required: command\n"},
      {{"lsp"}, 2, "", "korvane lsp: error: the following arguments are required: lsp_command\n"},
      {{"lsp", "-p", "."}, 2, "", "korvane lsp: error: argument lsp_command: invalid choice: '.'"},
      {{"cache", "load", "-p", "."}, 2, "", "korvane cache: error: argument action: invalid choice: 'load'"},
      {{"query-symbol", "-p", ".", "--symbol", "x", "--with-lsp", "--no-lsp"},
       2,
       "",
       "korvane query-symbol: error: argument --no-lsp: not allowed with argument --with-lsp\n"},
      {{"scan", "-p", ".", "--max-files", "abc"}, 2, "", "argument --max-files: invalid int value: 'abc'\n"},
      {{"check", "-p", ".", "--modified-file"}, 2, "", "argument --modified-file: expected one argument\n"},
      {{"scan", "-p", ".", "--bogus"}, 2, "", "usage: korvane [-h]\n"},
      // Accepted command lines reach the command, which for now only says it is not built.
      {{"overview", "-p", "/nonexistent-korvane-project", "--gran", "compact"},
       1,
       "",
       "[korvane] overview failed: project path is not a directory: /nonexistent-korvane-project\n"},
      {{"check", "-p", ".", "--modified-file", "-x.ts"},
       1,
       "",
       "[korvane] check failed: unsafe modified file: unsafe path starts with '-': -x.ts\n"},
      {{"lsp", "setup", "-p", "/nonexistent-korvane-project", "--languages"},
       1,
       "",
       "[korvane] lsp setup failed: project path is not a directory: /nonexistent-korvane-project\n"},
      {{"build-binary", "--name", "a/b"}, 1, "", "[korvane] build-binary failed: --name must be a plain file name: a/b\n"},
  };
  for (const Case& c : cases) {
    // Adds the arguments to a failure message, since the assertions in this loop share the same
    // source lines for all cases.
    SCOPED_TRACE(testing::PrintToString(c.args));
    Outcome outcome = run(c.args);
    EXPECT_EQ(outcome.exit_code, c.exit_code);
    // Without this branch an empty expectation would prove nothing, because find("") succeeds on
    // any text.
    if (c.out_contains.empty()) {
      EXPECT_EQ(outcome.out, "");
    } else {
      EXPECT_NE(outcome.out.find(c.out_contains), std::string::npos) << outcome.out;
    }
    if (c.err_contains.empty()) {
      EXPECT_EQ(outcome.err, "");
    } else {
      EXPECT_NE(outcome.err.find(c.err_contains), std::string::npos) << outcome.err;
    }
  }
}

// An unset shell variable gives `--project ""`: the command fails at once instead of scanning the current folder.
TEST_F(CliEndToEnd, EmptyProjectFailsWithoutScanning) {
  // Covers an empty value, spaces, a tab and the "--project=" form, all of which must count as
  // empty.
  const std::vector<std::string> commands[] = {
      {"scan", "--project", ""}, {"overview", "-p", "   "}, {"routes", "-p", "\t"}, {"hotspots", "--project="}};
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(testing::PrintToString(args));
    Outcome outcome = run(args);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "[korvane] " + args[0] + " failed: project path is empty\n");
  }
  // The four runs share this HOME, so one look at the end shows that none of them created a cache
  // folder.
  EXPECT_FALSE(fs::exists(home_ / ".cache"));
}

TEST_F(CliEndToEnd, FailureMessageIsTheWholeOfStandardError) {
  Outcome outcome = run({"lsp", "doctor", "-p", "/nonexistent-korvane-project"});
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.out, "");
  // Compared as a whole, so an extra warning or a usage text would fail the test; the message
  // names both command words.
  EXPECT_EQ(outcome.err, "[korvane] lsp doctor failed: project path is not a directory: /nonexistent-korvane-project\n");
}

TEST_F(CliEndToEnd, CommandHelpIsExactAndFollowsColumns) {
  Outcome narrow = run({"scan", "-h"});
  EXPECT_EQ(narrow.exit_code, 0);
  // At the default 80 columns the help text starts in column 24 (counted from 0). "-h, --help"
  // fits before it, while the longer option forms push their text to the next line.
  EXPECT_EQ(narrow.out,
            "usage: korvane scan [-h] --project PROJECT [--max-files MAX_FILES]\n"
            "\n"
            "options:\n"
            "  -h, --help            show this help message and exit\n"
            "  --project PROJECT, -p PROJECT\n"
            "                        Project root path (absolute path recommended).\n"
            "  --max-files MAX_FILES\n"
            "                        Maximum number of files to scan.\n");
  Outcome wide = run({"--help"}, "200");
  // The description is 80 characters long and starts after 24, so it needs 104 columns: it fits on
  // one line at 200 but would have to wrap at 80.
  EXPECT_NE(wide.out.find("    diff                Advanced graph-only comparison against a baseline saved before "
                          "the target edits.\n"),
            std::string::npos)
      << wide.out;
}

}  // namespace
