// Post-edit evidence commands: verify, check, orphan.
// Each returns a process exit code and reports its own failures on standard error. An absent `types`
// means "detect the project types"; an empty one is an explicit empty choice.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace korvane::cli {

// `verify`: folds git changes, risks, diagnostics and (with `with_diff`) the graph difference into
// one status; `quick` skips the compilers and language servers.
int run_verify(const std::string& project, bool as_json, const std::optional<std::vector<std::string>>& types,
               int max_issues, bool resolve_symbols, bool with_lsp, double lsp_timeout, int lsp_max_files,
               bool with_diff, bool quick, bool incremental);

// `check`: runs the project's compilers and linters. `modified_files` is absent when never given.
int run_check(const std::string& project, const std::optional<std::vector<std::string>>& types, int max_issues,
              const std::optional<std::string>& since_commit,
              const std::optional<std::vector<std::string>>& modified_files, bool resolve_symbols, bool with_lsp,
              double lsp_timeout, int lsp_max_files);

// `orphan`: symbols nothing refers to, with at least `min_confidence` (0-100).
int run_orphan(const std::string& project, int max_files, bool as_json, int limit, int min_confidence);

}  // namespace korvane::cli
