/*
 * Runs two process-level set-up calls, then returns the command line's result.
 */
#include "cli/cli.h"
#include "util/malloc_tuning.h"

int main(int argc, char** argv) {
  korvane::restart_with_huge_pages(argv);
  korvane::keep_freed_memory();
  return korvane::cli::main(argc, argv);
}
