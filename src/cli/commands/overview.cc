/*
 * Prints summaries of a scanned project: a short scan result, a full overview as text or JSON, and
 * a ranking of files by symbol count. Every command gets an engine from scan_engine and asks its
 * analyzer for rows, which are then formatted here or handed to render_overview_report. Output is
 * written once it is complete, and an exception becomes a message on standard error with
 * kExitError.
 */
#include "cli/commands/overview.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "cli/exit_codes.h"
#include "cli/output.h"
#include "cli/project.h"
#include "model/constants.h"
#include "report/overview_report.h"
#include "session/session.h"
#include "util/json.h"

namespace korvane::cli {

// Takes the engine's own summary lines and adds entry points and the five densest files. The
// header line and the closing hint are fixed text.
int run_scan(const std::string& project, int max_files) {
  try {
    std::shared_ptr<KorvaneEngine> engine = scan_engine(project, max_files);
    std::vector<HotspotRow> hotspots = engine->analyzer().hotspots(5);
    std::vector<std::string> entries = engine->analyzer().entry_points();
    std::vector<std::string> lines = {"✅ Scan complete — `" + engine->project_root() + "`", ""};
    for (std::string& line : engine->scan_summary_lines()) {
      // rfind with position 0 matches only at the start of the line, so this is a prefix test. It
      // must run before the line is moved away.
      bool large = line.rfind("- Filtered large files:", 0) == 0;
      lines.push_back(std::move(line));
      // The truncation count is placed right after the large-files line, and only when files were
      // cut off. If the summary has no line with that prefix, the count is not shown.
      if (large && engine->scan_stats.truncated_files != 0) {
        lines.push_back(fmt::format("- max_files truncated: {}", engine->scan_stats.truncated_files));
      }
    }
    lines.push_back("- Entry points: " +
                    (entries.empty() ? std::string("None detected") : fmt::format("{}", fmt::join(entries, ", "))));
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

namespace {

void print_text(std::string text) {
  text += '\n';
  write_stdout(text);
}

template <typename Row>
Json rows_json(const std::vector<Row>& rows) {
  Json out = Json::array();
  for (const Row& row : rows) out.push_back(to_json(row));
  return out;
}

// The overview's facts as one JSON document; granularity and the size limit do not apply.
Json overview_json(KorvaneEngine& engine, bool with_heat) {
  // The analyzer belongs to the engine and is used by reference, so the engine must outlive this
  // call.
  GraphAnalyzer& analyzer = engine.analyzer();
  Json supporting = Json::array();
  for (const SupportingFile& f : engine.supporting_files(DEFAULT_OVERVIEW_JSON_SUPPORTING_FILES)) {
    supporting.push_back(Json{{"file", f.file}, {"role", f.role}, {"reason", f.reason}});
  }
  Json hot = Json::array();
  if (with_heat) {
    // Read only on request; otherwise `hot_files` stays an empty array. The set has no defined
    // order, so the names are sorted to make the output repeatable.
    std::unordered_set<std::string> files = get_hot_files(engine.project_root());
    std::vector<std::string> sorted(files.begin(), files.end());
    std::sort(sorted.begin(), sorted.end());
    for (std::string& file : sorted) hot.push_back(std::move(file));
  }
  Json doc = Json::object();
  doc["project_root"] = engine.project_root();
  doc["scan_stats"] = scan_stats_payload(engine);
  doc["entry_points"] = analyzer.entry_points();
  doc["hotspots"] = rows_json(analyzer.hotspots(DEFAULT_OVERVIEW_JSON_HOTSPOTS));
  doc["reading_order"] = rows_json(analyzer.suggested_reading_order(DEFAULT_OVERVIEW_JSON_READING_ORDER));
  doc["modules"] = rows_json(analyzer.module_summary(DEFAULT_OVERVIEW_JSON_MODULES));
  doc["summary_symbols"] =
      rows_json(analyzer.summary_symbols(DEFAULT_OVERVIEW_JSON_SUMMARY_FILES, DEFAULT_OVERVIEW_JSON_SYMBOLS_PER_FILE));
  doc["supporting_files"] = std::move(supporting);
  doc["hot_files"] = std::move(hot);
  return doc;
}

// A risk other than "high" or "medium", including an empty or unknown one, gets the green dot.
std::string_view hotspot_dot(std::string_view risk) {
  if (risk == "high") return "🔴";
  if (risk == "medium") return "🟡";
  return "🟢";
}

}  // namespace

// `max_chars`, `with_co_change`, `granularity` and `co_change_days` reach only the text report,
// while `with_heat` applies to both forms.
int run_overview(const std::string& project, int max_files, int max_chars, bool as_json, bool with_heat,
                 bool with_co_change, const std::string& granularity, int co_change_days) {
  try {
    // Requested before the scan and handed to the engine after it. The handover must come before
    // either report is built, because overview_json asks the engine for supporting files.
    auto supporting = prefetch_supporting_files(resolve_project(project));
    std::shared_ptr<KorvaneEngine> engine = scan_engine(project, max_files);
    engine->use_prefetched_supporting_files(std::move(supporting));
    if (as_json) {
      print_text(json_dumps(overview_json(*engine, with_heat), pretty_json()));
    } else {
      print_text(render_overview_report(*engine, max_chars, with_heat, with_co_change, granularity, co_change_days));
    }
    return kExitSuccess;
  } catch (const std::exception& error) {
    write_stderr(fmt::format("[korvane] overview failed: {}\n", error.what()));
    return kExitError;
  }
}

// `limit` goes to the analyzer as it is. If no rows come back, only the heading is printed and the
// command still succeeds.
int run_hotspots(const std::string& project, int max_files, int limit) {
  try {
    std::shared_ptr<KorvaneEngine> engine = scan_engine(project, max_files);
    std::vector<std::string> lines = {"## High-Density Files (by symbol count)\n"};
    std::vector<HotspotRow> rows = engine->analyzer().hotspots(limit);
    for (size_t i = 0; i < rows.size(); ++i) {
      // Ranks start at 1, so the row at index 0 is printed as "1.".
      lines.push_back(fmt::format("{}. {} `{}` — **{}** symbols", i + 1, hotspot_dot(rows[i].risk), rows[i].file,
                                  rows[i].symbol_count));
    }
    print_text(fmt::format("{}", fmt::join(lines, "\n")));
    return kExitSuccess;
  } catch (const std::exception& error) {
    write_stderr(fmt::format("[korvane] hotspots failed: {}\n", error.what()));
    return kExitError;
  }
}

}  // namespace korvane::cli
