// Runs a project's compilers and linters (tsc, eslint, cargo check, pyright, ruff, go vet, go build) as they are
// installed on the PATH and turns each run into a DiagnosticResult. A tool that is missing, or that has no file
// of its kind to look at in an incremental check, gives a skipped result instead of a run.
//
// Tools run one after another, without a shell, in the project root, each under a time limit; at the limit the
// tool's whole process group is killed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/diagnostics.h"
#include "check/safe_paths.h"
#include "util/process.h"

namespace korvane::check {

inline constexpr double DIAGNOSTIC_TOOL_TIMEOUT_SECONDS = 120.0;
// Bytes of output kept per stream; a run whose output goes past it counts as failed.
inline constexpr size_t DIAGNOSTIC_OUTPUT_CAP_BYTES = size_t{64} << 20;
// Characters kept of each excerpt line, so a tool printing one enormous line does not flood the report.
inline constexpr size_t EXCERPT_LINE_MAX_CHARS = 1000;

// What one command run gave.
struct CommandOutcome {
  int exit_code = -1;  // -1 after a time-out or when the command could not start
  std::string output;  // standard output then standard error, as UTF-8 (bad bytes replaced)
  int64_t duration_ms = 0;
  bool output_cut = false;  // a stream went past DIAGNOSTIC_OUTPUT_CAP_BYTES
};

// True when the project root holds an ESLint configuration of either kind.
bool has_eslint_config(const std::string& project_root);
// True when it holds a flat configuration (eslint.config.js, .mjs or .cjs), under which eslint refuses --ext.
bool has_flat_eslint_config(const std::string& project_root);

class DiagnosticRunner {
 public:
  // `project_root` is made absolute with links resolved. `max_items` limits the errors and, separately, the
  // warnings kept per tool. `modified_files` as for ModifiedFileSet. `runner` (default_process_runner() when null)
  // must outlive this object.
  DiagnosticRunner(std::string_view project_root, int max_items = 100,
                   const std::optional<std::vector<std::string>>& modified_files = std::nullopt,
                   ProcessRunner* runner = nullptr);

  // One result per tool the types call for, in this order: tsc and eslint for "typescript" (eslint only with a
  // configuration), eslint for "javascript" without "typescript", cargo check for "rust", pyright and ruff for
  // "python", go vet and go build for "go". Other type names add nothing.
  std::vector<DiagnosticResult> run_all(const std::vector<std::string>& types);

  // The time limit for each tool (DIAGNOSTIC_TOOL_TIMEOUT_SECONDS unless changed).
  void set_time_limit(double seconds) { time_limit_ = seconds; }

  // Runs `argv` in the project root under the time limit. A time-out gives exit -1 and the output
  // "Timeout after <limit>s"; a start failure gives exit -1 and the error's text.
  CommandOutcome run_command(const std::vector<std::string>& argv) const;

  const ModifiedFileSet& files() const { return files_; }

  // How one tool is run (defined with the runners).
  struct Tool;

 private:
  DiagnosticResult run_tool(const Tool& tool) const;
  DiagnosticResult run_tsc() const;
  DiagnosticResult run_eslint() const;
  DiagnosticResult run_cargo() const;
  DiagnosticResult run_pyright() const;
  DiagnosticResult run_ruff() const;
  DiagnosticResult run_go(bool build) const;

  std::string root_;
  int max_items_;
  ModifiedFileSet files_;
  ProcessRunner* runner_;
  double time_limit_ = DIAGNOSTIC_TOOL_TIMEOUT_SECONDS;
};

// Whether `name` is an executable on the PATH.
bool has_cmd(const std::string& name);

// "./dir" for each file's directory ("." for the root), sorted, without repeats: the go packages of `files`.
std::vector<std::string> go_packages(const std::vector<std::string>& files);

}  // namespace korvane::check
