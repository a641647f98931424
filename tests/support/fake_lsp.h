// Puts the scriptable fake language server (tests/support/fake_lsp_server) in front of the tests: a folder of links
// named like real servers goes first on PATH, and the script the fake follows is written to a file it is told of.
// Everything is put back when the object dies.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace korvane::testing_support {

class FakeLsp {
 public:
  // `names`: the server executables to stand in for ("pyright-langserver", "clangd", ...).
  explicit FakeLsp(const std::string& dir, const std::vector<std::string>& names) : dir_(dir) {
    namespace fs = std::filesystem;
    fs::create_directories(dir_ + "/bin");
    for (const std::string& name : names) fs::create_symlink(KORVANE_FAKE_LSP_SERVER, dir_ + "/bin/" + name);
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    setenv("PATH", (dir_ + "/bin:" + old_path_).c_str(), 1);
    script({});
  }
  ~FakeLsp() {
    setenv("PATH", old_path_.c_str(), 1);
    unsetenv("KORVANE_FAKE_LSP_SCRIPT");
  }
  FakeLsp(const FakeLsp&) = delete;
  FakeLsp& operator=(const FakeLsp&) = delete;

  std::string bin(const std::string& name) const { return dir_ + "/bin/" + name; }
  std::string log_path() const { return dir_ + "/received.jsonl"; }

  // The behaviour of the next servers started: {"start": [...], "on": {...}} (see the fake's main.cc).
  void script(nlohmann::json behaviour) {
    behaviour["log"] = log_path();
    std::ofstream(dir_ + "/script.json") << behaviour.dump();
    std::filesystem::remove(log_path());
    setenv("KORVANE_FAKE_LSP_SCRIPT", (dir_ + "/script.json").c_str(), 1);
  }

  // Every line the servers logged: {"pid": n}, {"holder": n}, then each message received.
  std::vector<nlohmann::json> received() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(log_path());
    std::string line;
    while (std::getline(in, line)) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  std::vector<nlohmann::json> received_with_method(const std::string& method) const {
    std::vector<nlohmann::json> out;
    for (const auto& m : received()) {
      if (m.value("method", "") == method) out.push_back(m);
    }
    return out;
  }
  // The pids the servers and their holders logged.
  std::vector<pid_t> pids() const {
    std::vector<pid_t> out;
    for (const auto& m : received()) {
      if (m.contains("pid")) out.push_back(m["pid"].get<pid_t>());
      if (m.contains("holder")) out.push_back(m["holder"].get<pid_t>());
    }
    return out;
  }

 private:
  std::string dir_;
  std::string old_path_;
};

// True while `pid` names a process that has not ended (zombies count as ended).
inline bool process_alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  size_t paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z' && text[paren + 2] != 'X';
}

// Waits up to a second for every one of `pids` to end (a SIGKILL takes effect a moment after it is sent); true when
// they all have.
inline bool all_gone(const std::vector<pid_t>& pids) {
  for (int i = 0; i < 100; ++i) {
    bool any = false;
    for (pid_t pid : pids) any = any || process_alive(pid);
    if (!any) return true;
    usleep(10000);
  }
  return false;
}

}  // namespace korvane::testing_support
