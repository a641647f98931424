// How commands resolve --project, get a scanned engine for it, and turn user-given file paths and directory
// prefixes into project-relative paths. Failures throw UserError carrying the message users see.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {
class KorvaneEngine;
}  // namespace korvane

namespace korvane::cli {

// An error whose message is shown to the user as it is.
class UserError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The project root: "~" expanded, absolute, links resolved. Throws "project path is empty" for an empty or
// all-blank value and "project path is not a directory: <path>".
// Warns on standard error (every call) when the root is the user's home directory.
std::string resolve_project(std::string_view project);

// A scanned engine for the project `project` names, resolved as above, from the session cache (session/session.h).
// Throws what project resolution or the scan throws.
std::shared_ptr<KorvaneEngine> scan_engine(std::string_view project, int64_t max_files, bool incremental = false);

// `value` as a "/"-separated path relative to `project_root` (an already resolved root). Checks, in order: empty
// after trimming, a leading "-", outside the root (links resolved), missing (only with must_exist), the root itself.
std::string normalize_project_relative_path(const std::string& project_root, std::string_view value,
                                            bool must_exist = false);
std::vector<std::string> normalize_project_relative_paths(const std::string& project_root,
                                                          const std::vector<std::string>& values,
                                                          bool must_exist = false);

// A directory prefix: trailing "/" removed, then normalised as above.
std::string normalize_path_prefix(const std::string& project_root, std::string_view prefix);

// True when `file_path` is `prefix` or lies below it ("src/api" matches "src/api/x.ts", not "src/apis/x.ts").
bool path_matches_prefix(std::string_view file_path, std::string_view prefix);

}  // namespace korvane::cli
