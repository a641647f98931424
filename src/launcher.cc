// The korvane command. It starts the program, korvane-core, with glibc's huge-page tunable added to its
// environment (see util/tunables.h). The program could restart itself for that, but agents run it dozens of times
// per task, and loading and relocating the large program a second time cost several milliseconds of every command;
// this launcher is small and static, and starting it costs about one and a half.
//
// The program is looked for next to the launcher (the build tree) and then in ../libexec/korvane/ (an install).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "util/tunables.h"

namespace {

constexpr const char* kProgramName = "korvane-core";

// The folder of this launcher: the link the kernel keeps for the running executable, else the folder named in
// argv[0].
std::string own_folder(const char* argv0) {
  std::vector<char> buffer(4096);
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
  std::string self = length > 0 && static_cast<size_t>(length) < buffer.size()
                         ? std::string(buffer.data(), static_cast<size_t>(length))
                         : std::string(argv0 ? argv0 : "");
  const size_t slash = self.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : self.substr(0, slash);
}

}  // namespace

int main(int, char** argv) {
  const std::string folder = own_folder(argv[0]);
  const std::string candidates[] = {folder + "/" + kProgramName, folder + "/../libexec/korvane/" + kProgramName};
  for (const std::string& program : candidates) {
    if (access(program.c_str(), X_OK) != 0) continue;
    korvane::add_huge_page_tunable();  // without it the program runs the same, only slower
    execv(program.c_str(), argv);
    std::fprintf(stderr, "korvane: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
    return 126;
  }
  std::fprintf(stderr, "korvane: %s is missing (looked in %s and %s)\n", kProgramName, candidates[0].c_str(),
               candidates[1].c_str());
  return 127;
}
