/*
 * Reports `impact` as not implemented and returns kExitError without reading its arguments.
 */
#include "cli/commands/impact.h"

#include "cli/commands/pending.h"

namespace korvane::cli {

int run_impact(const std::string&, int, const std::vector<std::string>&, int, bool, bool, int, bool) {
  return report_not_implemented("impact");
}

}  // namespace korvane::cli
