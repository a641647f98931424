// Topic and keyword search commands: query, search.
// Each returns a process exit code and reports its own failures on standard error.
#pragma once

#include <optional>
#include <string>

namespace korvane::cli {

// `query`: files and symbols belonging to the topic `query`. `paths` and `exclude` are
// comma-separated directory lists (absent: no limit).
int run_query(const std::string& project, int max_files, const std::string& query, int max_result_files,
              int max_result_symbols, bool no_tests, bool as_json, const std::optional<std::string>& paths,
              const std::optional<std::string>& exclude, int context_lines);

// `search`: the `top_k` symbols ranked for the natural-language `query`.
int run_search(const std::string& project, int max_files, const std::string& query, int top_k);

}  // namespace korvane::cli
