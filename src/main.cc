#include <malloc.h>

#include "cli/cli.h"

int main(int argc, char** argv) {
  // A scan or a session restore builds hundreds of megabytes in many growing steps. By default glibc hands large
  // blocks back to the kernel as soon as they are freed, so every regrowth pays its page faults again; keeping
  // freed memory in the process made warm calls markedly faster.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  mallopt(M_TOP_PAD, 64 << 20);
  return korvane::cli::main(argc, argv);
}
