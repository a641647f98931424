/*
 * Re-executes the program once under a changed GLIBC_TUNABLES and adjusts malloc's thresholds. The
 * environment carries the mark across execv, and finding it there stops the second run from
 * restarting again.
 */
#include "util/malloc_tuning.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace korvane {

bool add_huge_page_tunable() {
  const char* found = std::getenv(TUNABLES_VARIABLE);
  const std::string caller = found ? found : "";
  const std::string tunables = found ? caller + ":" + HUGE_PAGE_TUNABLE : std::string(HUGE_PAGE_TUNABLE);
  // The mark goes first, so a failure of the second setenv is undone by removing it. A caller's
  // "a=1" becomes "a=1:glibc.malloc.hugetlb=1".
  if (setenv(TUNED_RESTART_MARK, found ? caller.c_str() : "-", 1) != 0) return false;
  if (setenv(TUNABLES_VARIABLE, tunables.c_str(), 1) != 0) {
    unsetenv(TUNED_RESTART_MARK);
    return false;
  }
  return true;
}

bool restore_caller_tunables() {
  const char* mark = std::getenv(TUNED_RESTART_MARK);
  if (mark == nullptr) return false;
  const std::string caller = mark;
  if (caller == "-") {
    unsetenv(TUNABLES_VARIABLE);
  } else {
    setenv(TUNABLES_VARIABLE, caller.c_str(), 1);
  }
  unsetenv(TUNED_RESTART_MARK);
  return true;
}

void restart_with_huge_pages(char** argv) {
  if (restore_caller_tunables()) return;  // the restarted process
  if (!add_huge_page_tunable()) return;
  execv("/proc/self/exe", argv);
  restore_caller_tunables();  // still here: the restart failed, so go on as it is
}

void keep_freed_memory() {
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  // Each heap growth requests 64 MiB extra, so later growths need fewer system calls.
  mallopt(M_TOP_PAD, 64 << 20);
}

}  // namespace korvane
