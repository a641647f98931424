// The developer command `build-binary`.
#pragma once

#include <string>

namespace korvane::cli {

// Packages korvane into one executable called `name` inside the directory `output`. Returns a
// process exit code.
int run_build_binary(const std::string& output, const std::string& name);

}  // namespace korvane::cli
