/*
 * Both commands ignore their arguments, print a not-implemented line on standard error and return
 * kExitError.
 */
#include "cli/commands/cache.h"

#include "cli/commands/pending.h"

namespace korvane::cli {

int run_cache(const std::string&, const std::string&) { return report_not_implemented("cache"); }

int run_diff(const std::string&, bool) { return report_not_implemented("diff"); }

}  // namespace korvane::cli
