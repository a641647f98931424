// The `impact` command: what a change to given files reaches.
#pragma once

#include <string>
#include <vector>

namespace korvane::cli {

// Files and tests affected by changes to `target_files`, following imports `depth` levels out and
// showing at most `max_affected_files`. `max_files` bounds the scan; `incremental` reuses the
// incremental cache. Returns a process exit code.
int run_impact(const std::string& project, int max_files, const std::vector<std::string>& target_files,
               int max_affected_files, bool as_json, bool with_symbols, int depth, bool incremental);

}  // namespace korvane::cli
