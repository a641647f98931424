// Fake diagnostic tools for tests: small shell scripts in a folder of their own that print prepared output, exit
// with a prepared status and record the arguments and working directory they were started with. Put the folder
// on the PATH (alone, so the machine's real tools stay out of sight) and assert what the code under test ran.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace korvane::testing_support {

class FakeTools {
 public:
  // Tools live in `dir`/bin; their recordings and prepared outputs in `dir`/data.
  explicit FakeTools(const std::filesystem::path& dir) : bin_(dir / "bin"), data_(dir / "data") {
    std::filesystem::create_directories(bin_);
    std::filesystem::create_directories(data_);
  }

  // The folder to put on the PATH.
  std::string bin() const { return bin_.string(); }

  // Installs a tool called `name` that prints `out` on standard output and `err` on standard error, then exits with
  // `exit_code`. With `sleep_seconds` it first starts a background sleeper (recording its pid in <name>.child) and
  // then sleeps itself, so a test can see that a time-out stops the whole process group.
  void add(const std::string& name, const std::string& out = "", int exit_code = 0, const std::string& err = "",
           int sleep_seconds = 0) const {
    write(data_ / (name + ".out"), out);
    write(data_ / (name + ".err"), err);
    std::ostringstream script;
    std::string d = data_.string();
    script << "#!/bin/sh\n"
           << "printf '%s\\n' \"$@\" > '" << d << "/" << name << ".args'\n"
           << "pwd > '" << d << "/" << name << ".cwd'\n";
    if (sleep_seconds > 0) {
      script << "/bin/sleep " << sleep_seconds << " &\n"
             << "echo $! > '" << d << "/" << name << ".child'\n"
             << "/bin/sleep " << sleep_seconds << "\n";
    }
    script << "/bin/cat '" << d << "/" << name << ".out'\n"
           << "/bin/cat '" << d << "/" << name << ".err' >&2\n"
           << "exit " << exit_code << "\n";
    std::filesystem::path path = bin_ / name;
    write(path, script.str());
    ::chmod(path.c_str(), 0755);
  }

  // Makes a real program (git, say) reachable on the fake PATH.
  void link(const std::string& name, const std::string& target) const {
    std::filesystem::create_symlink(target, bin_ / name);
  }

  bool ran(const std::string& name) const { return std::filesystem::exists(data_ / (name + ".args")); }

  // The arguments of the tool's last run, one per element; empty when it never ran.
  std::vector<std::string> args(const std::string& name) const {
    std::vector<std::string> out;
    std::ifstream in(data_ / (name + ".args"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    if (out.size() == 1 && out[0].empty()) out.clear();  // printf prints one empty line for no arguments
    return out;
  }

  std::string recorded(const std::string& name, const std::string& what) const {
    std::ifstream in(data_ / (name + "." + what));
    std::string line;
    std::getline(in, line);
    return line;
  }

  // Forgets what the tools recorded.
  void clear_recordings() const {
    for (const auto& entry : std::filesystem::directory_iterator(data_)) {
      std::string ext = entry.path().extension().string();
      if (ext == ".args" || ext == ".cwd" || ext == ".child") std::filesystem::remove(entry.path());
    }
  }

 private:
  static void write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  std::filesystem::path bin_;
  std::filesystem::path data_;
};

// Reads a captured tool output kept under tests/fixtures/tool_output.
inline std::string tool_output_fixture(const std::string& name) {
  std::ifstream in(std::string(KORVANE_SOURCE_DIR) + "/tests/fixtures/tool_output/" + name, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

}  // namespace korvane::testing_support
