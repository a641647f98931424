// Graph baseline commands: cache, diff.
// Each returns a process exit code and reports its own failures on standard error.
#pragma once

#include <memory>
#include <string>

#include "engine/engine.h"
#include "util/json.h"

namespace korvane::cli {

// `cache`: performs `action` ("save": store the graph baseline of `project`).
int run_cache(const std::string& project, const std::string& action);

// `diff`: compares the current graph with the saved baseline.
int run_diff(const std::string& project, bool as_json);

// The engine a baseline is taken from and compared with: the graph of a full scan of the project as it is now
// (file limit BASELINE_MAX_FILES), reused from the session cache or made by an incremental scan when that gives the
// same graph. Throws what scan_engine throws.
std::shared_ptr<KorvaneEngine> baseline_engine(const std::string& project_root);

// The diff of the project (a resolved root) against its saved baseline: {"scan_time", "last_scan", "summary",
// "added_symbols", "removed_symbols", "modified_symbols", "call_chain_changes"}, or {"error": "No cache found. Run
// cache save first."} when there is no usable baseline. Problems with a stored baseline are reported on standard
// error. Throws what the scan throws.
Json diff_project_result(const std::string& project_root);

// The Markdown report of a diff result (without a final line break).
std::string render_diff_report(const Json& result);

}  // namespace korvane::cli
