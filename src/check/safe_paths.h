// Which files a check covers. Every entry of a modified-file list, and every file a whole-project tool names in its
// output, passes normalize_safe_path: only plain project-relative paths survive, so nothing a user or a tool
// prints can reach a command line as an option, a shell character or a path outside the project.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::check {

// The project-relative form ("/"-separated) of `path`, or nullopt when it is empty or blank, begins with "-", holds
// any of ; & | ` $ ( ) < > \ or NUL, does not lie inside `project_root` (an absolute, resolved root) once "~" is
// expanded and links are resolved, is the root itself, or has a ".." component.
std::optional<std::string> normalize_safe_path(const std::string& project_root, std::string_view path);

// The files in force for one check.
class ModifiedFileSet {
 public:
  // `files` absent or empty: the whole project is checked. Otherwise its safe entries form the set; unsafe ones are
  // dropped silently, and a list with no safe entry at all checks no file.
  ModifiedFileSet(std::string project_root, const std::optional<std::vector<std::string>>& files);

  // True when a non-empty list was given, so the check is narrowed to the set (possibly to nothing).
  bool narrowed() const { return narrowed_; }
  const std::string& project_root() const { return root_; }
  // False for a path that is not safe; otherwise true for the whole project, else only for members of the set.
  bool should_check_file(std::string_view path) const;
  // The sorted members whose names end with one of `suffixes`.
  std::vector<std::string> safe_modified_files(const std::vector<std::string_view>& suffixes) const;

 private:
  std::string root_;
  bool narrowed_ = false;
  std::vector<std::string> files_;  // sorted, unique
};

}  // namespace korvane::check
