/*
 * Finds out which languages a project uses and which of its files git reports as changed. Type
 * detection looks for marker files in the root and, only when there is no TypeScript marker,
 * searches for JavaScript files, first with rg and then with its own directory walk. The list of
 * changed files joins several git diffs, turns each path from one relative to the repository into
 * one relative to the project, and drops those outside it.
 */
#include "check/project_detect.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>

#include "check/text_lines.h"
#include "git/git_backend.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/regex.h"

namespace korvane::check {

namespace {

constexpr double kListingTimeoutSeconds = 5.0;
constexpr size_t kListingLinesLooked = 100;

bool exists(const std::string& root, const char* name) { return file_status(join_path(root, name)).has_value(); }

// The whole name must match: "tsconfig.base.json" counts, "tsconfig.json.bak" does not. A
// directory that cannot be opened counts as having none.
bool has_tsconfig(const std::string& root) {
  static const Regex kTsconfig(R"(tsconfig.*\.json)");
  DIR* dir = ::opendir(root.c_str());
  if (!dir) return false;
  bool found = false;
  while (dirent* entry = ::readdir(dir)) {
    if (kTsconfig.fullmatch(entry->d_name)) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// False means "not found this way", not "no JavaScript": a time-out, a missing rg, a failing exit
// and a list without a match all lead the caller on to walked_javascript.
bool listed_javascript(const std::string& root, ProcessRunner& runner) {
  static const Regex kJs(R"(\.(mjs|cjs|js|jsx)$)");
  ProcessRequest request;
  request.argv = {"rg", "--files", "-g", "!node_modules/**", "-g", "!dist/**", "-g", "!build/**"};
  request.cwd = root;
  request.timeout_seconds = kListingTimeoutSeconds;
  ProcessResult result = runner.run(request);
  if (!result.ok() || result.exit_code != 0) return false;
  std::vector<std::string_view> lines = split_lines(result.stdout_text);
  // Only the first 100 listed names are tested; a JavaScript file further down is left for the
  // walk to find.
  if (lines.size() > kListingLinesLooked) lines.resize(kListingLinesLooked);
  return std::any_of(lines.begin(), lines.end(), [](std::string_view line) { return kJs.contains(line); });
}

std::string lower(std::string text) {
  // std::tolower is undefined for negative values, which a plain char can hold for non-ASCII
  // bytes, hence the cast.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Unlike the rg listing, this ignores letter case, so "App.JS" counts, and it does not heed ignore
// files.
bool walked_javascript(const std::string& root) {
  static const char* kPruned[] = {"dist", "venv", "build", "__pycache__", "node_modules", ".git", ".venv"};
  bool found = false;
  walk_directory_tree(root, [&](WalkDirectory& dir) {
    // The walk cannot be stopped from inside, so after a hit each further directory is left at
    // once and its subdirectories are cleared.
    if (found) {
      dir.subdirs.clear();
      return;
    }
    // Removing a name from `subdirs` keeps the walk from entering it, which spares it large
    // dependency and build trees.
    std::erase_if(dir.subdirs, [](const std::string& name) {
      return std::find(std::begin(kPruned), std::end(kPruned), name) != std::end(kPruned);
    });
    for (const std::string& file : dir.files) {
      std::string name = lower(file);
      for (const char* suffix : {".js", ".cjs", ".jsx", ".mjs"}) found = found || name.ends_with(suffix);
    }
  });
  return found;
}

}  // namespace

std::vector<std::string> detect_project_types(const std::string& project_root, ProcessRunner* runner) {
  ProcessRunner& run = runner ? *runner : default_process_runner();
  std::vector<std::string> types;
  bool typescript = has_tsconfig(project_root);
  if (typescript) types.push_back("typescript");
  if (exists(project_root, "Cargo.toml")) types.push_back("rust");
  for (const char* marker : {"pyproject.toml", "setup.py", "setup.cfg", "requirements.txt"}) {
    if (exists(project_root, marker)) {
      types.push_back("python");
      // One marker is enough; going on would add "python" once for each marker present.
      break;
    }
  }
  if (exists(project_root, "go.mod")) types.push_back("go");
  // The order of the tests matters for cost: a TypeScript project starts no search, and the walk
  // runs only after the listing found nothing.
  if (!typescript && (listed_javascript(project_root, run) || walked_javascript(project_root))) {
    types.push_back("javascript");
  }
  std::sort(types.begin(), types.end());
  return types;
}

std::optional<std::string> project_relative_git_path(const std::string& top_level, const std::string& project_root,
                                                     const std::string& git_path) {
  std::string absolute = resolve_path(join_path(top_level, git_path));
  // The added "/" keeps a sibling with the same beginning out: "/repo/web2/a.ts" is not inside
  // "/repo/web", while "/repo/web/src/a.ts" gives "src/a.ts".
  if (!absolute.starts_with(project_root + "/")) return std::nullopt;
  return absolute.substr(project_root.size() + 1);
}

std::vector<std::string> get_modified_files(const std::string& project_root,
                                            const std::optional<std::string>& since_commit, ProcessRunner* runner) {
  GitBackend git(project_root, runner);
  std::optional<std::string> top = git.show_toplevel();
  if (!top) return {};
  std::vector<std::string> paths = git.diff_cached_name_only();
  for (std::string& path : git.diff_name_only()) paths.push_back(std::move(path));
  if (since_commit) {
    for (std::string& path : git.diff_name_only(*since_commit)) paths.push_back(std::move(path));
  }
  // Both roots are resolved before the comparison, since project_relative_git_path compares text
  // and a root reached through a link would match nothing.
  std::string root = resolve_path(project_root);
  std::string top_resolved = resolve_path(*top);
  std::vector<std::string> out;
  for (const std::string& path : paths) {
    if (std::optional<std::string> relative = project_relative_git_path(top_resolved, root, path)) {
      out.push_back(std::move(*relative));
    }
  }
  // A file with both staged and unstaged changes is listed twice, and std::unique removes only
  // neighbours, so the sort must come first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace korvane::check
