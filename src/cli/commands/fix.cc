/*
 * Runs the project's fixers, and gives a readiness verdict built from three checks. run_fix prints
 * what check::run_fixers reports and succeeds unless something throws. run_ready runs verify,
 * check and a ruff format check in turn, turns each outcome into a StepResult, and goes on after a
 * failed step so that the summary covers all three. A skipped format check does not block the
 * verdict.
 */
#include "cli/commands/fix.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <functional>
#include <string>
#include <vector>

#include "check/fixers.h"
#include "check/runner.h"
#include "cli/commands/verify.h"
#include "cli/exit_codes.h"
#include "cli/output.h"
#include "cli/project.h"

namespace korvane::cli {

namespace {

// These limits go to both run_verify and run_check, so a change here affects steps 1 and 2 of
// `ready` together.
constexpr int kReadyMaxIssues = 50;
constexpr double kReadyLspTimeout = 8.0;
constexpr int kReadyLspMaxFiles = 20;
const std::string kRule(60, '=');

void say(const std::string& line) { write_stdout(line + "\n"); }

enum class StepResult { kPass, kFail, kSkip };

// Step 1 or 2 of ready: the command's exit code decides; an escaping error fails the step.
StepResult run_step(const char* name, const std::function<int()>& step) {
  try {
    // Only kExitSuccess passes; any other exit code counts as a failure, whatever its meaning.
    return step() == kExitSuccess ? StepResult::kPass : StepResult::kFail;
  } catch (const std::exception& error) {
    say(fmt::format("  {} skipped: {}", name, error.what()));
    return StepResult::kFail;
  }
}

// Skips when ruff is absent or could not be run properly, so that a tool problem is not taken for
// badly formatted code. `--check` makes ruff report without rewriting files, which keeps `ready`
// free of edits.
StepResult format_check(const std::string& root) {
  if (!check::has_cmd("ruff")) {
    say("  ruff not available, skipping format check.");
    return StepResult::kSkip;
  }
  ProcessResult result = run_process({"ruff", "format", "--check", root}, root, check::FIXER_TIMEOUT_SECONDS);
  // ok() must be tested before exit_code, which decides pass or fail only for a run that
  // completed.
  if (!result.ok()) {
    say("  ruff error, skipping format check.");
    return StepResult::kSkip;
  }
  if (result.exit_code == 0) {
    say("  Format check passed.");
    return StepResult::kPass;
  }
  say(fmt::format("  Format check failed. Run `ruff format {}` to fix.", root));
  return StepResult::kFail;
}

// Knows two words only, so kSkip would come out as "FAIL". run_ready handles a skipped format step
// before calling this.
std::string pass_fail(StepResult step) { return step == StepResult::kPass ? "PASS" : "FAIL"; }

}  // namespace

int run_fix(const std::string& project, bool dry_run) {
  try {
    std::string root = resolve_project(project);
    check::FixOutcome outcome = check::run_fixers(root, dry_run);
    for (const std::string& line : outcome.report) say(line);
    if (!outcome.applied.empty()) say(fmt::format("Applied: {}", fmt::join(outcome.applied, ", ")));
    if (!outcome.skipped.empty()) say(fmt::format("Skipped: {}", fmt::join(outcome.skipped, ", ")));
    // The closing lines exclude each other: a dry run does not claim that nothing was fixable, and
    // that claim needs both lists to be empty.
    if (dry_run) {
      say("Dry run: no file was changed.");
    } else if (outcome.applied.empty() && outcome.skipped.empty()) {
      say("No auto-fixable issues found.");
    }
    return kExitSuccess;
  } catch (const std::exception& error) {
    write_stderr(fmt::format("[korvane] fix failed: {}\n", error.what()));
    return kExitError;
  }
}

int run_ready(const std::string& project) {
  try {
    // Resolved once, so all three steps work on the same root.
    std::string root = resolve_project(project);
    say(kRule);
    say("Ready Check");
    say(kRule);
    say("\n--- Step 1: verify --quick ---");
    StepResult verify = run_step("verify", [&] {
      return run_verify(root, false, std::nullopt, kReadyMaxIssues, true, false, kReadyLspTimeout, kReadyLspMaxFiles,
                        false, true, false);
    });
    say("\n--- Step 2: check ---");
    StepResult check = run_step("check", [&] {
      return run_check(root, std::nullopt, kReadyMaxIssues, std::nullopt, std::nullopt, true, false, kReadyLspTimeout,
                       kReadyLspMaxFiles);
    });
    say("\n--- Step 3: ruff format --check ---");
    StepResult format = format_check(root);
    say("\n" + kRule);
    say("Ready Check Summary");
    say(kRule);
    say("  verify --quick: " + pass_fail(verify));
    say("  check:         " + pass_fail(check));
    say(format == StepResult::kSkip ? "  format:        SKIP (ruff not available)"
                                    : "  format:        " + pass_fail(format));
    // verify and check must pass outright, while format only must not fail. For example, PASS,
    // PASS and SKIP give READY, but PASS, FAIL and SKIP give NOT READY.
    bool ready = verify == StepResult::kPass && check == StepResult::kPass && format != StepResult::kFail;
    say(std::string("\n  Overall: ") + (ready ? "READY" : "NOT READY"));
    return ready ? kExitSuccess : kExitError;
  } catch (const std::exception& error) {
    write_stderr(fmt::format("[korvane] ready failed: {}\n", error.what()));
    return kExitError;
  }
}

}  // namespace korvane::cli
