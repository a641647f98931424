#include "cli/commands/state_map.h"

#include "cli/commands/pending.h"

namespace korvane::cli {

int run_state_map(const std::string&, int, const std::optional<std::string>&, const std::optional<std::string>&, bool) {
  return report_not_implemented("state-map");
}

}  // namespace korvane::cli
