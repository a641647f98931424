/*
 * Both commands return kExitError after one line on standard error; no scan starts, and the
 * parameters are unnamed because nothing reads them.
 */
#include "cli/commands/query.h"

#include "cli/commands/pending.h"

namespace korvane::cli {

int run_query(const std::string&, int, const std::string&, int, int, bool, bool, const std::optional<std::string>&,
              const std::optional<std::string>&, int) {
  return report_not_implemented("query");
}

int run_search(const std::string&, int, const std::string&, int) { return report_not_implemented("search"); }

}  // namespace korvane::cli
