// Fixing and readiness commands: fix, ready.
// Each returns a process exit code and reports its own failures on standard error.
#pragma once

#include <string>

namespace korvane::cli {

// `fix`: runs the project's linters in fixing mode (only reports with `dry_run`).
int run_fix(const std::string& project, bool dry_run);

// `ready`: a quick readiness verdict for the current changes.
int run_ready(const std::string& project);

}  // namespace korvane::cli
