/*
 * Renders state definitions as Markdown sections, in the order given. Lines are gathered in one
 * list and joined with "\n", so headings that end in "\n" and the empty strings pushed after a
 * list each yield a blank line. No definitions give an empty string.
 */
#include "report/state_map_report.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

namespace korvane {

std::string render_state_map(const std::vector<StateDefinition>& definitions) {
  std::vector<std::string> lines;
  for (const StateDefinition& d : definitions) {
    lines.push_back(fmt::format("## State Map — {}\n", d.symbol_name));
    lines.push_back(fmt::format("- **File**: `{}:{}`  ({})\n", d.file, d.line, d.kind));
    if (!d.values.empty()) {
      lines.push_back("### Values\n");
      // Values are listed without a cap, unlike the writers and readers below.
      for (const StateValue& v : d.values) lines.push_back(fmt::format("- `{}` — `{}:{}`", v.name, v.file, v.line));
      lines.push_back("");
    }
    if (!d.writers.empty()) {
      lines.push_back("### Writers\n");
      for (size_t i = 0; i < std::min(d.writers.size(), STATE_MAP_SHOWN_USES); ++i) {
        const StateValue& w = d.writers[i];
        lines.push_back(fmt::format("- `{}` — `{}:{}`", w.name, w.file, w.line));
      }
      lines.push_back("");
    }
    if (!d.readers.empty()) {
      lines.push_back("### Readers / Branches\n");
      // Readers have their own cap, counted apart from the writers, so one definition shows at
      // most 20 uses.
      for (size_t i = 0; i < std::min(d.readers.size(), STATE_MAP_SHOWN_USES); ++i) {
        const StateValue& r = d.readers[i];
        lines.push_back(fmt::format("- `{}:{}` — {}", r.file, r.line, r.name));
      }
      lines.push_back("");
    }
    lines.push_back(
        "**Risk hint**: Adding or removing a state value requires checking all writers, readers, and tests.\n");
  }
  return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace korvane
