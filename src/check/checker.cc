/*
 * Turns finished tool runs into the JSON check report. A check first settles the file list, then
 * the project types, runs the tools, appends any language-server runs, and pins issues to symbols
 * before the report is built. That order matters: attribution edits the runs in place and the
 * report copies issue fields, so a symbol set later would not show. Status, totals and the
 * per-file grouping are each computed from the same run list, which the report step only reads.
 */
#include "check/checker.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <unordered_map>

#include "check/project_detect.h"
#include "check/runner.h"
#include "util/paths.h"

namespace korvane::check {

namespace {

constexpr int kAttributionWindow = 50;
constexpr size_t kReportFiles = 20;
constexpr size_t kRunExcerptLines = 10;
constexpr size_t kRunErrors = 20;

// An absent text becomes JSON null rather than a left-out key, so issue entries always carry the
// same keys for a given layout.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// An issue as a run entry lists it (with its file) or as "errors_by_file" lists it (under its file, with its tool
// and severity).
Json issue_entry(const DiagnosticIssue& issue, bool under_file) {
  Json entry = Json::object();
  if (under_file) {
    entry["tool"] = issue.tool;
  } else {
    entry["file"] = issue.file;
  }
  entry["line"] = issue.line;
  entry["col"] = issue.col;
  if (under_file) entry["severity"] = issue.severity;
  entry["code"] = issue.code;
  entry["message"] = issue.message;
  entry["symbol"] = optional_text(issue.symbol);
  entry["symbol_confidence"] = issue.symbol_confidence;
  entry["callers"] = issue.callers;
  entry["suggested_fix"] = optional_text(issue.suggested_fix);
  return entry;
}

Json run_entry(const DiagnosticResult& run) {
  Json entry = Json{{"tool", run.tool},
                    {"command", run.command},
                    {"exit_code", run.exit_code},
                    {"duration_ms", run.duration_ms},
                    {"skipped", run.skipped},
                    {"error_count", run.errors.size()},
                    {"warning_count", run.warnings.size()},
                    {"truncated", run.truncated}};
  // The two reason keys are present only when they have text, so a reader must test for them.
  if (!run.skip_reason.empty()) entry["skip_reason"] = run.skip_reason;
  std::string failure = tool_failure_reason(run);
  if (!failure.empty()) entry["tool_failure_reason"] = failure;
  // A skipped run has no "raw_excerpt" or "errors" key at all, not empty arrays.
  if (run.skipped) return entry;
  Json excerpt = Json::array();
  for (size_t i = 0; i < run.raw_excerpt.size() && i < kRunExcerptLines; ++i) excerpt.push_back(run.raw_excerpt[i]);
  entry["raw_excerpt"] = std::move(excerpt);
  Json errors = Json::array();
  // The list is cut but "error_count" above is not: a run holding 35 errors reports 35 and lists
  // the first 20. Warnings are only counted here; their text appears under "errors_by_file".
  for (size_t i = 0; i < run.errors.size() && i < kRunErrors; ++i) errors.push_back(issue_entry(run.errors[i], false));
  entry["errors"] = std::move(errors);
  return entry;
}

// "errors_by_file": every issue under its file in run order, then the files with the most entries first.
std::pair<Json, size_t> issues_by_file(const std::vector<DiagnosticResult>& runs) {
  std::vector<std::pair<std::string, Json>> files;
  // Holds indexes into `files`, not pointers, because appending to `files` can move its elements.
  std::unordered_map<std::string, size_t> position;
  auto add = [&](const DiagnosticIssue& issue) {
    std::string key = issue.file.empty() ? "unknown" : issue.file;
    // `files.size()` is read before the append, so a new key gets the index of the slot created on
    // the next line; a known key keeps its old index.
    auto [it, added] = position.try_emplace(key, files.size());
    if (added) files.emplace_back(key, Json::array());
    files[it->second].second.push_back(issue_entry(issue, true));
  };
  for (const DiagnosticResult& run : runs) {
    for (const DiagnosticIssue& issue : run.errors) add(issue);
    for (const DiagnosticIssue& issue : run.warnings) add(issue);
  }
  // Counted before the cut to kReportFiles, so 27 files give a count of 27 with 20 listed. Files
  // that hold nothing but warnings are counted too.
  size_t count = files.size();
  // The sort must be stable so that files with equally many entries stay in the order they were
  // first reported. It also makes the indexes in `position` stale, so no issue may be added after
  // it.
  std::stable_sort(files.begin(), files.end(),
                   [](const auto& a, const auto& b) { return a.second.size() > b.second.size(); });
  Json out = Json::object();
  for (size_t i = 0; i < files.size() && i < kReportFiles; ++i) out[files[i].first] = std::move(files[i].second);
  return {std::move(out), count};
}

// An absent list gives "enabled" false; a list that is present but empty gives "enabled" true with
// no files.
Json incremental_entry(const std::optional<std::vector<std::string>>& files, bool with_count) {
  Json entry = Json{{"enabled", files.has_value()}, {"files_checked", files ? *files : std::vector<std::string>{}}};
  if (with_count) entry["files_count"] = files ? files->size() : 0;
  return entry;
}

// Leaves the exit code at 0 and sets `skipped`, so the placeholder counts among the skipped tools
// and never as a failure.
DiagnosticResult skipped_lsp_run(std::string reason) {
  DiagnosticResult run;
  run.tool = "lsp";
  run.command = "korvane lsp diagnostics";
  run.skipped = true;
  run.skip_reason = std::move(reason);
  return run;
}

}  // namespace

std::vector<SymbolSpan> symbol_spans(const RepoGraph& graph) {
  std::vector<SymbolSpan> spans;
  spans.reserve(graph.symbols.size());
  for (const auto& [id, symbol] : graph.symbols)
    spans.push_back({symbol.name, symbol.file, symbol.line, symbol.end_line});
  return spans;
}

void resolve_symbols(std::vector<DiagnosticResult>& runs, const std::vector<SymbolSpan>& symbols,
                     const std::string& project_root) {
  // The trailing slash keeps a sibling such as /work/app2 from matching the root /work/app.
  const std::string root_prefix = project_root + "/";
  // Keys and pointers refer into `symbols`, which therefore must not change while the map is in
  // use.
  std::unordered_map<std::string_view, std::vector<const SymbolSpan*>> by_file;
  for (const SymbolSpan& symbol : symbols) {
    if (!symbol.file.empty()) by_file[symbol.file].push_back(&symbol);
  }
  auto attribute = [&](DiagnosticIssue& issue) {
    // Only this view is shortened for the lookup; `issue.file` keeps the form the tool printed,
    // and the report groups by that.
    std::string_view file = issue.file;
    if (file.starts_with("./")) {
      file.remove_prefix(2);
    } else if (file.starts_with(root_prefix)) {
      file.remove_prefix(root_prefix.size());
    }
    auto it = by_file.find(file);
    if (it == by_file.end()) return;
    const SymbolSpan* line_match = nullptr;
    const SymbolSpan* span_match = nullptr;  // the innermost symbol whose own lines hold the issue
    for (const SymbolSpan* symbol : it->second) {
      int end = symbol->end_line != 0 ? symbol->end_line : symbol->line;
      if (issue.line < symbol->line || issue.line > std::max(end, symbol->line + kAttributionWindow)) continue;
      // Returns at once, so a symbol starting on the issue's line beats an enclosing one seen
      // earlier in the list.
      if (issue.line == symbol->line) {
        issue.symbol = symbol->name;
        issue.symbol_confidence = "exact";
        return;
      }
      if (!line_match) line_match = symbol;
      if (issue.line <= end && (!span_match || symbol->line > span_match->line)) span_match = symbol;
    }
    if (span_match) line_match = span_match;
    if (line_match) {
      issue.symbol = line_match->name;
      issue.symbol_confidence = "line";
    }
  };
  for (DiagnosticResult& run : runs) {
    for (DiagnosticIssue& issue : run.errors) attribute(issue);
    for (DiagnosticIssue& issue : run.warnings) attribute(issue);
  }
}

// The tests run from worst to mildest, so one failed run outweighs warnings elsewhere. Skipped
// runs matter only when nothing ran: one clean run beside a skipped one still gives "passed".
std::pair<std::string, std::string> check_status(const std::vector<DiagnosticResult>& runs) {
  bool errors = false, warnings = false, failed = false, ran = false, skipped = false;
  for (const DiagnosticResult& run : runs) {
    errors = errors || !run.errors.empty();
    warnings = warnings || !run.warnings.empty();
    failed = failed || is_failed_run(run);
    ran = ran || !run.skipped;
    skipped = skipped || run.skipped;
  }
  if (errors || failed) return {"failed", ""};
  if (warnings) return {"warning", ""};
  if (!ran && skipped) return {"unknown", "Project type detected but no diagnostic tools ran"};
  return {"passed", ""};
}

std::string utc_timestamp_now() {
  auto now = std::chrono::system_clock::now();
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  // Whole seconds and the remainder come from one clock reading, so they cannot disagree. For
  // example, 1,500,000 microseconds split into second 1 and fraction 500000, printed as
  // "1970-01-01T00:00:01.500000+00:00".
  std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char base[32];
  std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &utc);
  int64_t fraction = micros % 1'000'000;
  return fraction == 0 ? fmt::format("{}+00:00", base) : fmt::format("{}.{:06d}+00:00", base, fraction);
}

Json build_check_report(const std::string& project_root, const std::vector<std::string>& types,
                        const std::optional<std::vector<std::string>>& files,
                        const std::vector<DiagnosticResult>& runs) {
  auto [status, message] = check_status(runs);
  Json run_entries = Json::array();
  size_t total_errors = 0, total_warnings = 0, tools_run = 0, tools_skipped = 0, tool_failures = 0;
  for (const DiagnosticResult& run : runs) {
    run_entries.push_back(run_entry(run));
    total_errors += run.errors.size();
    total_warnings += run.warnings.size();
    (run.skipped ? tools_skipped : tools_run) += 1;
    // Counted apart from the error totals: a tool that exits 1 with parsed errors adds to both
    // "total_errors" and "tool_failures".
    if (is_failed_run(run)) ++tool_failures;
  }
  auto [by_file, files_with_errors] = issues_by_file(runs);
  Json report = Json::object();
  report["timestamp"] = utc_timestamp_now();
  report["project_root"] = project_root;
  report["status"] = status;
  report["message"] = message;
  report["types"] = types;
  report["incremental"] = incremental_entry(files, true);
  report["runs"] = std::move(run_entries);
  report["summary"] =
      Json{{"total_errors", total_errors}, {"total_warnings", total_warnings}, {"files_with_errors", files_with_errors},
           {"tools_run", tools_run},       {"tools_skipped", tools_skipped},   {"tool_failures", tool_failures}};
  report["errors_by_file"] = std::move(by_file);
  return report;
}

// Differs in shape from the full report: the summary has no tool counts and "incremental" has no
// "files_count".
Json unknown_project_report(const std::string& project_root, const std::optional<std::vector<std::string>>& files) {
  Json report = Json::object();
  report["timestamp"] = utc_timestamp_now();
  report["project_root"] = project_root;
  report["status"] = "unknown";
  report["message"] = "No supported project type detected";
  report["types"] = Json::array();
  report["runs"] = Json::array();
  report["summary"] = Json{{"total_errors", 0}, {"total_warnings", 0}, {"files_with_errors", 0}};
  report["errors_by_file"] = Json::object();
  report["incremental"] = incremental_entry(files, false);
  return report;
}

// The resolved root is what lets resolve_symbols match absolute file names by prefix. `runner` is
// kept as a plain pointer, so a non-null one must outlive the checker.
KorvaneChecker::KorvaneChecker(std::string_view project_root, int max_items, ProcessRunner* runner, LspRunsSource lsp)
    : root_(resolve_path(project_root)),
      max_items_(max_items),
      runner_(runner),
      lsp_(std::move(lsp)),
      tool_time_limit_(DIAGNOSTIC_TOOL_TIMEOUT_SECONDS) {}

std::vector<DiagnosticResult> KorvaneChecker::lsp_runs(const std::optional<std::vector<std::string>>& files,
                                                       const CheckOptions& options) const {
  // Without files the request still leaves a trace, as a skipped run with its reason; without a
  // source it adds nothing.
  if (!files || files->empty()) {
    return {skipped_lsp_run("no explicit files; pass --modified-file or use diagnostics --files")};
  }
  if (!lsp_) return {};
  return lsp_(*files, options.lsp_timeout, options.lsp_max_files);
}

Json KorvaneChecker::check(const CheckOptions& options) {
  std::optional<std::vector<std::string>> files = options.modified_files;
  // An explicit non-empty list wins over `since_commit`, and git is then not asked.
  if ((!files || files->empty()) && options.since_commit) {
    files = get_modified_files(root_, options.since_commit, runner_);
  }
  std::vector<std::string> types = options.types.empty() ? detect_project_types(root_, runner_) : options.types;
  // Leaves before any tool or language server starts.
  if (types.empty()) return unknown_project_report(root_, files);
  DiagnosticRunner runner(root_, max_items_, files, runner_);
  runner.set_time_limit(tool_time_limit_);
  std::vector<DiagnosticResult> runs = runner.run_all(types);
  if (options.with_lsp) {
    // Appended after the tools, so these runs come last in "runs" and their issues follow the
    // tools' issues within a file.
    for (DiagnosticResult& run : lsp_runs(files, options)) runs.push_back(std::move(run));
  }
  // The symbol list is borrowed from the caller and must stay alive and unchanged during the call.
  if (options.resolve_symbols && options.symbols && !options.symbols->empty())
    resolve_symbols(runs, *options.symbols, root_);
  return build_check_report(root_, types, files, runs);
}

}  // namespace korvane::check
