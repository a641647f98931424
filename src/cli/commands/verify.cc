#include "cli/commands/verify.h"

#include "cli/commands/pending.h"

namespace korvane::cli {

int run_verify(const std::string&, bool, const std::optional<std::vector<std::string>>&, int, bool, bool, double, int,
               bool, bool, bool) {
  return report_not_implemented("verify");
}

int run_check(const std::string&, const std::optional<std::vector<std::string>>&, int,
              const std::optional<std::string>&, const std::optional<std::vector<std::string>>&, bool, bool, double,
              int) {
  return report_not_implemented("check");
}

}  // namespace korvane::cli
