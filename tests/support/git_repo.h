// A throwaway git repository for tests: `git init` in a given folder, with the user's and the system's git
// configuration shut out (for the helper's own commands and, while the object lives, for every git the code under
// test starts), and a test identity set in the repository itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/process.h"

namespace korvane::testing_support {

// Sets environment variables for the lifetime of the object and restores the previous values afterwards.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
  }
  void set(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class GitRepo {
 public:
  // Runs `git init` in `dir` (which must exist).
  explicit GitRepo(std::string dir) : dir_(std::move(dir)) {
    env_.set("GIT_CONFIG_GLOBAL", "/dev/null");
    env_.set("GIT_CONFIG_NOSYSTEM", "1");
    git({"init", "-q", "-b", "main"});
    git({"config", "user.name", "Korvane Test"});
    git({"config", "user.email", "test@korvane.invalid"});
    git({"config", "commit.gpgsign", "false"});
  }

  const std::string& dir() const { return dir_; }

  // Runs git in the repository and returns its standard output; a failing command fails the test.
  std::string git(std::vector<std::string> args) const {
    ProcessRequest request;
    request.argv = {"git"};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    request.cwd = dir_;
    request.timeout_seconds = 30;
    ProcessResult result = run_process(request);
    EXPECT_TRUE(result.ok() && result.exit_code == 0)
        << "git " << args[0] << " failed (" << result.exit_code << "): " << result.stderr_text;
    return result.stdout_text;
  }

  // Stages everything and commits.
  void commit_all(const std::string& message = "change") const {
    git({"add", "-A"});
    git({"commit", "-q", "-m", message});
  }

  std::string head() const {
    std::string out = git({"rev-parse", "HEAD"});
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

 private:
  ScopedEnv env_;
  std::string dir_;
};

}  // namespace korvane::testing_support
