/*
 * Prepares the environment for a restart with huge pages and later undoes that: the first function
 * saves the caller's value in the mark, and the second rebuilds the variable from the mark alone.
 */
#include "util/tunables.h"

#include <cstdlib>
#include <string>

namespace korvane {

bool add_huge_page_tunable() {
  const char* found = std::getenv(TUNABLES_VARIABLE);
  const std::string caller = found ? found : "";
  const std::string tunables = found ? caller + ":" + HUGE_PAGE_TUNABLE : std::string(HUGE_PAGE_TUNABLE);
  // Set first, so a failure here leaves GLIBC_TUNABLES untouched.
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

}  // namespace korvane
