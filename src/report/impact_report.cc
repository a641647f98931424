/*
 * Turns the collected impact data into Markdown by letting a row of section helpers append to one
 * shared list of lines, which is joined with newlines at the end. Headings carry their own
 * trailing newline and sections close with a blank entry, so the join leaves the empty lines
 * Markdown needs between blocks. Helpers whose data is missing append nothing, while the title,
 * input files, risk level and related commands appear in every report before cutting. The
 * type-level tail is built separately as a plain string and does not pass through the size limit.
 */
#include "report/impact_report.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "report/report_common.h"

namespace korvane {
namespace {

using Lines = std::vector<std::string>;

// The match is case-sensitive, so "high" becomes "HIGH" but "High" comes back as it was given.
std::string shown_level(const std::string& level) {
  if (level == "high") return "HIGH";
  if (level == "medium") return "MEDIUM";
  if (level == "low") return "LOW";
  return level;
}

// The plan hangs on key symbols or reading rows: affected files or tests alone do not bring it
// out. Its conditional bullets name other sections, so they test the same lists that decide
// whether those sections are written.
void add_edit_plan(const ImpactReportInput& in, Lines& lines) {
  if (in.key_symbols.empty() && in.read_next.empty()) return;
  lines.push_back("## Edit Plan\n");
  if (!in.key_symbols.empty()) lines.push_back("- Review Key Symbols before changing behavior or signatures.");
  if (!in.affected_files.empty()) lines.push_back("- Inspect Likely Affected Files flagged below.");
  if (in.lsp_available) {
    lines.push_back(
        "- Local LSP is available; use focused diagnostics or `refs --with-lsp` when exact evidence matters.");
  }
  lines.push_back("");
  lines.push_back("### Edit Checklist\n");
  lines.push_back("- [ ] Review Key Symbols call chains and affected files");
  if (!in.tests.empty()) lines.push_back("- [ ] Run Suggested Tests after making changes");
  lines.push_back("- [ ] Run `korvane verify` for final evidence");
  lines.push_back("");
}

void add_key_symbols(const ImpactReportInput& in, Lines& lines) {
  if (in.key_symbols.empty()) return;
  lines.push_back("## Key Symbols\n");
  lines.push_back("| Symbol | Kind | Location | Incoming | Outgoing |");
  lines.push_back("| --- | --- | --- | --- | --- |");
  // Rows past the twelfth are dropped without a note, so 15 symbols give 12 rows. The order of the
  // input therefore decides which ones are seen; the reading list and the affected files are
  // capped the same way, at 10 and 20.
  for (size_t i = 0; i < in.key_symbols.size() && i < 12; ++i) {
    const KeySymbolRow& s = in.key_symbols[i];
    lines.push_back(fmt::format("| `{}` | {} | `{}:{}` | {} | {} |", s.name, s.kind, s.file, s.line, s.incoming_count,
                                s.outgoing_count));
  }
  lines.push_back("");
}

void add_read_next(const ImpactReportInput& in, Lines& lines) {
  if (in.read_next.empty()) return;
  lines.push_back("## Read Next\n");
  for (size_t i = 0; i < in.read_next.size() && i < 10; ++i) {
    const ReadNextRow& row = in.read_next[i];
    lines.push_back(fmt::format("- `{}` ({}): {}", row.file, row.role, row.reason));
  }
  lines.push_back("");
}

void add_affected(const ImpactReportInput& in, Lines& lines) {
  if (in.affected_files.empty()) return;
  lines.push_back("## Likely Affected Files\n");
  lines.push_back("| File | Why | Confidence |");
  lines.push_back("| --- | --- | --- |");
  for (size_t i = 0; i < in.affected_files.size() && i < 20; ++i) {
    const AffectedFile& row = in.affected_files[i];
    lines.push_back(fmt::format("| `{}` | {} | {} |", row.file, row.why, row.confidence));
  }
  lines.push_back("");
}

void add_areas_and_tests(const ImpactReportInput& in, Lines& lines) {
  // Areas are derived here from both the target and the affected files, and from the whole
  // affected list rather than the 20 rows shown in its table.
  std::vector<std::string> areas = extract_impact_areas(in.target_files, in.affected_files);
  if (!areas.empty()) {
    lines.push_back("## Impact Areas\n");
    for (const std::string& area : areas) lines.push_back("- " + area);
    lines.push_back("");
  }
  if (!in.tests.empty()) {
    lines.push_back("## Suggested Tests\n");
    for (const TestMatch& test : in.tests) {
      lines.push_back(fmt::format("- `{}` ({} confidence: {})", test.test_file, test.confidence, test.reason));
    }
    lines.push_back("");
  }
}

void add_risk_and_commands(const ImpactReportInput& in, Lines& lines) {
  lines.push_back(fmt::format("## Risk Level: {}\n", shown_level(in.risk_level)));
  if (!in.risk_notes.empty()) {
    lines.push_back("## Risk Notes\n");
    for (const std::string& note : in.risk_notes) lines.push_back("- " + note);
    lines.push_back("");
  }
  lines.push_back("## Related Commands\n");
  if (!in.target_files.empty()) {
    lines.push_back(fmt::format("- View target file details: `korvane file-detail --project . --file-path {}`",
                                in.target_files.front()));
  }
  // The check guards front(), which is undefined on an empty vector. The file named is the top one
  // only because the caller hands the list over already ordered.
  if (!in.affected_files.empty()) {
    lines.push_back(fmt::format("- Inspect top affected file: `korvane file-detail --project . --file-path {}`",
                                in.affected_files.front().file));
  }
  lines.push_back("- Verify changes: `korvane verify --project .`");
  lines.push_back("");
}

}  // namespace

std::string render_impact_report(const ImpactReportInput& in, int64_t max_chars) {
  Lines lines = {"# Impact Analysis\n", "## Input Files\n"};
  for (const std::string& file : in.target_files) lines.push_back("- `" + file + "`");
  lines.push_back("");
  add_edit_plan(in, lines);
  add_key_symbols(in, lines);
  add_read_next(in, lines);
  add_affected(in, lines);
  add_areas_and_tests(in, lines);
  add_risk_and_commands(in, lines);
  // Cutting happens once, on the joined text, so a long report loses its last sections first.
  // Moving a helper call above changes what survives the limit as well as the reading order.
  return truncate_output(fmt::format("{}", fmt::join(lines, "\n")), max_chars);
}

std::string render_type_level_tail(const std::vector<TypeImpact>& impacts) {
  if (impacts.empty()) return "";
  // The report's final blank entry leaves it ending in one newline; the newline that opens this
  // heading completes the empty line between them.
  std::string out = "\n## Type-Level Impact\n\n";
  for (const TypeImpact& impact : impacts) {
    out += fmt::format("- **{}** (`{}:{}`)\n", impact.symbol, impact.file, impact.line);
    if (impact.return_type_changed) out += "  - Return type may differ from callers' expectations\n";
    if (impact.param_type_changed) out += "  - Parameter types may differ from callers' expectations\n";
    if (!impact.external_callers.empty()) {
      // Takes at most five callers and keeps the iterator range inside the list: 7 callers show
      // the first 5, 3 show all 3. No count of the remainder is printed.
      size_t shown = std::min<size_t>(5, impact.external_callers.size());
      std::vector<std::string> callers(impact.external_callers.begin(),
                                       impact.external_callers.begin() + static_cast<std::ptrdiff_t>(shown));
      out += fmt::format("  - Affected callers: {}\n", fmt::join(callers, ", "));
    }
    if (!impact.note.empty()) out += "  - " + impact.note + "\n";
    out += "\n";
  }
  return out;
}

}  // namespace korvane
