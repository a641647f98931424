#include "cli/commands/routes.h"

#include "cli/commands/pending.h"

namespace korvane::cli {

int run_routes(const std::string&, int, bool, bool) { return report_not_implemented("routes"); }

}  // namespace korvane::cli
