#include "cli/commands/query.h"

#include <fmt/format.h>

#include "cli/commands/pending.h"
#include "cli/exit_codes.h"
#include "cli/output.h"
#include "cli/project.h"
#include "report/search_report.h"
#include "session/session.h"

namespace korvane::cli {

int run_query(const std::string&, int, const std::string&, int, int, bool, bool, const std::optional<std::string>&,
              const std::optional<std::string>&, int) {
  return report_not_implemented("query");
}

int run_search(const std::string& project, int max_files, const std::string& query, int top_k) {
  try {
    std::shared_ptr<KorvaneEngine> engine = scan_engine(project, max_files);
    std::vector<std::pair<const Symbol*, double>> results = engine->search_symbols(query, top_k);
    if (!results.empty()) {
      // The ranker is part of every build; an index without it (nothing to rank) has no results to show.
      write_stdout(render_search_results(query, "BM25", results) + "\n");
      return kExitSuccess;
    }
    std::vector<HotspotRow> hotspots = engine->analyzer().hotspots(10);
    if (hotspots.empty()) {
      write_stdout(fmt::format("> No symbols found for query: `{}`\n", query));
      return kExitNoResults;
    }
    write_stdout(render_search_hotspot_fallback(query, hotspots) + "\n");
    return kExitSuccess;
  } catch (const std::exception& error) {
    write_stderr(fmt::format("[korvane] search failed: {}\n", error.what()));
    return kExitError;
  }
}

}  // namespace korvane::cli
