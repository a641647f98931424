// Graph baseline commands: cache, diff.
// Each returns a process exit code and reports its own failures on standard error.
#pragma once

#include <string>

namespace korvane::cli {

// `cache`: performs `action` ("save": store the graph baseline of `project`).
int run_cache(const std::string& project, const std::string& action);

// `diff`: compares the current graph with the saved baseline.
int run_diff(const std::string& project, bool as_json);

}  // namespace korvane::cli
