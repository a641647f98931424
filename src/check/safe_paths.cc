/*
 * Turns a path from outside into one canonical project-relative spelling, or refuses it. The
 * ModifiedFileSet constructor and should_check_file both go through normalize_safe_path, so
 * "./a.cc" in the list and an absolute path to the same file in a query meet as equal strings.
 * Membership is then a binary search over the sorted list built once by the constructor.
 */
#include "check/safe_paths.h"

#include <algorithm>

#include "util/paths.h"

namespace korvane::check {

namespace {

// The explicit length 11 keeps the final NUL in the view; a plain literal would end before it.
constexpr std::string_view kUnsafeCharacters{";&|`$()<>\\\0", 11};

// An empty text counts as blank too, which is what makes path.front() valid in
// normalize_safe_path.
bool is_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

bool has_parent_component(std::string_view relative) {
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    if (relative.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::optional<std::string> normalize_safe_path(const std::string& project_root, std::string_view path) {
  if (is_blank(path) || path.front() == '-') return std::nullopt;
  if (path.find_first_of(kUnsafeCharacters) != std::string_view::npos) return std::nullopt;
  std::string expanded = expand_user(path);
  std::string absolute = expanded.starts_with('/') ? expanded : project_root + "/" + expanded;
  std::string resolved = resolve_path(absolute);
  // The added slash keeps a sibling out: "/work/app2" does not lie inside "/work/app". For the
  // root "/" this prefix becomes "//", so the next line lets other paths through.
  if (resolved == project_root || !resolved.starts_with(project_root + "/")) {
    if (project_root != "/" || resolved == "/") return std::nullopt;
  }
  std::string relative = project_root == "/" ? resolved.substr(1) : resolved.substr(project_root.size() + 1);
  if (relative.empty() || relative == "." || has_parent_component(relative)) return std::nullopt;
  return relative;
}

ModifiedFileSet::ModifiedFileSet(std::string project_root, const std::optional<std::vector<std::string>>& files)
    : root_(std::move(project_root)) {
  if (!files || files->empty()) return;
  // Set before filtering, so a list with no safe entry still narrows the check.
  narrowed_ = true;
  for (const std::string& file : *files) {
    if (std::optional<std::string> safe = normalize_safe_path(root_, file)) files_.push_back(std::move(*safe));
  }
  std::sort(files_.begin(), files_.end());
  files_.erase(std::unique(files_.begin(), files_.end()), files_.end());
}

bool ModifiedFileSet::should_check_file(std::string_view path) const {
  std::optional<std::string> safe = normalize_safe_path(root_, path);
  if (!safe) return false;
  return !narrowed_ || std::binary_search(files_.begin(), files_.end(), *safe);
}

std::vector<std::string> ModifiedFileSet::safe_modified_files(const std::vector<std::string_view>& suffixes) const {
  std::vector<std::string> out;
  for (const std::string& file : files_) {
    if (std::any_of(suffixes.begin(), suffixes.end(), [&](std::string_view s) { return file.ends_with(s); })) {
      out.push_back(file);
    }
  }
  return out;
}

}  // namespace korvane::check
