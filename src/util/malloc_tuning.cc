#include "util/malloc_tuning.h"

#include <malloc.h>
#include <unistd.h>

#include "util/tunables.h"

namespace korvane {

void restart_with_huge_pages(char** argv) {
  if (restore_caller_tunables()) return;  // started by the launcher, or restarted already
  if (!add_huge_page_tunable()) return;
  execv("/proc/self/exe", argv);
  restore_caller_tunables();  // still here: the restart failed, so go on as it is
}

void keep_freed_memory() {
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  mallopt(M_TOP_PAD, 64 << 20);
}

}  // namespace korvane
