// Which files of a project a scan looks at: the source listing with its file limit, the size rule, the
// modification-time tolerance and the supporting (non-source) files the overview shows.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ignore/gitignore.h"
#include "util/process.h"

namespace korvane {

inline constexpr int64_t DEFAULT_MAX_FILE_BYTES = 524288;
inline constexpr double LISTER_TIMEOUT_SECONDS = 30.0;

// Directory names the fall-back walk never enters (used only when ripgrep cannot run).
inline constexpr std::array<std::string_view, 14> FALLBACK_SKIP_DIRS = {
    "dist",  "venv",  "build", "target", "__pycache__", "node_modules", ".git",
    ".next", ".nuxt", ".venv", ".cache", ".mypy_cache", ".ruff_cache",  ".pytest_cache"};

inline constexpr std::array<std::string_view, 26> SUPPORTING_FILE_NAMES = {"Makefile",
                                                                           "Dockerfile",
                                                                           "go.mod",
                                                                           "tox.ini",
                                                                           "SKILL.md",
                                                                           "AGENTS.md",
                                                                           "CLAUDE.md",
                                                                           "README.md",
                                                                           "Cargo.toml",
                                                                           "pytest.ini",
                                                                           "compose.yml",
                                                                           "CHANGELOG.md",
                                                                           "package.json",
                                                                           "tsconfig.json",
                                                                           "pyproject.toml",
                                                                           "vite.config.js",
                                                                           "vite.config.ts",
                                                                           "CONTRIBUTING.md",
                                                                           "eslint.config.js",
                                                                           "requirements.txt",
                                                                           "vitest.config.js",
                                                                           "vitest.config.ts",
                                                                           "eslint.config.mjs",
                                                                           "tsconfig.app.json",
                                                                           "docker-compose.yml",
                                                                           "tsconfig.node.json"};

inline constexpr std::array<std::string_view, 5> SENSITIVE_SUPPORTING_FILE_NAMES = {
    ".env", ".env.test", ".env.local", ".env.production", ".env.development"};

// The listing and the counters it sets (the engine copies them into its ScanStats).
struct SourceListing {
  std::vector<std::string> files;     // project-relative, ascending by code point; the processing order
  int64_t listed_source_files = 0;    // candidates before the ignore rules
  int64_t filtered_path_files = 0;    // candidates the ignore rules dropped
  int64_t truncated_files = 0;        // kept files beyond max_files
  int64_t selected_source_files = 0;  // files.size()
  // False when the project could not be listed at all: the lister could not run and the walk that stands in for
  // it could not open the root. An empty listing is then no evidence of an empty project.
  bool complete = true;
};

// Lists the project's source files (extension in EXT_TO_LANG). Candidates come from
//   rg --files --hidden -g !**/*.min.js -g **/*<ext> ...   (every extension, ascending; 30 s limit)
// run through `runner` in `project_root`; its output is used whatever its exit status. A lister that cannot
// start, times out, is ended by a signal or fails without printing anything could not run: a walk of the tree
// replaces it (FALLBACK_SKIP_DIRS not entered, links to directories not followed). Candidates the matcher ignores are
// dropped; the first `max_files` of the rest are returned. A `max_files` below 1 selects nothing. Never throws for
// file-system problems.
SourceListing list_source_files(const std::string& project_root, int64_t max_files, const GitignoreParser& gitignore,
                                ProcessRunner& runner);

// The lister's argument vector for source files (exposed for tests and diagnostics).
std::vector<std::string> source_lister_argv();

// KORVANE_MAX_FILE_BYTES as a whole decimal number (surrounding blanks allowed, "_" between digits accepted);
// DEFAULT_MAX_FILE_BYTES when unset or unparsable; values below 1 become 1.
int64_t max_file_bytes_from_env();

// True when KORVANE_SCAN_LARGE_FILES is exactly "1" (read at every call): the size rule is off.
bool large_files_allowed();

// The size rule: false when large_files_allowed(); otherwise true when the file (links followed) is larger than
// `max_file_bytes` or its size cannot be read.
bool should_skip_large_file(const std::string& path, int64_t max_file_bytes);

// True when two modification times (seconds) differ by at most `tolerance`.
bool mtime_matches(double a, double b, double tolerance = 0.001);

struct SupportingFile {
  std::string file;  // project-relative
  std::string role;
  std::string reason;
};

// The project's notable non-source files (agent context, readmes, manifests, configs, scripts, docs), best
// first (role priority, then path), at most `limit` (none when `limit` < 1). Candidates come from
// `rg --files --hidden -g !**/*.min.js` (or a walk of the whole tree when it cannot run) plus the agent and readme
// files of the root; ignored, secret-looking (.env*, *.pem, *.key, *.p12, *.pfx) and unclassified files are left
// out.
std::vector<SupportingFile> supporting_files(const std::string& project_root, const GitignoreParser& gitignore,
                                             ProcessRunner& runner, int limit = 8);
// The same, asking `gitignore` for the matcher only when it is first needed: after ripgrep's listing, or for the
// walk that stands in for it. A matcher that another thread builds meanwhile is then shared, not built again.
std::vector<SupportingFile> supporting_files(const std::string& project_root,
                                             const std::function<const GitignoreParser&()>& gitignore,
                                             ProcessRunner& runner, int limit);

}  // namespace korvane
