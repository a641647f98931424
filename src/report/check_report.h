// The Markdown form of a check report (see check/checker.h for the report itself).
#pragma once

#include <string>

#include "util/json.h"

namespace korvane {

// The check report as text: project, status, summary, one block per tool run and the first files with issues.
// `max_issues` is the per-tool limit named by the truncation line. Missing keys print as empty or 0.
std::string format_check_report(const Json& report, int max_issues);

}  // namespace korvane
