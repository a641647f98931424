// Every git fact the program uses (current commit, top level, changed, deleted and staged files, status lines,
// files touched in recent history, files grouped by commit) comes through GitBackend.
//
// Git is evidence, never a requirement: outside a repository, without a `git` executable, on a non-zero exit
// status or a time-out, an operation returns its empty result (an empty list or nullopt) and never throws. All
// operations are read-only queries. Paths come back exactly as git prints them: `git diff`, `git status` and
// `git log` print paths relative to the repository's top level, `git ls-files` relative to the project root;
// callers convert them when they need project-relative paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/process.h"

namespace korvane {

inline constexpr double GIT_QUICK_TIMEOUT_SECONDS = 5.0;  // rev-parse
inline constexpr double GIT_TIMEOUT_SECONDS = 10.0;       // diff, ls-files, status
inline constexpr double GIT_LOG_TIMEOUT_SECONDS = 30.0;   // log over the history window

// Runs the `git` command in a child process (argument vectors, no shell) in the project root. Stateless: every
// operation takes the project root first, so one instance serves any number of projects.
class SubprocessBackend {
 public:
  // `runner` must outlive the backend; null means default_process_runner().
  explicit SubprocessBackend(ProcessRunner* runner = nullptr);

  std::optional<std::string> rev_parse_head(const std::string& root) const;
  std::optional<std::string> show_toplevel(const std::string& root) const;
  std::vector<std::string> changed_files(const std::string& root) const;
  std::vector<std::string> deleted_files(const std::string& root) const;
  std::vector<std::string> diff_name_only(const std::string& root, std::optional<std::string_view> since) const;
  std::vector<std::string> diff_cached_name_only(const std::string& root) const;
  std::vector<std::string> status_porcelain(const std::string& root) const;
  std::vector<std::string> diff_name_only_since(const std::string& root, int days) const;
  std::vector<std::vector<std::string>> log_commits_grouped(const std::string& root, int since_days) const;

 private:
  // The child's standard output when it ran and exited with status 0; nullopt otherwise.
  std::optional<std::string> run_git(const std::string& root, std::vector<std::string> args, double timeout) const;
  std::vector<std::string> lines_of(const std::string& root, std::vector<std::string> args, double timeout) const;

  ProcessRunner* runner_;
};

// The git facts of one project. Cheap to construct; callers make a fresh one per use and nothing is cached
// between operations. Only the command path exists in this build, so the choice of path is fixed.
class GitBackend {
 public:
  // `runner` must outlive the backend; null means default_process_runner().
  explicit GitBackend(std::string project_root, ProcessRunner* runner = nullptr);

  const std::string& project_root() const { return project_root_; }

  // `git rev-parse HEAD`, trimmed; nullopt without a commit or a repository.
  std::optional<std::string> rev_parse_head() const;
  // `git rev-parse --show-toplevel`, trimmed: the repository's absolute top directory; nullopt means "not a git
  // repository".
  std::optional<std::string> show_toplevel() const;
  // `git diff --name-only HEAD` followed by `git ls-files --others --exclude-standard` (untracked, not ignored);
  // each command counts only when it succeeds (in a repository without commits only the untracked files come
  // back). Not de-duplicated; diff paths are top-level-relative, untracked paths root-relative.
  std::vector<std::string> changed_files() const;
  // `git diff --name-only --diff-filter=D HEAD`.
  std::vector<std::string> deleted_files() const;
  // `git diff --name-only` (unstaged changes), or with `since`: `git diff --name-only <since> HEAD`. A `since`
  // that begins with "-" would be read as an option: it gives an empty list and starts no child.
  std::vector<std::string> diff_name_only(std::optional<std::string_view> since = std::nullopt) const;
  // `git diff --cached --name-only` (staged changes).
  std::vector<std::string> diff_cached_name_only() const;
  // `git status --porcelain`, one line per path. The whole output is trimmed before splitting, so when the first
  // line's index column is blank it arrives without its leading blank ("M file"); later lines keep both columns.
  // Rename lines carry "old -> new"; quoted paths are passed on as git prints them.
  std::vector<std::string> status_porcelain() const;
  // `git diff --name-only HEAD@{<days>.days ago} HEAD -- .`: paths under the project root changed between the
  // commit HEAD pointed to `days` days ago (from the reflog) and HEAD, top-level-relative.
  std::vector<std::string> diff_name_only_since(int days = 30) const;
  // `git log --name-only --pretty=format: --since=<days>.days.ago -- .`: one group of paths per commit that
  // touched the project directory, newest first; commits that list no path (merges) give no group.
  std::vector<std::vector<std::string>> log_commits_grouped(int since_days = 30) const;

 private:
  std::string project_root_;
  SubprocessBackend backend_;
};

// The output rule shared by the list operations: trim white space at both ends of the whole text, split it into
// lines and drop empty lines. Exposed for tests.
std::vector<std::string> git_output_lines(std::string_view output);

// The grouping of `git log --name-only --pretty=format:` output: split at line feeds, trim each line, a non-empty
// line joins the current group, an empty line closes a non-empty group. Exposed for tests.
std::vector<std::vector<std::string>> group_log_output(std::string_view output);

}  // namespace korvane
