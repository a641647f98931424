// A throwaway project folder for tests, removed when the object dies. HOME is pointed at a private folder for the
// same lifetime, so cache files never touch the real home directory.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace korvane::testing_support {

class TempProject {
 public:
  explicit TempProject(const std::string& tag = "proj") {
    namespace fs = std::filesystem;
    static int counter = 0;
    base_ = fs::canonical(fs::temp_directory_path()) /
            ("korvane-" + tag + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    fs::create_directories(base_ / "root");
    fs::create_directories(base_ / "home");
    const char* home = std::getenv("HOME");
    old_home_ = home ? home : "";
    setenv("HOME", (base_ / "home").c_str(), 1);
  }
  ~TempProject() {
    setenv("HOME", old_home_.c_str(), 1);
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }
  TempProject(const TempProject&) = delete;
  TempProject& operator=(const TempProject&) = delete;

  std::string root() const { return (base_ / "root").string(); }
  std::string home() const { return (base_ / "home").string(); }

  // Writes `content` to root/relative, creating folders.
  void write(const std::string& relative, const std::string& content) const {
    std::filesystem::path path = base_ / "root" / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }

 private:
  std::filesystem::path base_;
  std::string old_home_;
};

}  // namespace korvane::testing_support
