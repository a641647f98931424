/*
 * Brings language-server runs into the checker's run form and keeps the latest collection, so that
 * callers asking for the same files and limits share one set of server sessions. The check source
 * goes through the same cache, then converts each run and turns an exception into a failed run.
 */
#include "check/lsp_runs.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "lsp/collectors.h"

namespace korvane::check {

DiagnosticResult lsp_run_as_diagnostic_result(const LspRunResult& run) {
  DiagnosticResult result;
  result.tool = "lsp:" + run.server;
  result.command = run.command.empty() ? "korvane lsp diagnostics" : fmt::format("{}", fmt::join(run.command, " "));
  result.skipped = run.status == "skipped";
  if (result.skipped) result.skip_reason = run.reason;
  // The 1 stands in for an exit code so that is_failed_run counts a failed or timed-out server.
  result.exit_code = run.status == "failed" || run.status == "timeout" ? 1 : 0;
  result.duration_ms = run.duration_ms;
  if (!result.skipped && !run.reason.empty()) result.raw_excerpt = {run.reason};
  for (const LspDiagnostic& d : run.diagnostics) {
    DiagnosticIssue issue;
    issue.tool = result.tool;
    issue.file = d.file;
    issue.line = d.line;
    issue.col = d.col;
    issue.severity = d.severity;
    issue.code = d.code;
    // Whatever is not "error", including "info", lands among the warnings; the issue keeps its own
    // severity word.
    issue.message = d.message;
    (d.severity == "error" ? result.errors : result.warnings).push_back(std::move(issue));
  }
  return result;
}

SharedLspDiagnostics::SharedLspDiagnostics(std::string project_root, LspCollector collector)
    : root_(std::move(project_root)), collector_(std::move(collector)) {
  if (!collector_) {
    collector_ = [](const std::string& root, const std::vector<std::string>& files, double timeout, int max_files) {
      return collect_lsp_diagnostics(root, files, timeout, max_files);
    };
  }
}

const std::vector<LspRunResult>& SharedLspDiagnostics::collect(const std::vector<std::string>& files, double timeout,
                                                               int max_files) {
  Key key{files, timeout, max_files};
  if (key_ != key) {
    // Cleared before collecting: if the collector throws, no key is left to vouch for the old
    // runs, and the next call collects again.
    key_.reset();
    runs_ = collector_(root_, files, timeout, max_files);
    key_ = std::move(key);
    ++collections_;
  }
  return runs_;
}

LspRunsSource SharedLspDiagnostics::as_check_source() {
  // Captures `this`, so the object must outlive the returned source.
  return [this](const std::vector<std::string>& files, double timeout, int max_files) {
    std::vector<DiagnosticResult> out;
    try {
      for (const LspRunResult& run : collect(files, timeout, max_files)) {
        out.push_back(lsp_run_as_diagnostic_result(run));
      }
    } catch (const std::exception& error) {
      // Looking for a server can fail before any session starts; that is a failed language-server run.
      DiagnosticResult failed;
      failed.tool = "lsp";
      failed.command = "korvane lsp diagnostics";
      failed.exit_code = 1;
      failed.raw_excerpt = {error.what()};
      out = {std::move(failed)};
    }
    return out;
  };
}

}  // namespace korvane::check
