// The `state-map` command: the values of a state enum with the code that writes and reads them.
// Returns a process exit code and reports its own failures on standard error.
#pragma once

#include <optional>
#include <string>

namespace korvane::cli {

// `state-map`: the values of a state enum found by `symbol` or `query`, with writers and readers.
int run_state_map(const std::string& project, int max_files, const std::optional<std::string>& symbol,
                  const std::optional<std::string>& query, bool as_json);

}  // namespace korvane::cli
