/*
 * Both commands fail at once with kExitError, so no linter runs and no file changes.
 */
#include "cli/commands/fix.h"

#include "cli/commands/pending.h"

namespace korvane::cli {

int run_fix(const std::string&, bool) { return report_not_implemented("fix"); }

int run_ready(const std::string&) { return report_not_implemented("ready"); }

}  // namespace korvane::cli
