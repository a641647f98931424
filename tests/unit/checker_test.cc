// The checker: symbol attribution, the status rules, the report's shape and its text form.
#include "check/checker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/check_report.h"
#include "support/fake_tools.h"
#include "support/git_repo.h"
#include "support/temp_project.h"

namespace korvane::check {
namespace {

using testing_support::FakeTools;
using testing_support::ScopedEnv;
using testing_support::TempProject;

// The path is kept exactly as given, so tests can pass "./src/a.ts" or an absolute path to
// exercise path matching. The severity is only a label here: the list that `ran` receives the
// issue in is what places it among errors or warnings.
DiagnosticIssue issue(std::string file, int line, std::string severity = "error") {
  DiagnosticIssue out;
  out.tool = "tsc";
  out.file = std::move(file);
  out.line = line;
  out.severity = std::move(severity);
  out.code = "TS2304";
  out.message = "Cannot find name";
  return out;
}

// Builds a tool run that took place. With no issues and a non-zero exit code it models a tool that
// broke, which the status rules must tell apart from a tool that found something.
DiagnosticResult ran(std::string tool, int exit_code, std::vector<DiagnosticIssue> errors = {},
                     std::vector<DiagnosticIssue> warnings = {}) {
  DiagnosticResult run;
  run.tool = std::move(tool);
  // Copied from `run.tool`, because the parameter `tool` was moved from on the line before.
  run.command = run.tool;
  run.exit_code = exit_code;
  run.errors = std::move(errors);
  run.warnings = std::move(warnings);
  return run;
}

// Builds a run that never started. It carries no exit code or issues of its own, and the reason
// becomes, for example, "ruff not found".
DiagnosticResult skipped(std::string tool) {
  DiagnosticResult run;
  run.tool = std::move(tool);
  run.skipped = true;
  run.skip_reason = run.tool + " not found";
  return run;
}

// Three rules are checked in order of strength: a symbol that starts on the issue's line is
// "exact", one whose own lines hold it is "line", and failing both, a symbol may still claim
// issues up to 50 lines past its start, also as "line".
TEST(Checker, AttributesIssuesToEnclosingSymbols) {
  // Each span is name, file, first line and last line. A last line of 0 means the end is not
  // known, so `inner` can match only by its start or its window, 105 to 155.
  std::vector<SymbolSpan> symbols = {{"outer", "src/a.ts", 100, 110},
                                     {"inner", "src/a.ts", 105, 0},
                                     {"starts", "src/a.ts", 120, 125},
                                     {"absolute", "lib/b.py", 1, 3}};
  std::vector<DiagnosticResult> runs = {ran("tsc", 2,
                                            {issue("src/a.ts", 150), issue("./src/a.ts", 120), issue("src/a.ts", 151),
                                             issue("src/a.ts", 99), issue("/root/lib/b.py", 2)},
                                            {issue("src/a.ts", 106, "warning")})};
  // Fills in the symbol fields in place. The root is needed to match "/root/lib/b.py" with the
  // span's relative "lib/b.py"; the leading "./" of another issue must not prevent a match either.
  resolve_symbols(runs, symbols, "/root");
  struct Expected {
    std::optional<std::string> symbol;
    std::string confidence;
  };
  const Expected errors[] = {
      {"outer", "line"}, {"starts", "exact"}, {"inner", "line"}, {std::nullopt, "none"}, {"absolute", "line"}};
  for (size_t i = 0; i < std::size(errors); ++i) {
    EXPECT_EQ(runs[0].errors[i].symbol, errors[i].symbol) << i;
    EXPECT_EQ(runs[0].errors[i].symbol_confidence, errors[i].confidence) << i;
  }
  EXPECT_EQ(runs[0].warnings[0].symbol, "outer");  // its own lines hold it; the window of `inner` does not count

  // A short function followed by the one the issue is in: the 50-line window of the first must not win.
  std::vector<DiagnosticResult> next = {ran("pyright", 1, {issue("pkg/shop.py", 6)})};
  resolve_symbols(next, {{"total", "pkg/shop.py", 1, 2}, {"label", "pkg/shop.py", 5, 6}}, "/root");
  EXPECT_EQ(next[0].errors[0].symbol, "label");
  EXPECT_EQ(next[0].errors[0].symbol_confidence, "line");
}

// `check_status` returns the status and a message. Each case isolates one rule, and the pairs that
// differ in a single field show what tips the result.
TEST(Checker, StatusRules) {
  // A non-zero exit needs an explanation. Here the three issues outside the checked files supply
  // it, so the run passes, while ruff with exit code 1 and no issues at all fails.
  DiagnosticResult outside_only = ran("tsc", 2);
  outside_only.issues_outside_files = 3;
  // Exit code 0 and no issues would pass, but with a reason for incompleteness set, the absence of
  // issues proves nothing and the run must fail.
  DiagnosticResult cut = ran("eslint", 0);
  cut.incomplete_reason = "Tool output exceeded 64 MB and was cut; its issues may be incomplete";
  struct Case {
    std::string name;
    std::vector<DiagnosticResult> runs;
    std::string status;
  };
  // Note the difference between no runs, which passes, and runs that were all skipped, which is
  // unknown. A single tool that ran is enough to leave the unknown state.
  const Case cases[] = {
      {"no runs", {}, "passed"},
      {"clean", {ran("tsc", 0)}, "passed"},
      {"an error", {ran("tsc", 2, {issue("a.ts", 1)})}, "failed"},
      {"a warning", {ran("tsc", 0, {}, {issue("a.ts", 1, "warning")})}, "warning"},
      {"non-zero without issues", {ran("ruff", 1)}, "failed"},
      {"time-out", {ran("tsc", -1)}, "failed"},
      {"issues only outside the checked files", {outside_only}, "passed"},
      {"output cut at the cap", {cut}, "failed"},
      {"all skipped", {skipped("pyright"), skipped("ruff")}, "unknown"},
      {"one ran, one skipped", {ran("ruff", 0), skipped("pyright")}, "passed"},
  };
  for (const Case& c : cases) EXPECT_EQ(check_status(c.runs).first, c.status) << c.name;
  EXPECT_EQ(check_status({skipped("ruff")}).second, "Project type detected but no diagnostic tools ran");
}

TEST(Checker, ReportShapeAndTopFiles) {
  std::vector<DiagnosticIssue> errors;
  // File f gets f % 3 + 1 issues: nine files have one, eight have two and eight have three, 9 + 16
  // + 24 = 49 in all. That exceeds both the 20-file and the 20-issue cap checked below.
  for (int f = 0; f < 25; ++f) {
    for (int k = 0; k <= f % 3; ++k) errors.push_back(issue("src/f" + std::to_string(f) + ".ts", k + 1));
  }
  // `errors` is copied, not moved, because its size is compared with the summary later.
  DiagnosticResult tsc = ran("tsc", 2, errors);
  tsc.raw_excerpt = std::vector<std::string>(30, "line");
  DiagnosticResult outside = ran("cargo-check", 101);
  outside.issues_outside_files = 1;
  // An empty list of modified files is not the same as no list: it still reports incremental mode
  // as enabled, with a count of 0.
  Json report =
      build_check_report("/p", {"typescript", "rust"}, std::vector<std::string>{}, {tsc, outside, skipped("lsp")});
  std::vector<std::string> keys;
  // The expected order is not alphabetical, so this also pins that the report keeps its keys in
  // the order they were added.
  for (const auto& item : report.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "project_root", "status", "message", "types", "incremental",
                                            "runs", "summary", "errors_by_file"}));
  EXPECT_EQ(report["incremental"], Json({{"enabled", true}, {"files_checked", Json::array()}, {"files_count", 0}}));
  // Totals count everything before any list is cut: 49 errors in 25 files. The one tool failure is
  // tsc, since cargo-check's exit code 101 is explained by its outside issue, and the skipped run
  // is not counted as run.
  EXPECT_EQ(report["summary"], Json({{"total_errors", errors.size()},
                                     {"total_warnings", 0},
                                     {"files_with_errors", 25},
                                     {"tools_run", 2},
                                     {"tools_skipped", 1},
                                     {"tool_failures", 1}}));
  // The 20 places go to the files with most issues: eight with three, eight with two, and four of
  // the nine with one.
  EXPECT_EQ(report["errors_by_file"].size(), 20u);
  EXPECT_EQ(report["errors_by_file"].begin().key(), "src/f2.ts");  // 3 issues, first met among the largest
  const Json& run = report["runs"][0];
  // The 30 excerpt lines are cut to 10 and the 49 errors to 20, so a reader of the report must
  // take totals from the summary, not from the list sizes.
  EXPECT_EQ(run["raw_excerpt"].size(), 10u);
  EXPECT_EQ(run["errors"].size(), 20u);
  // Parsed errors already explain the exit code 2. The reason is added only when nothing does, as
  // in the last check of this test.
  EXPECT_FALSE(run.contains("tool_failure_reason"));
  EXPECT_FALSE(report["runs"][1].contains("tool_failure_reason"));  // issues elsewhere are not a failure
  EXPECT_EQ(report["runs"][2]["skip_reason"], "lsp not found");
  EXPECT_FALSE(report["runs"][2].contains("raw_excerpt"));
  EXPECT_TRUE(
      build_check_report("/p", {"python"}, std::nullopt, {ran("ruff", 1)})["runs"][0].contains("tool_failure_reason"));
}

TEST(Checker, TextReport) {
  DiagnosticIssue first = issue("src/a.ts", 3);
  first.symbol = "load";
  first.symbol_confidence = "exact";
  // Ten characters over the 50 that the text form shows of a message.
  first.message = std::string(60, 'm');
  DiagnosticResult tsc = ran("tsc", 2, {first, issue("src/a.ts", 9)}, {issue("src/a.ts", 12, "warning")});
  // The flag alone brings out the truncation notice: tsc has three issues here, fewer than the
  // limit of 5 passed to the formatter, which the notice quotes.
  tsc.truncated = true;
  tsc.duration_ms = 40;
  DiagnosticResult ruff = ran("ruff", 1);
  // Ten characters over the 120 shown of the output line. ruff has no parsed issues, so its reason
  // and excerpt are printed instead.
  ruff.raw_excerpt = {std::string(130, 'r')};
  Json report = build_check_report("/p", {"typescript"}, std::nullopt, {tsc, ruff, skipped("go-vet")});
  // The clock's value is overwritten so that the whole text can be compared exactly.
  report["timestamp"] = "T";
  EXPECT_EQ(format_check_report(report, 5),
            "## Compiler/Static Analysis Diagnostics\n\n"
            "**Project**: `/p`\n"
            "**Status**: ❌ Errors\n"
            "**Types**: typescript\n"
            "**Time**: T\n\n"
            "### Summary\n"
            "- Total errors: **2** 🔴\n"
            "- Total warnings: **1** ⚠️\n"
            "- Files with issues: 1\n"
            "- Tools run: 2 |  Skipped: 1\n"
            "- Tool failures: **2**\n\n"
            "### Tool Execution Details\n\n"
            "**tsc** ❌ Failed (40ms)\n"
            "  - Command: `tsc`\n"
            "  - Exit code: 2\n"
            "  - Errors: **2**\n"
            "  - Warnings: 1\n"
            "  - ⚠️ Output truncated; showing first 5 items\n\n"
            "**ruff** ❌ Failed (0ms)\n"
            "  - Command: `ruff`\n"
            "  - Exit code: 1\n"
            "  - Reason: Tool exited non-zero but no structured errors parsed\n"
            "  - Output: " +
                std::string(120, 'r') +
                "\n\n"
                "**go-vet** ⏭️ Skipped (0ms)\n"
                "  - Reason: go-vet not found\n\n"
                "### Issues by File (Top 10)\n\n"
                "**src/a.ts**: 2 errors, 1 warnings\n"
                "  ❌ line3 🎯`load`: [TS2304] " +
                std::string(50, 'm') +
                "\n"
                "  ❌ line9: [TS2304] Cannot find name\n"
                "  ⚠️ line12: [TS2304] Cannot find name\n");
}

// The unknown status has two causes with different wording: no project type was detected, or a
// type was detected but no tool ran.
TEST(Checker, UnknownStatusTexts) {
  Json no_types = unknown_project_report("/p", std::nullopt);
  std::vector<std::string> keys;
  for (const auto& item : no_types.items()) keys.push_back(item.key());
  // Here "incremental" comes last, unlike in the report of `build_check_report`, and it has no
  // "files_count".
  EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "project_root", "status", "message", "types", "runs",
                                            "summary", "errors_by_file", "incremental"}));
  EXPECT_EQ(no_types["incremental"], Json({{"enabled", false}, {"files_checked", Json::array()}}));
  std::string text = format_check_report(no_types, 50);
  EXPECT_NE(
      text.find("**Status**: ℹ️ No supported types detected\n**Message**: No supported project type detected"),
      std::string::npos);
  std::string none_ran = format_check_report(build_check_report("/p", {"python"}, std::nullopt, {skipped("ruff")}), 50);
  EXPECT_NE(none_ran.find("**Status**: ℹ️ No diagnostic tools ran\n"
                          "**Message**: Project type detected but no diagnostic tools ran"),
            std::string::npos);
  EXPECT_NE(none_ran.find("\n\n⚠️ No diagnostic tool was available; status is unknown, not passed.\n"),
            std::string::npos);
}

TEST(Checker, TimestampIsUtcIso8601) {
  std::string stamp = utc_timestamp_now();
  EXPECT_TRUE(stamp.ends_with("+00:00")) << stamp;
  EXPECT_EQ(stamp[10], 'T');
  // Date and time take 19 characters and the offset 6, which makes 25; a point and six fraction
  // digits make it 32.
  EXPECT_TRUE(stamp.size() == 25 || stamp.size() == 32) << stamp;
}

// PATH is set to the directory of the fake tools alone, so compilers and linters installed on the
// machine cannot change a result.
class CheckerRuns : public testing::Test {
 protected:
  CheckerRuns() : tools_(project_.home() + "/tools") { env_.set("PATH", tools_.bin()); }
  // Must stay declared before `tools_`, whose constructor argument calls `project_.home()`;
  // members are initialised in declaration order.
  TempProject project_;
  FakeTools tools_;
  ScopedEnv env_;
};

TEST_F(CheckerRuns, LanguageServerRunsNeedExplicitFiles) {
  project_.write("tsconfig.json", "{}");
  tools_.add("tsc");
  CheckOptions options;
  options.with_lsp = true;
  int asked = 0;
  // The callback takes the place of the language server run. It counts its calls and checks that
  // files, timeout and file limit arrive unchanged.
  KorvaneChecker checker(project_.root(), 50, nullptr,
                         [&](const std::vector<std::string>& files, double timeout, int max_files) {
                           ++asked;
                           EXPECT_EQ(files, std::vector<std::string>{"src/a.ts"});
                           EXPECT_EQ(timeout, 3.0);
                           EXPECT_EQ(max_files, 7);
                           // Exit code 1 without issues, the same shape that `StatusRules` expects
                           // to fail.
                           DiagnosticResult run = ran("lsp:typescript-language-server", 1);
                           run.raw_excerpt = {"request timed out"};
                           return std::vector<DiagnosticResult>{run};
                         });
  // No modified files are set, so the callback must not be called; a skipped "lsp" run is put
  // after tsc to say why. As tsc itself ran without issues, the status is still "passed".
  Json whole = checker.check(options);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(whole["runs"][1]["tool"], "lsp");
  EXPECT_EQ(whole["runs"][1]["skip_reason"], "no explicit files; pass --modified-file or use diagnostics --files");
  EXPECT_EQ(whole["status"], "passed");
  // The same checker is used again: the options are read at each call, not fixed when it is built.
  options.modified_files = std::vector<std::string>{"src/a.ts"};
  options.lsp_timeout = 3.0;
  options.lsp_max_files = 7;
  Json narrowed = checker.check(options);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(narrowed["status"], "failed");  // a server that timed out is a failed run
}

TEST_F(CheckerRuns, ExplicitFilesWinOverSinceCommit) {
  project_.write("pyproject.toml", "");
  project_.write("a.py", "");
  tools_.add("pyright", "{}");
  tools_.add("git");  // records whether git was asked
  CheckOptions options;
  options.since_commit = "HEAD~1";
  options.modified_files = std::vector<std::string>{"a.py"};
  Json report = KorvaneChecker(project_.root()).check(options);
  EXPECT_FALSE(tools_.ran("git"));
  EXPECT_EQ(report["incremental"]["files_checked"], Json::array({"a.py"}));
  // The explicit file must reach the tool's command line too, not just the report.
  EXPECT_EQ(tools_.args("pyright"), (std::vector<std::string>{"--outputjson", "a.py"}));
}

}  // namespace
}  // namespace korvane::check
