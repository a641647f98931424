/*
 * Renders the JSON payload of a verification run as a Markdown report and derives test commands
 * from matched test files. render_verify_report takes "result" out of the payload and hands its
 * parts to the add_ functions, which append to one shared list of lines; their call order is the
 * section order. A section that prints anything ends with an empty line, except the closing
 * checklist. Small readers put a default in place of a value of the wrong type, so incomplete data
 * shows up as 0 or as a shorter list. The joined text is cut to the size limit at the end.
 */
#include "report/verify_report.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include "report/report_common.h"
#include "topic/roles.h"
#include "util/json_fields.h"

namespace korvane {

namespace {

constexpr size_t kChangedFilesShown = 30;
constexpr size_t kTestCommands = 10;
constexpr size_t kUntestedShown = 15;
constexpr size_t kRunsShown = 8;
constexpr size_t kBreakingShown = 10;

// Keeps the JSON spelling of a number, so 3 prints as 3 and 2.5 as 2.5. Anything else, the text
// "3" included, prints as 0.
std::string number_text(const Json& object, std::string_view key) {
  const Json& value = json_member(object, key);
  return value.is_number() ? json_dumps(value) : "0";
}

std::string upper(std::string value) {
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which bytes of UTF-8 text can be where char is signed.
  for (char& c : value) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return value;
}

// Gives callers an array whatever the member holds, so they can loop and index without a type
// test. The result refers into `object` or to the static empty array, so it must not be used after
// `object` is gone.
const Json& list(const Json& object, std::string_view key) {
  static const Json kEmpty = Json::array();
  const Json& value = json_member(object, key);
  return value.is_array() ? value : kEmpty;
}

// Used on summaries, so that a missing or empty one drops its line instead of printing a row of
// zeros.
bool non_empty_object(const Json& value) { return value.is_object() && !value.empty(); }

bool ends_with_any(std::string_view file, std::initializer_list<std::string_view> suffixes) {
  return std::any_of(suffixes.begin(), suffixes.end(), [&](std::string_view s) { return file.ends_with(s); });
}

std::vector<TestMatch> read_tests(const Json& result) {
  std::vector<TestMatch> tests;
  for (const Json& t : list(result, "tests")) {
    // The braces fill TestMatch by position, so these four reads must stay in the order of its
    // fields.
    tests.push_back(
        {json_text(t, "testFile"), json_text(t, "targetFile"), json_text(t, "confidence"), json_text(t, "reason")});
  }
  return tests;
}

void add_status(std::vector<std::string>& lines, const std::string& status) {
  lines.push_back("# Verify Report\n");
  lines.push_back("## Overall Status\n");
  // A status without a label of its own is printed in upper case, so "unknown" becomes UNKNOWN.
  std::string label = status == "passed"    ? "PASS"
                      : status == "warning" ? "WARNING"
                      : status == "failed"  ? "FAILED"
                                            : upper(status);
  lines.push_back("**" + label + "**");
  if (status == "passed") {
    lines.push_back(
        "- Evidence looks sufficient for final handoff, assuming required project tests were actually run "
        "when needed.");
  } else if (status == "warning") {
    lines.push_back("- Do not claim full confidence yet; review the warnings and missing evidence below.");
  } else {
    // Taken for every status other than "passed" and "warning", so a result that carries no status
    // is not presented as complete.
    lines.push_back("- Do not claim completion; at least one verification source failed.");
  }
  lines.push_back("");
}

// Expects an array, which `list` ensures. With 35 files it prints 30 and then "... 5 more".
void add_changed_files(std::vector<std::string>& lines, const Json& changed) {
  lines.push_back("## Changed Files\n");
  for (size_t i = 0; i < changed.size() && i < kChangedFilesShown; ++i) {
    // An entry that is not a string is shown as its JSON text, since get<std::string> would throw
    // on it.
    std::string file = changed[i].is_string() ? changed[i].get<std::string>() : json_dumps(changed[i]);
    lines.push_back(fmt::format("- `{}` ({})", file, classify_file_role(file)));
  }
  if (changed.size() > kChangedFilesShown)
    lines.push_back(fmt::format("- ... {} more", changed.size() - kChangedFilesShown));
  if (changed.empty()) lines.push_back("- No changed files detected in the project.");
  lines.push_back("");
}

// Reasons come before missing checks, and both are printed without a cap. A level that is absent
// shows as UNKNOWN.
void add_risk(std::vector<std::string>& lines, const Json& risk) {
  lines.push_back("## Risk Summary\n");
  lines.push_back("- Level: **" + upper(json_text(risk, "level", "unknown")) + "**");
  for (const Json& reason : list(risk, "reasons"))
    lines.push_back("- " + (reason.is_string() ? reason.get<std::string>() : json_dumps(reason)));
  for (const Json& check : list(risk, "missingChecks")) {
    lines.push_back("- Missing evidence: " + (check.is_string() ? check.get<std::string>() : json_dumps(check)));
  }
  lines.push_back("");
}

// Looks at the first three entries only and takes the first known extension: "README.md", "a.go",
// "b.py" give "go test ./...". An entry that is not a string still uses up one of the three
// places. Empty when none fits, which add_tests turns into a general suggestion.
std::string test_hint(const Json& changed) {
  for (size_t i = 0; i < changed.size() && i < 3; ++i) {
    if (!changed[i].is_string()) continue;
    std::string file = changed[i].get<std::string>();
    if (file.ends_with(".py")) return "python -m pytest";
    if (ends_with_any(file, {".ts", ".tsx", ".js", ".jsx"})) return "npx vitest run";
    if (file.ends_with(".go")) return "go test ./...";
    if (file.ends_with(".rs")) return "cargo test";
  }
  return "";
}

// Matched tests give one command each and end the section. The extension-based hint is used only
// when nothing matched and at least one file changed.
void add_tests(std::vector<std::string>& lines, const std::vector<TestMatch>& tests, const Json& changed) {
  lines.push_back("## Suggested Tests\n");
  if (!tests.empty()) {
    for (const std::string& command : test_commands_for_files(tests)) lines.push_back("- `" + command + "`");
    lines.push_back("");
    return;
  }
  lines.push_back("- No test files matched for changed files.");
  if (!changed.empty()) {
    std::string hint = test_hint(changed);
    lines.push_back(hint.empty() ? "- Suggestion: run the project test suite." : "- Suggestion: run `" + hint + "`");
  }
  lines.push_back("");
}

void add_untested(std::vector<std::string>& lines, const Json& untested) {
  // Returns before the heading, so a result without gaps has no such section at all.
  if (untested.empty()) return;
  lines.push_back("## Test Coverage Gaps\n");
  lines.push_back("> Symbols below lack test coverage. Review carefully before modifying.\n");
  lines.push_back("| Symbol | Kind | File | Callers | Risk |");
  lines.push_back("|--------|------|------|:------:|:----:|");
  for (size_t i = 0; i < untested.size() && i < kUntestedShown; ++i) {
    const Json& row = untested[i];
    const Json& score = json_member(row, "risk_score");
    double value = score.is_number() ? score.get<double>() : 0.0;
    // A score of 10 or more is HIGH and 5 up to below 10 is MEDIUM, so 9.5 is MEDIUM. A score that
    // is not a number was read as 0 and is LOW.
    std::string risk = value >= 10 ? "HIGH" : value >= 5 ? "MEDIUM" : "LOW";
    lines.push_back(fmt::format("| `{}` | {} | `{}:{}` | {} | {} |", json_text(row, "symbol"), json_text(row, "kind"),
                                json_text(row, "file"), number_text(row, "line"), number_text(row, "incoming_calls"),
                                risk));
  }
  lines.push_back("");
}

void add_check(std::vector<std::string>& lines, const Json& check) {
  lines.push_back("## Check Result\n");
  lines.push_back("- Status: **" + upper(json_text(check, "status", "unknown")) + "**");
  const Json& summary = json_member(check, "summary");
  if (non_empty_object(summary)) {
    // These keys are in snake_case while the LSP summary uses camelCase. A wrong key raises no
    // error here but prints as 0.
    lines.push_back(fmt::format("- Errors: {} | Warnings: {} | Tool failures: {}", number_text(summary, "total_errors"),
                                number_text(summary, "total_warnings"), number_text(summary, "tool_failures")));
  }
  const Json& runs = list(check, "runs");
  for (size_t i = 0; i < runs.size() && i < kRunsShown; ++i) {
    const Json& skipped = json_member(runs[i], "skipped");
    // The type test has to come first, because get<bool> throws on anything but a boolean. A run
    // with "skipped": true shows no exit code; one with "skipped": 1 shows "exit=" and its code.
    std::string marker =
        skipped.is_boolean() && skipped.get<bool>() ? "skipped" : "exit=" + number_text(runs[i], "exit_code");
    lines.push_back(fmt::format("- {}: {}", json_text(runs[i], "tool"), marker));
  }
  lines.push_back("");
}

void add_lsp(std::vector<std::string>& lines, const Json& lsp) {
  lines.push_back("## LSP Diagnostics\n");
  // The default "skipped" is the same one add_checklist uses for this field, so the section and
  // the reminder agree when no status was given.
  lines.push_back("- Status: **" + upper(json_text(lsp, "status", "skipped")) + "**");
  if (!json_text(lsp, "reason").empty()) lines.push_back("- Reason: " + json_text(lsp, "reason"));
  const Json& summary = json_member(lsp, "summary");
  if (non_empty_object(summary)) {
    lines.push_back(fmt::format("- Errors: {} | Warnings: {} | Failed runs: {} | Skipped runs: {}",
                                number_text(summary, "totalErrors"), number_text(summary, "totalWarnings"),
                                number_text(summary, "failedRuns"), number_text(summary, "skippedRuns")));
  }
  lines.push_back("");
}

void add_breaking(std::vector<std::string>& lines, const Json& breaking) {
  // As with the coverage gaps, an empty list leaves out the whole section, heading included.
  if (breaking.empty()) return;
  lines.push_back("## Breaking Changes\n");
  for (size_t i = 0; i < breaking.size() && i < kBreakingShown; ++i) {
    const Json& change = breaking[i];
    std::string risk = json_text(change, "risk", "LOW");
    // A missing risk was already read as LOW and gets the green mark; the white one is for a value
    // outside the three known levels.
    std::string_view mark = risk == "HIGH" ? "🔴" : risk == "MEDIUM" ? "🟡" : risk == "LOW" ? "🟢" : "⚪";
    lines.push_back(fmt::format("- {} **{}** `({})` in `{}` [{}]", mark, json_text(change, "name"),
                                json_text(change, "kind"), json_text(change, "file"), risk));
    std::string old_signature = json_text(change, "old_signature"), new_signature = json_text(change, "new_signature");
    // The pair appears only when there is a new signature that differs from the old one. An empty
    // old signature still prints, as empty backticks.
    if (!new_signature.empty() && new_signature != old_signature) {
      lines.push_back("  - Old: `" + old_signature + "`");
      lines.push_back("  - New: `" + new_signature + "`");
    }
    const Json& count = json_member(change, "affected_caller_count");
    // The type test guards the conversion, and a count of 0 prints no line. The original JSON
    // number is printed instead of the double, so 4 stays 4.
    if (count.is_number() && count.get<double>() > 0)
      lines.push_back(fmt::format("  - {} callers affected", json_dumps(count)));
  }
  lines.push_back("");
}

void add_contract_risks(std::vector<std::string>& lines, const Json& risks) {
  if (risks.empty()) return;
  lines.push_back("## Contract Risk Warnings\n");
  // Every warning is printed, without a cap; one that has no level is shown as MED.
  for (const Json& risk : risks)
    lines.push_back(fmt::format("- {}: {}", json_text(risk, "level", "MED"), json_text(risk, "message")));
  lines.push_back("");
}

void add_graph_diff(std::vector<std::string>& lines, const Json& diff) {
  lines.push_back("## Graph Diff\n");
  lines.push_back("- Status: **" + upper(json_text(diff, "status", "skipped")) + "**");
  if (!json_text(diff, "reason").empty()) lines.push_back("- Reason: " + json_text(diff, "reason"));
  const Json& summary = json_member(diff, "summary");
  if (non_empty_object(summary)) {
    // With 2 symbols added, 1 removed, none modified, 5 edges added and 3 removed, this reads
    // "Symbols +2 / -1 / modified 0; edges +5 / -3".
    lines.push_back(fmt::format("- Symbols +{} / -{} / modified {}; edges +{} / -{}", number_text(summary, "added"),
                                number_text(summary, "removed"), number_text(summary, "modified"),
                                number_text(summary, "edges_added"), number_text(summary, "edges_removed")));
  }
  lines.push_back("");
}

// Ends the report, so it adds no empty line after itself. The reminders about skipped LSP and diff
// evidence do not depend on `status` and can stand beside the ticked item of a passed run.
void add_checklist(std::vector<std::string>& lines, const Json& result, const std::string& status, bool has_tests) {
  lines.push_back("## Final Evidence Checklist\n");
  if (status != "passed") lines.push_back("- [ ] Address failed/warning sections above.");
  if (has_tests && status != "passed") lines.push_back("- [ ] Run suggested tests separately.");
  // Absent LSP data counts as skipped, so the reminder appears unless another status is recorded.
  if (json_text(json_member(result, "lsp"), "status", "skipped") == "skipped") {
    lines.push_back("- [ ] LSP evidence was skipped; use `--with-lsp` if exact local diagnostics are needed.");
  }
  const Json& diff = json_member(result, "graphDiff");
  const Json& enabled = json_member(diff, "enabled");
  // Stricter than the LSP test: the diff must be explicitly enabled and explicitly skipped, so a
  // run that did not enable it gets no reminder.
  if (enabled.is_boolean() && enabled.get<bool>() && json_text(diff, "status") == "skipped") {
    lines.push_back("- [ ] Graph diff was skipped; use `--with-diff` after `cache save` for contract change evidence.");
  }
  if (status == "passed") lines.push_back("- [x] No unresolved verification gaps reported by this command.");
}

}  // namespace

// Gives at most 10 commands in the order of the matches. The result is meant to be shown, and
// nothing is run here.
std::vector<std::string> test_commands_for_files(const std::vector<TestMatch>& tests) {
  std::vector<std::string> commands;
  std::unordered_set<std::string> seen;
  for (const TestMatch& match : tests) {
    const std::string& file = match.test_file;
    // Several matches can name the same test file for different targets; only the first one yields
    // a command.
    if (!seen.insert(file).second) continue;
    if (ends_with_any(file, {".ts", ".tsx", ".js", ".jsx"})) {
      commands.push_back("npx vitest run " + file);
    } else if (file.ends_with(".py")) {
      commands.push_back("python -m pytest " + file + " -v");
    } else if (file.ends_with(".go")) {
      // The command names a directory rather than a file: "pkg/a_test.go" gives "go test ./pkg",
      // and a file without a directory gives "go test ./.".
      size_t slash = file.rfind('/');
      commands.push_back("go test ./" + (slash == std::string::npos ? std::string(".") : file.substr(0, slash)));
    } else if (file.ends_with(".rs")) {
      commands.push_back("cargo test -- " + file);
    } else {
      // A leading "#" makes the line a shell comment, so the file is still named although no
      // runner is known for it. It counts towards the cap like a real command.
      commands.push_back("# run tests in " + file);
    }
    // Tested after a command was added, so the loop stops right at the tenth.
    if (commands.size() == kTestCommands) break;
  }
  return commands;
}

std::string render_verify_report(const Json& payload, int max_chars) {
  const Json& result = json_member(payload, "result");
  std::string status = json_text(result, "status", "unknown");
  // A reference into `payload` or to the shared empty array, so nothing is copied.
  const Json& changed = list(result, "changedFiles");
  std::vector<TestMatch> tests = read_tests(result);
  std::vector<std::string> lines;
  add_status(lines, status);
  add_changed_files(lines, changed);
  add_risk(lines, json_member(result, "risk"));
  add_tests(lines, tests, changed);
  add_untested(lines, list(result, "untestedSymbols"));
  add_check(lines, json_member(result, "check"));
  add_lsp(lines, json_member(result, "lsp"));
  // The breaking changes are stored inside "graphDiff" but get a section of their own, printed
  // ahead of the diff's own summary.
  add_breaking(lines, list(json_member(result, "graphDiff"), "breakingChanges"));
  add_contract_risks(lines, list(result, "contractRisks"));
  add_graph_diff(lines, json_member(result, "graphDiff"));
  // Receives whether tests matched, not the commands, since it only decides if the reminder to run
  // them is due.
  add_checklist(lines, result, status, !tests.empty());
  return truncate_output(fmt::format("{}", fmt::join(lines, "\n")), max_chars);
}

}  // namespace korvane
