/*
 * The three commands share report_not_implemented, which writes one line to standard error and
 * returns kExitError; the project is not examined.
 */
#include "cli/commands/doctor.h"

#include "cli/commands/pending.h"

namespace korvane::cli {

int run_doctor(const std::string&, bool) { return report_not_implemented("doctor"); }

int run_lsp_doctor(const std::string&, bool) { return report_not_implemented("lsp doctor"); }

int run_lsp_setup(const std::string&, const std::optional<std::vector<std::string>>&, bool) {
  return report_not_implemented("lsp setup");
}

}  // namespace korvane::cli
