#include "cli/commands/overview.h"

#include "cli/commands/pending.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdio>

#include "cli/exit_codes.h"
#include "cli/output.h"
#include "cli/session.h"

namespace korvane::cli {

int run_scan(const std::string& project, int max_files) {
  try {
    std::shared_ptr<KorvaneEngine> engine = scan_engine(project, max_files);
    std::vector<HotspotRow> hotspots = engine->analyzer().hotspots(5);
    std::vector<std::string> entries = engine->analyzer().entry_points();
    std::vector<std::string> lines = {"✅ Scan complete — `" + engine->project_root() + "`", ""};
    for (std::string& line : engine->scan_summary_lines()) {
      bool large = line.rfind("- Filtered large files:", 0) == 0;
      lines.push_back(std::move(line));
      if (large && engine->scan_stats.truncated_files != 0) {
        lines.push_back(fmt::format("- max_files truncated: {}", engine->scan_stats.truncated_files));
      }
    }
    lines.push_back("- Entry points: " + (entries.empty() ? std::string("None detected") : fmt::format("{}", fmt::join(entries, ", "))));
    lines.push_back("");
    lines.push_back("**High-Density Files (Top 5)**:");
    for (const HotspotRow& row : hotspots) {
      lines.push_back(fmt::format("  - `{}` — {} symbols ({} risk)", row.file, row.symbol_count, row.risk));
    }
    lines.push_back("");
    lines.push_back("> Next: run `korvane overview --project <path>` for a full project map.");
    write_stdout(fmt::format("{}\n", fmt::join(lines, "\n")));
    return kExitSuccess;
  } catch (const std::exception& error) {
    write_stderr(fmt::format("[korvane] scan failed: {}\n", error.what()));
    return kExitError;
  }
}

int run_overview(const std::string&, int, int, bool, bool, bool, const std::string&, int) {
  return report_not_implemented("overview");
}

int run_hotspots(const std::string&, int, int) { return report_not_implemented("hotspots"); }

}  // namespace korvane::cli
