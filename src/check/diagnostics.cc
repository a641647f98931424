/*
 * Decides whether a finished run counts as failed and which reason to show; both answers weigh
 * skipping first, then an incomplete run, then the exit code.
 */
#include "check/diagnostics.h"

namespace korvane::check {

namespace {

bool only_outside_issues(const DiagnosticResult& run) {
  return run.errors.empty() && run.warnings.empty() && run.issues_outside_files > 0;
}

}  // namespace

bool is_failed_run(const DiagnosticResult& run) {
  if (run.skipped) return false;
  if (!run.incomplete_reason.empty()) return true;
  return run.exit_code != 0 && !only_outside_issues(run);
}

std::string tool_failure_reason(const DiagnosticResult& run) {
  if (run.skipped) return "";
  if (!run.incomplete_reason.empty()) return run.incomplete_reason;
  // Parsed issues already explain a non-zero exit, so such a run fails without a reason text.
  if (run.exit_code == 0 || !run.errors.empty() || !run.warnings.empty() || only_outside_issues(run)) return "";
  return "Tool exited non-zero but no structured errors parsed";
}

}  // namespace korvane::check
