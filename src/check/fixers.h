// The automatic fixers: ruff and eslint in fixing mode, the only way this program changes a project's sources. A
// dry run asks both tools what they would change and changes nothing.
#pragma once

#include <string>
#include <vector>

#include "util/process.h"

namespace korvane::check {

inline constexpr double FIXER_TIMEOUT_SECONDS = 60.0;
// Bytes of file arguments given to one eslint run; well inside the system's argument-length limit, which also
// holds the environment.
inline constexpr size_t FIXER_ARGUMENT_BYTES = 128 * 1024;

struct FixOutcome {
  std::vector<std::string> applied;  // "ruff --fix", "eslint --fix"
  std::vector<std::string> skipped;  // "ruff (not installed)", "eslint (error: ...)", ...
  std::vector<std::string> report;   // dry run only: what would be fixed, as lines to print
};

// Runs `ruff check --fix <root>` and eslint --fix on the project's JavaScript and TypeScript files; with `dry_run`,
// `ruff check --diff <root>` and eslint --fix-dry-run instead. `runner` defaults to default_process_runner().
FixOutcome run_fixers(const std::string& project_root, bool dry_run, ProcessRunner* runner = nullptr);

// The project's *.js, *.ts, *.jsx and *.tsx files (project-relative), pattern by pattern, each pattern's files in
// walk order; names and folders that begin with "." and folders named node_modules are left out.
std::vector<std::string> eslint_fix_files(const std::string& project_root);

// `files` split into consecutive batches whose argument bytes (each name plus its terminating NUL) stay within
// `max_bytes`; a single longer name gets a batch of its own.
std::vector<std::vector<std::string>> argument_batches(const std::vector<std::string>& files, size_t max_bytes);

}  // namespace korvane::check
