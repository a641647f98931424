// A temporary directory tree for file-system tests, removed again at the end of the test.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace korvane::discovery_testing {

class TestTree {
 public:
  // `subdir` (optional) is created below the temporary directory and becomes the root, e.g. "build/proj".
  explicit TestTree(const std::string& subdir = "") {
    std::string tmpl = (std::filesystem::temp_directory_path() / "korvane_test_XXXXXX").string();
    base_ = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
    root_ = subdir.empty() ? base_ : base_ + "/" + subdir;
    std::filesystem::create_directories(root_);
  }
  ~TestTree() {
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
  }
  TestTree(const TestTree&) = delete;
  TestTree& operator=(const TestTree&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }

  // Writes `content` to the root-relative `rel`, creating parent directories.
  void write(const std::string& rel, const std::string& content = "x") const {
    std::filesystem::path p(path(rel));
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  void mkdir(const std::string& rel) const { std::filesystem::create_directories(path(rel)); }
  void symlink(const std::string& target, const std::string& rel) const {
    std::filesystem::create_directory_symlink(target, path(rel));
  }

 private:
  std::string base_;
  std::string root_;
};

// Sets an environment variable for the lifetime of the guard (nullptr unsets it), restoring the old value.
class EnvGuard {
 public:
  EnvGuard(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    had_ = std::getenv(name) != nullptr;
    set(value);
  }
  ~EnvGuard() { set(had_ ? old_.c_str() : nullptr); }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  void set(const char* value) const {
    if (value) {
      ::setenv(name_.c_str(), value, 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

}  // namespace korvane::discovery_testing
