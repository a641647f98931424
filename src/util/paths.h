// Path texts: home directory, "~" expansion and canonical absolute paths.
#pragma once

#include <string>
#include <string_view>

namespace korvane {

// $HOME when set and non-empty, else the password database entry of the current user, else "/".
std::string home_directory();

// A leading "~" (alone or followed by "/") replaced by the home directory; other texts unchanged.
std::string expand_user(std::string_view path);

// Absolute form of `path` (relative to the working directory) with "." and ".." removed and symbolic links
// resolved as far as the path exists; a missing tail stays as written. Never fails; link loops stop resolving.
std::string resolve_path(std::string_view path);

}  // namespace korvane
