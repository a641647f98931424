// The records every diagnostic tool run is turned into: one DiagnosticIssue per problem a tool reported, one
// DiagnosticResult per tool run (or per run that could not happen and says why).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace korvane::check {

// Project types a directory can hold, in the order the checker names them.
inline constexpr const char* PROJECT_TYPES[] = {"typescript", "rust", "python", "go", "javascript"};

struct DiagnosticIssue {
  std::string tool;      // "tsc", "eslint", "cargo", "pyright", "ruff", "go" or "lsp:<server>"
  std::string file;      // as the tool printed it (relative or absolute)
  int line = 0;          // 1-based; 0 when the tool gives none
  int col = 0;           // 1-based; 0 when the tool gives none
  std::string severity;  // "error", "warning", "info" or the tool's own word
  std::string code;
  std::string message;
  std::optional<std::string> symbol;         // enclosing symbol, filled by the checker
  std::string symbol_confidence = "none";    // "exact", "line" or "none"
  std::vector<std::string> callers;          // always empty in this program
  std::optional<std::string> suggested_fix;  // at most 200 characters
};

struct DiagnosticResult {
  std::string tool;     // run name: "tsc", "eslint", "cargo-check", "pyright", "ruff", "go-vet", "go-build", "lsp:..."
  std::string command;  // the command line shown in reports, or a "skip (...)" text
  int exit_code = 0;    // -1 when the tool timed out or could not start; 0 for a skipped run
  int64_t duration_ms = 0;
  bool skipped = false;
  std::string skip_reason;
  std::vector<DiagnosticIssue> errors;    // at most the per-tool limit
  std::vector<DiagnosticIssue> warnings;  // at most the per-tool limit
  bool truncated = false;                 // more issues were parsed than the limit kept
  std::vector<std::string> raw_excerpt;   // the first lines of the combined output
  // Issues the tool reported that were all dropped because they lie outside the files being checked. A whole-
  // project tool (tsc, cargo) that exits non-zero only because of such issues has not failed.
  int issues_outside_files = 0;
  // Set when the run did not finish as the tool meant it to, so its silence proves nothing: the output was cut at
  // the size cap. Such a run counts as failed whatever its exit status.
  std::string incomplete_reason;
};

// Whether a run that ran counts as failed for the status: it did not finish cleanly, or it exited non-zero for
// a reason other than issues in files outside the check.
bool is_failed_run(const DiagnosticResult& run);

// The reason shown for a failed run that has neither errors nor warnings; empty when there is none.
std::string tool_failure_reason(const DiagnosticResult& run);

}  // namespace korvane::check
