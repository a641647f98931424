/*
 * Answers `build-binary` by reporting it as not implemented and returning kExitError.
 */
#include "cli/commands/build.h"

#include "cli/commands/pending.h"

namespace korvane::cli {

int run_build_binary(const std::string&, const std::string&) { return report_not_implemented("build-binary"); }

}  // namespace korvane::cli
