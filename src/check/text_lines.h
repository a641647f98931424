// Line splitting and trimming for tool output.
#pragma once

#include <string_view>
#include <vector>

namespace korvane::check {

// `text` without white space at either end.
std::string_view trim(std::string_view text);

// The pieces of `text` between line feeds; a final line feed ends the last line rather than starting an empty one.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace korvane::check
