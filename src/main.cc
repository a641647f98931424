#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "cli/cli.h"

namespace {

constexpr const char* kTunables = "GLIBC_TUNABLES";
constexpr const char* kRestartMark = "KORVANE_TUNED_RESTART";  // holds the caller's GLIBC_TUNABLES, or "-"

// A warm call rebuilds a graph of hundreds of megabytes; on transparent huge pages it takes about half the CPU
// time (far fewer TLB misses and page faults). glibc asks the kernel for huge pages only when told so at start-up
// through GLIBC_TUNABLES, so the process restarts itself once with that tunable added. The restarted process puts
// the caller's value back before anything else runs, so the child processes it starts see the caller's
// environment. If the restart cannot happen the program simply runs as it is.
void restart_with_huge_pages(char** argv) {
  if (const char* mark = std::getenv(kRestartMark)) {
    std::string original = mark;
    if (original == "-") {
      unsetenv(kTunables);
    } else {
      setenv(kTunables, original.c_str(), 1);
    }
    unsetenv(kRestartMark);
    return;
  }
  const char* found = std::getenv(kTunables);
  const bool had_tunables = found != nullptr;
  const std::string current = had_tunables ? found : "";
  const std::string tunables = (had_tunables ? current + ":" : std::string()) + "glibc.malloc.hugetlb=1";
  setenv(kRestartMark, had_tunables ? current.c_str() : "-", 1);
  setenv(kTunables, tunables.c_str(), 1);
  execv("/proc/self/exe", argv);
  // Still here: the restart failed; undo and go on.
  unsetenv(kRestartMark);
  if (had_tunables) {
    setenv(kTunables, current.c_str(), 1);
  } else {
    unsetenv(kTunables);
  }
}

}  // namespace

int main(int argc, char** argv) {
  restart_with_huge_pages(argv);
  // Freed blocks stay in the process instead of going back to the kernel at once, so the many growing tables of
  // a scan or a restore do not pay their page faults again.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  mallopt(M_TOP_PAD, 64 << 20);
  return korvane::cli::main(argc, argv);
}
