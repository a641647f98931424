/*
 * Sets up glibc malloc in two ways: one re-executes the process, since glibc reads its tunables
 * only at startup, the other sets thresholds in the running process. The environment carries the
 * state over the restart, where the mark stops a second one.
 */
#include "util/allocator.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace korvane {
namespace {

constexpr const char* kTunables = "GLIBC_TUNABLES";
constexpr const char* kRestartMark = "KORVANE_TUNED_RESTART";  // holds the caller's GLIBC_TUNABLES, or "-"

}  // namespace

void restart_with_huge_pages(char** argv) {
  if (const char* mark = std::getenv(kRestartMark)) {
    std::string original = mark;
    // A variable that was set but empty comes back empty, not unset.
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

void keep_freed_memory() {
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  // Each growth of the heap asks for 64 MiB extra.
  mallopt(M_TOP_PAD, 64 << 20);
}

}  // namespace korvane
