#include "cli/commands/overview.h"

#include "cli/commands/pending.h"

namespace korvane::cli {

int run_scan(const std::string&, int) { return report_not_implemented("scan"); }

int run_overview(const std::string&, int, int, bool, bool, bool, const std::string&, int) {
  return report_not_implemented("overview");
}

int run_hotspots(const std::string&, int, int) { return report_not_implemented("hotspots"); }

}  // namespace korvane::cli
