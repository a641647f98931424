// The `routes` command: the HTTP route inventory.
#pragma once

#include <string>

namespace korvane::cli {

// Prints the routes the project declares, with their client-side consumers when `with_consumers`.
// Returns a process exit code.
int run_routes(const std::string& project, int max_files, bool as_json, bool with_consumers);

}  // namespace korvane::cli
