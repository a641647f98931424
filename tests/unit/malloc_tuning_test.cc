// The huge-page tunable added for the restarted program and the caller's own GLIBC_TUNABLES put back afterwards.
#include "util/malloc_tuning.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace korvane {
namespace {

// Keeps an unset variable apart from one set to an empty text, a difference the restore has to
// preserve.
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void set_variable(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

TEST(Tunables, AddsTheHugePageTunableAndPutsTheCallersValueBack) {
  const std::optional<std::string> saved = variable(TUNABLES_VARIABLE);
  struct Case {
    std::optional<std::string> caller;
    std::string tunables;
    std::string mark;
  };
  // The mark holds the caller's value, with "-" standing for a variable that wasn't set. An empty
  // value counts as set, so it still gets the colon before the new tunable and comes back as
  // empty, not as unset.
  const Case cases[] = {
      {std::nullopt, "glibc.malloc.hugetlb=1", "-"},
      {"", ":glibc.malloc.hugetlb=1", ""},
      {"glibc.malloc.check=0", "glibc.malloc.check=0:glibc.malloc.hugetlb=1", "glibc.malloc.check=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caller.value_or("(unset)"));
    set_variable(TUNABLES_VARIABLE, c.caller);
    // A mark left in the environment would make the first restore below find something to undo.
    unsetenv(TUNED_RESTART_MARK);
    EXPECT_FALSE(restore_caller_tunables());  // no mark: nothing to undo
    EXPECT_EQ(variable(TUNABLES_VARIABLE), c.caller);

    ASSERT_TRUE(add_huge_page_tunable());
    EXPECT_EQ(variable(TUNABLES_VARIABLE), c.tunables);
    EXPECT_EQ(variable(TUNED_RESTART_MARK), c.mark);

    EXPECT_TRUE(restore_caller_tunables());
    EXPECT_EQ(variable(TUNABLES_VARIABLE), c.caller);
    EXPECT_EQ(variable(TUNED_RESTART_MARK), std::nullopt);
  }
  // The environment belongs to the whole process, so later tests would otherwise see the last
  // case's value.
  set_variable(TUNABLES_VARIABLE, saved);
}

}  // namespace
}  // namespace korvane
