// Environment commands: doctor, lsp doctor, lsp setup.
// Each returns a process exit code and reports its own failures on standard error.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace korvane::cli {

// `doctor`: checks the tool's prerequisites, and the language servers too with `show_lsp`.
int run_doctor(const std::string& project, bool show_lsp);

// `lsp doctor`: the language servers found for the project's languages.
int run_lsp_doctor(const std::string& project, bool as_json);

// `lsp setup`: install commands for the missing servers of `languages` (absent: detected languages).
int run_lsp_setup(const std::string& project, const std::optional<std::vector<std::string>>& languages, bool dry_run);

}  // namespace korvane::cli
