// KorvaneChecker runs a project's diagnostic tools (and, on request, its language servers), pins each issue to the
// symbol that encloses it, and builds the check report: a status, one entry per tool run, a summary and the issues
// grouped by file. The report is a JSON document whose keys and order are what `check` and `verify` print.
//
// The status never reads "passed" unless every run that was attempted ran to its end: a time-out, a start failure,
// a crash or a non-zero exit without readable issues is a failed run, and when every tool was skipped the status is
// "unknown".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "check/diagnostics.h"
#include "model/records.h"
#include "util/json.h"
#include "util/process.h"

namespace korvane::check {

// One symbol as the attribution needs it.
struct SymbolSpan {
  std::string name;
  std::string file;  // project-relative
  int line = 0;
  int end_line = 0;  // 0: unknown, counts as `line`
};

// The graph's symbols in the graph's order.
std::vector<SymbolSpan> symbol_spans(const RepoGraph& graph);

// Language-server diagnostics for `files`, one run per server, already in the checker's run form.
using LspRunsSource =
    std::function<std::vector<DiagnosticResult>(const std::vector<std::string>& files, double timeout, int max_files)>;

struct CheckOptions {
  std::vector<std::string> types;  // empty: detect the project types
  bool resolve_symbols = true;
  const std::vector<SymbolSpan>* symbols = nullptr;  // null or empty: no attribution
  std::optional<std::string> since_commit;
  // The files to check. Absent or empty: with `since_commit`, git's changed files; else the whole project.
  std::optional<std::vector<std::string>> modified_files;
  bool with_lsp = false;
  double lsp_timeout = 8.0;
  int lsp_max_files = 20;
};

class KorvaneChecker {
 public:
  // `project_root` is made absolute with links resolved; `max_items` is each tool's limit on errors and on
  // warnings. `runner` (default_process_runner() when null) runs git, rg and the tools. `lsp` provides the
  // language-server runs; without one, a check asked for them adds none.
  KorvaneChecker(std::string_view project_root, int max_items = 100, ProcessRunner* runner = nullptr,
                 LspRunsSource lsp = nullptr);

  // The check report. Throws std::runtime_error only when a tool printed JSON of a shape it never prints.
  Json check(const CheckOptions& options);

  // For tests: each tool's time limit.
  void set_tool_time_limit(double seconds) { tool_time_limit_ = seconds; }

 private:
  std::vector<DiagnosticResult> lsp_runs(const std::optional<std::vector<std::string>>& files,
                                         const CheckOptions& options) const;

  std::string root_;
  int max_items_;
  ProcessRunner* runner_;
  LspRunsSource lsp_;
  double tool_time_limit_;
};

// Sets `symbol` and `symbol_confidence` of every issue of `runs` (errors before warnings) from the symbols of its
// file: a symbol holds an issue when its line <= the line <= max(its end line, its line + 50); the first
// symbol starting on the line wins ("exact"), else the innermost symbol whose own lines (line to end line)
// hold it, else the first that holds it within the 50-line window ("line"). The window serves symbols whose end is
// unknown; it must not hand an issue in one function to the short function above it. Files are matched with
// one leading "./" removed; an absolute file inside `project_root` (eslint and pyright print those) is matched by
// its project-relative form.
void resolve_symbols(std::vector<DiagnosticResult>& runs, const std::vector<SymbolSpan>& symbols,
                     const std::string& project_root);

// "passed", "warning", "failed" or "unknown", with the message for "unknown" (empty otherwise).
std::pair<std::string, std::string> check_status(const std::vector<DiagnosticResult>& runs);

// The report for finished runs. `files` is the file list in force (absent: none).
Json build_check_report(const std::string& project_root, const std::vector<std::string>& types,
                        const std::optional<std::vector<std::string>>& files,
                        const std::vector<DiagnosticResult>& runs);

// The short report for a directory with no project type.
Json unknown_project_report(const std::string& project_root, const std::optional<std::vector<std::string>>& files);

// The current time in UTC as ISO 8601 with microseconds (left out when 0) and "+00:00".
std::string utc_timestamp_now();

}  // namespace korvane::check
