/*
 * Turns a check report held as JSON into Markdown text. The public function gathers output in one
 * vector of lines, which the helpers append to in order: header, summary, one block per tool run,
 * then the issues grouped by file. The lines are joined with newlines only at the end, so an empty
 * entry, or one ending in a newline, is what makes a blank line in the result. Fields are read
 * through small helpers that test the JSON type first, so a value of the wrong type falls back to
 * a default instead of stopping the report.
 */
#include "report/check_report.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

#include "util/json_fields.h"
#include "util/text.h"

namespace korvane {

namespace {

// The type test comes before the conversion, so a value such as the string "3" counts as 0.
int64_t number(const Json& object, std::string_view key) {
  const Json& value = json_member(object, key);
  return value.is_number() ? value.get<int64_t>() : 0;
}

// Only a JSON true gives true; the number 1 or the string "true" gives false.
bool flag(const Json& object, std::string_view key) {
  const Json& value = json_member(object, key);
  return value.is_boolean() && value.get<bool>();
}

// Any status other than the three tested, an empty one included, ends at the errors label.
// "unknown" is split by `types`: a non-empty array means something was detected but nothing ran on
// it.
std::string status_label(const Json& report) {
  std::string status = json_text(report, "status");
  if (status == "passed") return "✅ Passed";
  if (status == "warning") return "⚠️ Warnings";
  if (status == "unknown") {
    const Json& types = json_member(report, "types");
    return types.is_array() && !types.empty() ? "ℹ️ No diagnostic tools ran" : "ℹ️ No supported types detected";
  }
  return "❌ Errors";
}

// Needs at least one skipped tool: 0 run and 2 skipped gives true, while 0 run and 0 skipped gives
// false and prints no notice.
bool no_tool_ran(const Json& summary) {
  return number(summary, "tools_run") == 0 && number(summary, "tools_skipped") > 0;
}

void add_summary(std::vector<std::string>& lines, const Json& summary) {
  lines.push_back("### Summary");
  lines.push_back(fmt::format("- Total errors: **{}** 🔴", number(summary, "total_errors")));
  lines.push_back(fmt::format("- Total warnings: **{}** ⚠️", number(summary, "total_warnings")));
  lines.push_back(fmt::format("- Files with issues: {}", number(summary, "files_with_errors")));
  lines.push_back(
      fmt::format("- Tools run: {} |  Skipped: {}", number(summary, "tools_run"), number(summary, "tools_skipped")));
  if (number(summary, "tool_failures") != 0) {
    lines.push_back(fmt::format("- Tool failures: **{}**", number(summary, "tool_failures")));
  }
  // The leading newline leaves a blank line after the bullets, so Markdown does not take the
  // notice as part of the last list item.
  if (no_tool_ran(summary))
    lines.push_back("\n⚠️ No diagnostic tool was available; status is unknown, not passed.");
  lines.push_back("");
}

// `max_issues` is only quoted in the truncation line; nothing is cut to that size here.
void add_run(std::vector<std::string>& lines, const Json& run, int max_issues) {
  bool skipped = flag(run, "skipped");
  // Skipped is tested first, so the exit code of a tool that did not run has no say. A pass needs
  // both values at 0: exit code 0 with 3 errors is a failure, and so is exit code 2 with none.
  std::string state = skipped                                                            ? "⏭️ Skipped"
                      : number(run, "exit_code") == 0 && number(run, "error_count") == 0 ? "✅ Passed"
                                                                                         : "❌ Failed";
  lines.push_back(fmt::format("**{}** {} ({}ms)", json_text(run, "tool"), state, number(run, "duration_ms")));
  if (skipped) {
    lines.push_back("  - Reason: " + json_text(run, "skip_reason", "unknown"));
  } else {
    lines.push_back(fmt::format("  - Command: `{}`", json_text(run, "command")));
    if (number(run, "exit_code") != 0) lines.push_back(fmt::format("  - Exit code: {}", number(run, "exit_code")));
    std::string failure = json_text(run, "tool_failure_reason");
    const Json& excerpt = json_member(run, "raw_excerpt");
    if (!failure.empty()) {
      lines.push_back("  - Reason: " + failure);
      // front() may be called only on a non-empty array, so the order of these tests matters. Just
      // the first entry is shown, and only beside a failure reason.
      if (excerpt.is_array() && !excerpt.empty() && excerpt.front().is_string()) {
        lines.push_back("  - Output: " + std::string(utf8_prefix(excerpt.front().get<std::string>(), 120)));
      }
    }
    if (number(run, "error_count") > 0) lines.push_back(fmt::format("  - Errors: **{}**", number(run, "error_count")));
    if (number(run, "warning_count") > 0)
      lines.push_back(fmt::format("  - Warnings: {}", number(run, "warning_count")));
    if (flag(run, "truncated")) {
      lines.push_back(fmt::format("  - ⚠️ Output truncated; showing first {} items", max_issues));
    }
  }
  lines.push_back("");
}

// Each comparison adds 0 or 1, and zero counts are left out: two errors and one info give "2
// errors, 1 infos". Other severities are not counted, and an empty array gives an empty string.
std::string issue_counts(const Json& issues) {
  int64_t errors = 0, warnings = 0, infos = 0;
  for (const Json& issue : issues) {
    std::string severity = json_text(issue, "severity");
    errors += severity == "error";
    warnings += severity == "warning";
    infos += severity == "info";
  }
  std::vector<std::string> parts;
  if (errors != 0) parts.push_back(fmt::format("{} errors", errors));
  if (warnings != 0) parts.push_back(fmt::format("{} warnings", warnings));
  if (infos != 0) parts.push_back(fmt::format("{} infos", infos));
  return fmt::format("{}", fmt::join(parts, ", "));
}

// Builds a line such as "  ❌ line12 🎯`foo`: [E1] text". The symbol part brings its own leading
// space, so without a symbol the colon follows the line number directly.
std::string issue_line(const Json& issue) {
  std::string severity = json_text(issue, "severity");
  std::string_view icon = severity == "warning" ? "⚠️" : severity == "info" ? "ℹ️" : "❌";
  std::string symbol;
  const Json& name = json_member(issue, "symbol");
  if (name.is_string() && !name.get<std::string>().empty()) {
    std::string confidence = json_text(issue, "symbol_confidence");
    std::string_view mark = confidence == "exact" ? "🎯" : confidence == "line" ? "📍" : "";
    symbol = fmt::format(" {}`{}`", mark, name.get<std::string>());
  }
  return fmt::format("  {} line{}{}: [{}] {}", icon, number(issue, "line"), symbol, json_text(issue, "code"),
                     utf8_prefix(json_text(issue, "message"), 50));
}

void add_files(std::vector<std::string>& lines, const Json& by_file) {
  if (!by_file.is_object() || by_file.empty()) return;
  lines.push_back("### Issues by File (Top 10)\n");
  size_t shown = 0;
  // Takes files in the object's own iteration order; no ranking by issue count happens here.
  for (auto it = by_file.begin(); it != by_file.end() && shown < 10; ++it, ++shown) {
    const Json& issues = it.value();
    if (!issues.is_array()) continue;
    lines.push_back(fmt::format("**{}**: {}", it.key(), issue_counts(issues)));
    // Prints three issues at most, although the counts above cover the whole array.
    for (size_t i = 0; i < issues.size() && i < 3; ++i) lines.push_back(issue_line(issues[i]));
    lines.push_back("");
  }
}

}  // namespace

std::string format_check_report(const Json& report, int max_issues) {
  std::vector<std::string> lines;
  lines.push_back("## Compiler/Static Analysis Diagnostics\n");
  lines.push_back(fmt::format("**Project**: `{}`", json_text(report, "project_root")));
  lines.push_back("**Status**: " + status_label(report));
  if (!json_text(report, "message").empty()) lines.push_back("**Message**: " + json_text(report, "message"));
  const Json& types = json_member(report, "types");
  std::vector<std::string> type_names;
  if (types.is_array()) {
    // An entry that is not a string is printed as its JSON text, since asking it for a string
    // would fail.
    for (const Json& type : types) type_names.push_back(type.is_string() ? type.get<std::string>() : json_dumps(type));
  }
  lines.push_back("**Types**: " +
                  (type_names.empty() ? std::string("auto-detected") : fmt::format("{}", fmt::join(type_names, ", "))));
  lines.push_back(fmt::format("**Time**: {}\n", json_text(report, "timestamp")));
  add_summary(lines, json_member(report, "summary"));
  const Json& runs = json_member(report, "runs");
  if (runs.is_array() && !runs.empty()) {
    lines.push_back("### Tool Execution Details\n");
    for (const Json& run : runs) add_run(lines, run, max_issues);
  }
  add_files(lines, json_member(report, "errors_by_file"));
  return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace korvane
