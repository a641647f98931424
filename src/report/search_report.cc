/*
 * Builds the text of a symbol search as a list of strings joined with "\n" at the end, so an
 * element that itself ends in "\n" is followed by a blank line. One function lists scored symbols,
 * the other lists hotspot files for a query. Both only format what they are handed, in the order
 * given.
 */
#include "report/search_report.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "topic/search.h"
#include "util/number.h"

namespace korvane {

std::string render_search_results(std::string_view query, std::string_view backend,
                                  const std::vector<std::pair<const Symbol*, double>>& results) {
  std::vector<std::string> lines = {fmt::format("Found {} symbols (backend: {})\n", results.size(), backend),
                                    fmt::format("## Search results for `{}`\n", query)};
  for (const auto& [symbol, score] : results) {
    std::string range;
    if (symbol_is_large(*symbol))
      range = fmt::format(" (L{}-L{})", symbol->line, std::max(symbol->end_line, symbol->line));
    // The factor 1000 keeps small ranks visible at one decimal: a PageRank of 0.0042 prints as
    // PR=4.2.
    lines.push_back(fmt::format("- **{}** ({}) `{}:{}`{} score={} PR={}", symbol->name, symbol->kind, symbol->file,
                                symbol->line, range, format_fixed(score, 2), format_fixed(symbol->pagerank * 1000, 1)));
    if (!symbol->return_type.empty()) lines.push_back(fmt::format("  - returns: `{}`", symbol->return_type));
    if (!symbol->signature.empty()) lines.push_back(fmt::format("  - sig: `{}`", symbol->signature));
  }
  return fmt::format("{}", fmt::join(lines, "\n"));
}

std::string render_search_hotspot_fallback(std::string_view query, const std::vector<HotspotRow>& rows) {
  std::vector<std::string> lines = {"(fallback — no direct matches found)\n",
                                    fmt::format("## Hotspot files (no symbol matches for `{}`)\n", query)};
  for (const HotspotRow& row : rows) {
    lines.push_back(fmt::format("- `{}` — {} symbols, semantic density: {}", row.file, row.symbol_count,
                                format_shortest(row.semantic_symbol_count)));
  }
  return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace korvane
