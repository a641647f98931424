// The developer command `build-binary`.
#pragma once

#include <string>
#include <string_view>

namespace korvane::cli {

// The tool build-binary drives (and `doctor` looks for).
inline constexpr std::string_view BUILD_BINARY_TOOL = "cmake";

// Rebuilds korvane from the source tree it was built from as one statically linked executable called `name`
// inside `output` (resolved against the current directory and created), with its work files in a hidden folder
// there. The build's own output is shown as it runs; there is no time limit. Returns 0 after "binary ready: PATH",
// the build's exit code after "[korvane] build failed with exit code N", or 1 when the source tree is gone.
int run_build_binary(const std::string& output, const std::string& name);

}  // namespace korvane::cli
