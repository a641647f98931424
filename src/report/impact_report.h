// The Markdown report of `impact`: input files, edit plan, key symbols, what to read next, likely affected files,
// impact areas, suggested tests, risk and related commands, cut to a fixed size; and the type-level tail printed
// after it, which is never cut.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report/impact.h"
#include "topic/related.h"

namespace korvane {

inline constexpr int64_t IMPACT_REPORT_MAX_CHARS = 8000;

struct ImpactReportInput {
  std::vector<std::string> target_files;
  std::vector<AffectedFile> affected_files;  // ordered and cut (order_affected_files)
  std::vector<TestMatch> tests;
  std::string risk_level;  // "high", "medium", "low" (any other text is shown as it is)
  std::vector<std::string> risk_notes;
  std::vector<KeySymbolRow> key_symbols;
  std::vector<ReadNextRow> read_next;
  bool lsp_available = false;
};

// The report with the output-size rule applied at `max_chars`.
std::string render_impact_report(const ImpactReportInput& input, int64_t max_chars = IMPACT_REPORT_MAX_CHARS);

// "## Type-Level Impact" and one block per impact, each block ending with a blank line; "" without impacts.
// Starts with the blank line that separates it from the report.
std::string render_type_level_tail(const std::vector<TypeImpact>& impacts);

}  // namespace korvane
