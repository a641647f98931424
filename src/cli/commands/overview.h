// Commands that scan a project and summarise it: scan, overview, hotspots.
// Each returns a process exit code and reports its own failures on standard error.
#pragma once

#include <string>

namespace korvane::cli {

// `scan`: scans `project` (at most `max_files` files) and prints the scan summary.
int run_scan(const std::string& project, int max_files);

// `overview`: prints the overview report, cut to `max_chars` characters, or JSON with `as_json`.
// `granularity` is one of "full", "medium", "compact", "auto".
int run_overview(const std::string& project, int max_files, int max_chars, bool as_json, bool with_heat,
                 bool with_co_change, const std::string& granularity, int co_change_days);

// `hotspots`: prints the `limit` highest-ranked files.
int run_hotspots(const std::string& project, int max_files, int limit);

}  // namespace korvane::cli
