// Runs the real binary with HOME pointed at a given folder and captures its exit code and both output streams.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace korvane::testing_support {

struct RunOutcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

inline std::string read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Runs KORVANE_BINARY with `args`; HOME is `home`, where the two capture files are also written.
inline RunOutcome run_korvane(const std::vector<std::string>& args, const std::filesystem::path& home) {
  std::filesystem::path out = home / "korvane.stdout";
  std::filesystem::path err = home / "korvane.stderr";
  pid_t pid = fork();
  if (pid == 0) {
    int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out_fd < 0 || err_fd < 0) _exit(126);
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    setenv("HOME", home.c_str(), 1);
    std::vector<char*> argv = {const_cast<char*>(KORVANE_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(KORVANE_BINARY, argv.data());
    _exit(127);
  }
  RunOutcome outcome;
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  outcome.out = read_whole_file(out);
  outcome.err = read_whole_file(err);
  return outcome;
}

}  // namespace korvane::testing_support
