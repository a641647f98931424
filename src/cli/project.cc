/*
 * Turns what the user typed for a project or a path into resolved, checked forms. Project roots
 * are resolved first, and path functions then compare against that root as plain text, which works
 * only if the root is already resolved. Bad input leaves as a UserError.
 */
#include "cli/project.h"

#include <cstdio>

#include "session/session.h"
#include "util/fs.h"
#include "util/paths.h"

namespace korvane::cli {
namespace {

// Returns a view into the caller's text, so that text must outlive the result. All-blank input
// gives an empty view.
std::string_view trim(std::string_view text) {
  const char* blanks = " \t\n\r\f\v";
  size_t begin = text.find_first_not_of(blanks);
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(blanks);
  return text.substr(begin, end - begin + 1);
}

bool exists(const std::string& path) { return file_status(path, /*follow_symlinks=*/false).has_value(); }

}  // namespace

std::string resolve_project(std::string_view project) {
  // An unset shell variable gives an empty value; resolving that to the current folder could scan a whole disk.
  if (trim(project).empty()) throw UserError("project path is empty");
  std::string root = resolve_path(expand_user(project));
  if (!is_directory(root)) throw UserError("project path is not a directory: " + root);
  if (root == resolve_path(home_directory())) {
    std::fprintf(stderr,
                 "[korvane] warning: project root is your home directory: %s. Run from the intended project "
                 "directory or pass --project explicitly.\n",
                 root.c_str());
  }
  return root;
}

std::shared_ptr<KorvaneEngine> scan_engine(std::string_view project, int64_t max_files, bool incremental) {
  return scanned_engine(resolve_project(project), max_files, incremental);
}

// Compares after resolving, so ".." and links count by where they lead: with root "/w/app",
// "src/../lib/a.ts" becomes "lib/a.ts", while "../x" is refused.
std::string normalize_project_relative_path(const std::string& project_root, std::string_view value,
                                            bool must_exist) {
  const std::string quoted(value);
  std::string_view trimmed = trim(value);
  if (trimmed.empty()) throw UserError("path is empty");
  if (trimmed.front() == '-') throw UserError("unsafe path starts with '-': " + quoted);
  std::string expanded = expand_user(trimmed);
  // Relative values are joined to the project root, not to the current directory.
  std::string resolved = resolve_path(expanded.front() == '/' ? expanded : project_root + "/" + expanded);
  std::string relative;
  if (resolved == project_root) {
    relative = "";
  } else if (project_root == "/" && resolved.size() > 1) {
    // Root "/" needs its own case: the general test expects a "/" right after the root's text, but
    // in "/etc" that place holds "e".
    relative = resolved.substr(1);
  } else if (resolved.size() > project_root.size() && resolved.compare(0, project_root.size(), project_root) == 0 &&
             resolved[project_root.size()] == '/') {
    // The "/" test above keeps a sibling out: "/w/app2/x" begins with "/w/app" but is not inside
    // it.
    relative = resolved.substr(project_root.size() + 1);
  } else {
    throw UserError("path is outside project: " + quoted);
  }
  if (must_exist && !exists(resolved)) throw UserError("path does not exist: " + quoted);
  if (relative.empty() || relative == ".") {
    throw UserError("path must reference a project file or subdirectory: " + quoted);
  }
  return relative;
}

// Keeps order and duplicates; the first bad value throws, so there is no partial result.
std::vector<std::string> normalize_project_relative_paths(const std::string& project_root,
                                                          const std::vector<std::string>& values, bool must_exist) {
  std::vector<std::string> out;
  out.reserve(values.size());
  for (const std::string& value : values) out.push_back(normalize_project_relative_path(project_root, value, must_exist));
  return out;
}

std::string normalize_path_prefix(const std::string& project_root, std::string_view prefix) {
  while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  // A prefix of only slashes is empty by now and fails with "path is empty".
  return normalize_project_relative_path(project_root, prefix, false);
}

// An empty prefix is no wildcard: it does not match "src/a.ts", whose first character is not "/".
bool path_matches_prefix(std::string_view file_path, std::string_view prefix) {
  while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  if (file_path == prefix) return true;
  return file_path.size() > prefix.size() && file_path.substr(0, prefix.size()) == prefix &&
         file_path[prefix.size()] == '/';
}

}  // namespace korvane::cli
