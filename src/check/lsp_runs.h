// Language-server diagnostics as evidence: the checker's run form of a collector result, and one collection shared
// by every consumer of a command that asks for the same files with the same limits, so each server starts once.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "check/checker.h"
#include "check/diagnostics.h"
#include "lsp/records.h"

namespace korvane::check {

// One collector result as a check run: tool "lsp:<server>"; errors are the "error" diagnostics, warnings all
// others, never cut; skipped for a "skipped" run; exit status 1 for "failed" and "timeout".
DiagnosticResult lsp_run_as_diagnostic_result(const LspRunResult& run);

// The collector the checker and verify call: collect_lsp_diagnostics unless a test puts another in.
using LspCollector = std::function<std::vector<LspRunResult>(
    const std::string& project_root, const std::vector<std::string>& files, double timeout, int max_files)>;

// Remembers the last collection, so a second request for the same files, time limit and file limit is answered
// without starting the servers again.
class SharedLspDiagnostics {
 public:
  SharedLspDiagnostics(std::string project_root, LspCollector collector = nullptr);

  // The runs for these arguments; throws what the collector throws.
  const std::vector<LspRunResult>& collect(const std::vector<std::string>& files, double timeout, int max_files);
  // The checker's source of LSP runs, answered through collect(); a collection that throws gives one failed run
  // "lsp" whose excerpt is the error.
  LspRunsSource as_check_source();
  int collections() const { return collections_; }

 private:
  std::string root_;
  LspCollector collector_;
  struct Key {
    std::vector<std::string> files;
    double timeout;
    int max_files;
    bool operator==(const Key&) const = default;
  };
  std::optional<Key> key_;
  std::vector<LspRunResult> runs_;
  int collections_ = 0;
};

}  // namespace korvane::check
