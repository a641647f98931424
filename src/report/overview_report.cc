/*
 * Builds the Markdown project map from the engine's graph, file analysis, scan statistics and git
 * history. The append helpers add their sections to one shared vector of lines in the order
 * render_overview_report calls them, and a section without rows adds nothing. The vector is
 * finally joined with newlines, so an entry ending in a newline, or an empty entry, becomes a
 * blank line in the report. The granularity is settled before any section is built because it
 * selects the row limits. Clusters may be computed on a second thread and are collected when their
 * section is due. A git failure that is caught here costs only the heat marks or the co-change
 * section, not the report.
 */
#include "report/overview_report.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <future>
#include <set>
#include <system_error>
#include <utility>

#include "engine/engine.h"
#include "git/git_backend.h"
#include "graph/analyzer.h"
#include "graph/clusters.h"
#include "parse/languages.h"
#include "report/report_common.h"
#include "report/routes_report.h"
#include "topic/related.h"
#include "topic/words.h"
#include "util/log.h"
#include "util/number.h"
#include "util/parallel.h"
#include "util/paths.h"

namespace korvane {

namespace {

// These caps are the same at every granularity, unlike those in GranularityLimits. kClusterLimit
// is handed to the engine, while the other two cut lists as they are printed, without a note that
// entries were left out.
constexpr size_t kEntryPointLines = 6;
constexpr int kClusterLimit = 8;
constexpr size_t kClusterRepresentatives = 3;

// The semantic count as printed: the one-decimal value in its shortest form (12.0, 7.4).
std::string semantic_text(double semantic) { return format_shortest(semantic); }

// The plain count when every symbol carries full weight, else both counts.
std::string count_text(double semantic, int64_t symbols, std::string plain) {
  // The comparison is exact: 12 symbols with a semantic count of 12.0 print the caller's plain
  // text, while 11.9 prints both counts. The caller words the plain text itself, since sections
  // phrase it differently.
  if (semantic == static_cast<double>(symbols)) return plain;
  return fmt::format("Semantic symbols {}(total symbols {}）", semantic_text(semantic), symbols);
}

// The separator is part of the result, so callers append it directly and a row without names ends
// without a dangling semicolon.
std::string highlights_text(const std::vector<std::string>& names) {
  if (names.empty()) return "";
  return fmt::format("; key symbols: {}", fmt::join(names, ", "));
}

std::string language_display_name(std::string_view lang) {
  // Keep the array size equal to the number of entries. One entry too many does not compile, but a
  // size too large leaves empty pairs at the end that would match an empty id.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kNames = {{{"python", "Python"},
                                                                                            {"javascript", "JS"},
                                                                                            {"typescript", "TS"},
                                                                                            {"tsx", "TSX"},
                                                                                            {"go", "Go"},
                                                                                            {"rust", "Rust"},
                                                                                            {"c", "C"},
                                                                                            {"cpp", "C++"},
                                                                                            {"java", "Java"},
                                                                                            {"kotlin", "Kotlin"},
                                                                                            {"swift", "Swift"},
                                                                                            {"c_sharp", "C#"},
                                                                                            {"php", "PHP"},
                                                                                            {"ruby", "Ruby"},
                                                                                            {"html", "HTML"},
                                                                                            {"css", "CSS"},
                                                                                            {"json", "JSON"}}};
  for (const auto& [id, name] : kNames) {
    if (id == lang) return std::string(name);
  }
  // An id missing from the table is printed as it is, so a new language still shows up before it
  // gets a display name.
  return std::string(lang);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }
bool ends_with(std::string_view text, std::string_view tail) {
  // The size test must come first: with a longer tail the unsigned subtraction would wrap around
  // and substr would throw.
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// "Python (3f) + TS (2f)": the three languages with most files, ties in order of first appearance.
std::string languages_text(const RepoGraph& graph) {
  // A vector keeps the languages in order of first appearance, which the stable sort below relies
  // on for ties.
  std::vector<std::pair<std::string, int64_t>> counts;
  for (const auto& entry : graph.file_symbols) {
    std::optional<std::string_view> lang = language_for_path(entry.first);
    // Files without a recognised language are not counted. If no file has one, the result is
    // empty, and project_summary takes that as a sign to print nothing.
    if (!lang) continue;
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == *lang; });
    if (it == counts.end()) {
      counts.emplace_back(std::string(*lang), 1);
    } else {
      ++it->second;
    }
  }
  std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> parts;
  // With python 3, go 2, tsx 2 and c 1, met in that order, the text is "Python (3f) + Go (2f) +
  // TSX (2f)" and c is dropped.
  for (size_t i = 0; i < counts.size() && i < 3; ++i) {
    parts.push_back(fmt::format("{} ({}f)", language_display_name(counts[i].first), counts[i].second));
  }
  return fmt::format("{}", fmt::join(parts, " + "));
}

// Stops at the first path that passes. The test receives a view of the graph's own key, so it must
// not keep it beyond the call.
bool any_path(const RepoGraph& graph, auto&& test) {
  for (const auto& entry : graph.file_symbols) {
    if (test(std::string_view(entry.first))) return true;
  }
  return false;
}

// Framework names come first from the detected routes, sorted and without duplicates thanks to the
// set, then from hints in file paths. A hint is a case-sensitive substring of the whole path, so a
// directory name counts as much as a file name.
std::vector<std::string> frameworks(const KorvaneEngine& engine) {
  std::set<std::string> from_routes;
  for (const HttpRoute& route : engine.list_routes()) from_routes.insert(route.framework);
  std::vector<std::string> out(from_routes.begin(), from_routes.end());
  const RepoGraph& g = engine.graph;
  auto path_has = [&](std::string_view part) {
    return any_path(g, [&](std::string_view p) { return contains(p, part); });
  };
  // A framework the routes already named is not named twice (an Axum project has both "axum" routes and
  // "axum" in its paths).
  auto add = [&](const std::string& name) {
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
  };
  // The Rust hints count only if the project has at least one .rs file, but the path holding the
  // hint need not be that file.
  if (any_path(g, [](std::string_view p) { return ends_with(p, ".rs"); })) {
    if (path_has("axum")) add("axum");
    if (path_has("tauri")) add("tauri");
    if (path_has("actix")) add("actix-web");
  }
  // One .tsx or .jsx file is enough to get here, and exactly one of the three names is added. The
  // first match wins: with both config files present the answer is next.js, and react is the
  // fallback when neither is found.
  if (any_path(g, [](std::string_view p) { return ends_with(p, ".tsx") || ends_with(p, ".jsx"); })) {
    if (path_has("next.config")) {
      out.push_back("next.js");
    } else if (path_has("vite.config")) {
      out.push_back("vite");
    } else {
      out.push_back("react");
    }
  }
  return out;
}

// Guesses the project type from the entry points, and the order of the tests decides: a project
// with both main.rs and lib.rs is a binary, not a library. Without entry points the answer is
// "Application" even if routes exist.
std::string project_type(KorvaneEngine& engine) {
  std::vector<std::string> entries = engine.analyzer().entry_points();
  if (entries.empty()) return "Application";
  std::string joined = to_lower(fmt::format("{}", fmt::join(entries, " ")));
  std::string type = "Application";
  // These are substring tests on all entries joined in lower case, so "main.c" also covers main.cc
  // and main.cpp.
  if (contains(joined, "main.rs") || contains(joined, "main.go") || contains(joined, "main.c")) {
    type = "Binary/CLI App";
  } else if (contains(joined, "lib.rs")) {
    type = "Library";
  } else if (std::any_of(entries.begin(), entries.end(), [](const std::string& e) { return contains(e, "server"); }) ||
             !engine.list_routes().empty()) {
    type = "Web Service";
  }
  // Only a binary can be refined to a TUI app; a library or web service with such a path keeps its
  // type.
  if (type == "Binary/CLI App" &&
      any_path(engine.graph, [](std::string_view p) { return contains_lowered(p, "tui"); })) {
    type = "TUI App";
  }
  return type;
}

// Rounding happens once, after summing, so that floating-point residue does not reach the report:
// 0.1 + 0.2 prints as 0.3. An empty analysis prints a bare 0.
std::string semantic_total_text(const FileAnalysis& analysis) {
  if (analysis.size() == 0) return "0";
  double sum = 0.0;
  for (const FileAnalysisRow& row : analysis) sum += row.semantic_symbol_count;
  return semantic_text(round_to(sum, 1));
}

// Steps 1 to 4: title, totals, truncation note and project summary.
void append_header(KorvaneEngine& engine, const std::string& granularity, std::vector<std::string>& lines) {
  // If the root has no slash, rfind returns npos, and adding 1 wraps to 0, so the whole string
  // becomes the name.
  std::string name = engine.project_root().substr(engine.project_root().rfind('/') + 1);
  lines.push_back(
      fmt::format("# Project Map — {}{}\n", name, granularity == "full" ? "" : fmt::format(" ({} mode)", granularity)));
  const ScanStats& stats = engine.scan_stats;
  std::string totals = fmt::format(
      "**Files**: {}  **Symbols**: {}  **Semantic symbols**: {}  **Edges**: {}  **Filtered paths**: {}  "
      "**Filtered large files**: {}",
      stats.processed_files, engine.graph.symbols.size(), semantic_total_text(engine.analyzer().file_analysis()),
      engine.graph.edges.size(), stats.filtered_path_files, stats.filtered_large_files);
  // The engine may have no resolver; that counts as zero configs, and at zero the field is left
  // out of the totals line.
  size_t configs = engine.resolver() ? engine.resolver()->import_config_count() : 0;
  if (configs > 0) totals += fmt::format("  **Import configs**: {}", configs);
  lines.push_back(totals + "\n");
  if (stats.truncated_files > 0) {
    lines.push_back(fmt::format("> `max_files` truncated {} candidate files\n", stats.truncated_files));
  }
  std::string summary = project_summary(engine);
  if (!summary.empty()) lines.push_back("> " + summary + "\n");
}

// The hot set is matched by exact text, so its paths must be relative to the project, as
// get_hot_files returns them. An empty set simply leaves every row unmarked.
void append_reading_order(KorvaneEngine& engine, int limit, const std::unordered_set<std::string>& hot,
                          std::vector<std::string>& lines) {
  std::vector<ReadingOrderRow> rows = engine.analyzer().suggested_reading_order(limit);
  if (rows.empty()) return;
  lines.push_back("## Recommended Reading Order\n");
  for (size_t i = 0; i < rows.size(); ++i) {
    const ReadingOrderRow& r = rows[i];
    lines.push_back(
        fmt::format("{}. `{}`{} — {}；{}{}", i + 1, r.file, hot.count(r.file) ? " [HOT]" : "", r.reason,
                    count_text(r.semantic_symbol_count, r.symbol_count, fmt::format("Symbols {}", r.symbol_count)),
                    highlights_text(r.top_symbols)));
  }
  lines.push_back("");
}

void append_supporting_files(KorvaneEngine& engine, int limit, std::vector<std::string>& lines) {
  std::vector<SupportingFile> rows = engine.supporting_files(limit);
  if (rows.empty()) return;
  lines.push_back("## Supporting Files (non-AST)\n");
  lines.push_back(
      "> Source graph prioritizes source code; key docs, scripts, and configs listed below. Does not replace "
      "AGENTS.md/CLAUDE.md context.\n");
  for (const SupportingFile& f : rows) lines.push_back(fmt::format("- `{}` — {}（{}）", f.file, f.reason, f.role));
  lines.push_back("");
}

void append_modules(KorvaneEngine& engine, int limit, std::vector<std::string>& lines) {
  std::vector<ModuleRow> rows = engine.analyzer().module_summary(limit);
  if (rows.empty()) return;
  lines.push_back("## Module Summary\n");
  for (const ModuleRow& m : rows) {
    lines.push_back(
        fmt::format("- `{}` — {} files / {}; representative `{}`{}", m.module, m.file_count,
                    count_text(m.semantic_symbol_count, m.symbol_count, fmt::format("{} symbols", m.symbol_count)),
                    m.representative_file, highlights_text(m.highlights)));
  }
  lines.push_back("");
}

// The clusters depend on the graph alone, so with a second core they are worked out while the file analysis that
// the sections before them need runs on the calling thread.
std::future<std::vector<ClusterRow>> start_clusters(const KorvaneEngine& engine) {
  // The lambda holds the engine by reference, so the engine must outlive the returned future.
  // While it runs on another thread, the caller keeps using the same engine through non-const
  // calls, so file_clusters must not read anything those sections modify.
  auto work = [&engine] { return engine.file_clusters(kClusterLimit); };
  if (available_cores() > 1) {
    // With the async policy, std::async throws std::system_error when no thread can be started;
    // falling through to the deferred policy keeps the report complete.
    try {
      return std::async(std::launch::async, work);
    } catch (const std::system_error&) {
      // no thread to be had: they are worked out when due
    }
  }
  // A deferred task runs inside the get() call, on the thread that makes it.
  return std::async(std::launch::deferred, work);
}

// The size printed is that of the whole cluster, while at most three representatives are listed: a
// cluster of 12 files with 5 representatives shows "(12 files)" and three paths.
void append_clusters(const std::vector<ClusterRow>& clusters, std::vector<std::string>& lines) {
  if (clusters.empty()) return;
  lines.push_back("## Module Clusters (auto-detected)\n");
  for (const ClusterRow& c : clusters) {
    std::vector<std::string> shown;
    for (size_t i = 0; i < c.representatives.size() && i < kClusterRepresentatives; ++i) {
      shown.push_back("`" + c.representatives[i] + "`");
    }
    lines.push_back(fmt::format("- **{}** ({} files): {}", c.label, c.size, fmt::join(shown, ", ")));
  }
  lines.push_back("");
}

void append_entry_points(KorvaneEngine& engine, std::vector<std::string>& lines) {
  std::vector<std::string> entries = engine.analyzer().entry_points();
  if (entries.empty()) return;
  lines.push_back("## Entry Points\n");
  for (size_t i = 0; i < entries.size() && i < kEntryPointLines; ++i) lines.push_back("- `" + entries[i] + "`");
  lines.push_back("");
}

void append_hotspots(KorvaneEngine& engine, int limit, std::vector<std::string>& lines) {
  std::vector<HotspotRow> rows = engine.analyzer().hotspots(limit);
  if (rows.empty()) return;
  lines.push_back("## High-Density Files (by semantic symbol density, label/config noise reduced)\n");
  for (const HotspotRow& h : rows) {
    lines.push_back(
        fmt::format("- {} `{}` — {}", risk_mark(h.risk), h.file,
                    count_text(h.semantic_symbol_count, h.symbol_count, fmt::format("{}  symbols", h.symbol_count))));
  }
  lines.push_back("");
}

// "  (← 2 callers, → 1 callees)", or the one word that says why a symbol without calls matters.
std::string importance_hint(const SummarySymbolRow& s) {
  // The fallback words apply only when there are neither callers nor callees, and the first match
  // wins: an exported class reads "type definition", and a score of exactly 10 is still
  // "leaf/entry".
  std::vector<std::string> parts;
  if (s.incoming_calls > 0) parts.push_back(fmt::format("← {} callers", s.incoming_calls));
  if (s.outgoing_calls > 0) parts.push_back(fmt::format("→ {} callees", s.outgoing_calls));
  if (parts.empty()) {
    if (s.kind == "class") {
      parts.push_back("type definition");
    } else if (s.visibility == "exported") {
      parts.push_back("exported");
    } else if (s.summary_score > 10) {
      parts.push_back("high-importance leaf");
    } else {
      parts.push_back("leaf/entry");
    }
  }
  return fmt::format("  ({})", fmt::join(parts, ", "));
}

// PageRank is scaled by 1000 to be readable with one decimal: 0.0042 prints as 4.2.
std::string symbol_line(const SummarySymbolRow& s) {
  std::string line =
      fmt::format("- {} **{}** `({})` L{} Score={} PR={}{}", visibility_mark(s.visibility), s.name, s.kind, s.line,
                  format_fixed(s.summary_score, 2), format_fixed(s.pagerank * 1000, 1), importance_hint(s));
  // Two spaces before the newline are a Markdown hard break, and the indent after it keeps the
  // signature inside the same bullet.
  if (!s.signature.empty()) line += "  \n  *`" + s.signature + "`*";
  return line;
}

void append_key_symbols(KorvaneEngine& engine, const GranularityLimits& limits, std::vector<std::string>& lines) {
  std::vector<SummarySection> sections =
      engine.analyzer().summary_symbols(limits.summary_files, limits.symbols_per_file);
  if (sections.empty()) return;
  lines.push_back("## Key Implementation Symbols\n");
  lines.push_back(
      "> Implementation symbols ranked by importance; tests, HTML tags, CSS selectors, and JSON keys are "
      "deprioritized.\n");
  for (const SummarySection& section : sections) {
    lines.push_back("### `" + section.file + "`\n");
    if (!section.reason.empty()) lines.push_back("- Reason: " + section.reason);
    for (const SummarySymbolRow& s : section.symbols) lines.push_back(symbol_line(s));
    // Each file's block closes with its own blank line, which sets the next file heading apart
    // from the list above it.
    lines.push_back("");
  }
}

// The project's path below the repository's top directory ("" when they coincide or it is not below).
std::string project_prefix(const std::string& project_root, const std::string& toplevel) {
  // The comparison below is plain text, so both paths must have the same form. The top directory
  // is resolved here, while project_root is used as given.
  std::string top = resolve_path(toplevel);
  // The slash test rejects siblings that merely share a beginning: with top /w/app, the root
  // /w/app/api gives "api", but /w/app-old gives "". The size test requires at least one character
  // after the slash.
  if (project_root.size() > top.size() + 1 && project_root.compare(0, top.size(), top) == 0 &&
      project_root[top.size()] == '/') {
    return project_root.substr(top.size() + 1);
  }
  return "";
}

// Turns a path relative to the repository into one relative to the project. With prefix "api",
// "api/x.go" becomes "x.go", while "api2/x.go" and other paths outside the project come back
// unchanged.
std::string strip_prefix(const std::string& path, const std::string& prefix) {
  if (!prefix.empty() && path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
      path[prefix.size()] == '/') {
    return path.substr(prefix.size() + 1);
  }
  return path;
}

// The file path is relative to the project; the neighbour's is too if it lies inside the project,
// otherwise it stays relative to the repository.
struct CoChangePair {
  std::string file;
  std::string neighbour;
  int64_t count = 0;
};

// The non-test files with the highest file score, ties in analysis order.
std::vector<std::string> best_scored_files(KorvaneEngine& engine, size_t limit) {
  // Pointers avoid copying the rows while sorting, which requires file_analysis() to refer to rows
  // that stay in place until the paths are copied out below.
  std::vector<const FileAnalysisRow*> rows;
  for (const FileAnalysisRow& row : engine.analyzer().file_analysis()) {
    if (!row.is_test_file) rows.push_back(&row);
  }
  std::stable_sort(rows.begin(), rows.end(), [](const auto* a, const auto* b) { return a->score > b->score; });
  std::vector<std::string> files;
  for (size_t i = 0; i < rows.size() && i < limit; ++i) files.push_back(rows[i]->file);
  return files;
}

}  // namespace

// Returns the files changed within the last given number of days, relative to the project where
// they lie inside it. Git errors are logged at debug level and give an empty set, so the caller
// needs no error handling for them.
std::unordered_set<std::string> get_hot_files(const std::string& project_root, int days) {
  std::optional<std::string> toplevel;
  try {
    toplevel = GitBackend(project_root).show_toplevel();
  } catch (const std::exception& error) {
    get_logger("korvane").debug(fmt::format("Git init failed for hot files: {}", error.what()));
  }
  if (!toplevel) return {};
  std::string prefix = project_prefix(project_root, *toplevel);
  std::unordered_set<std::string> hot;
  try {
    for (const std::string& path : GitBackend(project_root).diff_name_only_since(days)) {
      if (!path.empty()) hot.insert(strip_prefix(path, prefix));
    }
  } catch (const std::exception& error) {
    get_logger("korvane").debug(fmt::format("Git diff failed for hot files: {}", error.what()));
    // Paths gathered before the failure are discarded, so the result is either complete or empty.
    return {};
  }
  return hot;
}

// Asks git for the co-change neighbours of the best-scored non-test files and returns the finished
// section, or no lines at all when there is no repository or no pair qualifies.
std::vector<std::string> render_co_change_section(KorvaneEngine& engine, int co_change_days) {
  constexpr size_t kFiles = 8;
  constexpr int kNeighbours = 3;
  constexpr size_t kMaxPairs = 10;
  constexpr int64_t kMinCount = 2;
  const std::string& root = engine.project_root();
  std::optional<std::string> toplevel;
  try {
    toplevel = GitBackend(root).show_toplevel();
  } catch (const std::exception& error) {
    get_logger("korvane").debug(fmt::format("Git init failed for co-change: {}", error.what()));
  }
  if (!toplevel) return {};
  std::string prefix = project_prefix(root, *toplevel);

  std::vector<CoChangePair> pairs;
  std::set<std::pair<std::string, std::string>> seen;
  for (const std::string& file : best_scored_files(engine, kFiles)) {
    // The history lookup takes paths from the repository's top, so the prefix is put back:
    // "main.go" in a project at svc/api becomes "svc/api/main.go". strip_prefix undoes this for
    // the neighbours returned.
    std::string repo_path = prefix.empty() ? file : prefix + "/" + file;
    for (auto& [path, count] : get_co_change_neighbors(root, repo_path, kNeighbours, co_change_days)) {
      std::string neighbour = strip_prefix(path, prefix);
      // A pair has no direction: if a.cc already listed b.cc, the same pair is skipped when b.cc
      // has its turn. A pair seen together only once is ignored as well.
      if (count < kMinCount || seen.count({file, neighbour}) || seen.count({neighbour, file})) continue;
      // The neighbour must be copied into the set before the next line moves it away.
      seen.insert({file, neighbour});
      pairs.push_back(CoChangePair{file, std::move(neighbour), count});
    }
    // The limit is checked only between files, so the list can overshoot: 9 pairs plus 3 from the
    // next file make 12, of which the sort and the printing loop keep the best 10. Files are
    // visited by descending score, so pairs of later files are not considered once the limit is
    // reached.
    if (pairs.size() >= kMaxPairs) break;
  }
  if (pairs.empty()) return {};
  // Equal counts keep the order of discovery, which puts pairs from better-scored files first.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.count > b.count; });
  std::vector<std::string> lines = {
      "## Implicit Coupling (Git Co-change)\n",
      "> Files frequently changed together in git history; may indicate implicit dependencies not declared in "
      "code.\n"};
  for (size_t i = 0; i < pairs.size() && i < kMaxPairs; ++i) {
    lines.push_back(
        fmt::format("- `{}` ↔ `{}` — co-changed {} times", pairs[i].file, pairs[i].neighbour, pairs[i].count));
  }
  lines.push_back("");
  return lines;
}

// The values are positional and follow the field order of GranularityLimits, so reordering its
// fields means reordering all three rows. Any other name, "full" included, gets the last and
// largest set; "auto" must therefore be resolved beforehand.
GranularityLimits granularity_limits(std::string_view granularity) {
  if (granularity == "compact") return {0, 5, 0, 3, 2, 3};
  if (granularity == "medium") return {5, 5, 5, 4, 3, 6};
  return {8, 8, 10, 6, 4, 8};
}

// Larger projects get a shorter report: 49 files give full, 50 and 300 give medium, 301 gives
// compact.
std::string auto_granularity(int64_t processed_files) {
  if (processed_files < 50) return "full";
  if (processed_files <= 300) return "medium";
  return "compact";
}

std::string auto_granularity(const KorvaneEngine& engine) {
  return auto_granularity(engine.scan_stats.processed_files);
}

// Without a recognised language the whole summary is empty, project type and frameworks included.
// The framework part is added only when at least one name was found.
std::string project_summary(KorvaneEngine& engine) {
  std::string languages = languages_text(engine.graph);
  if (languages.empty()) return "";
  std::string summary = fmt::format("**Project Type**: {} | **Language**: {}", project_type(engine), languages);
  std::vector<std::string> names = frameworks(engine);
  if (!names.empty()) summary += fmt::format(" | **Framework**: {}", fmt::join(names, ", "));
  return summary;
}

std::string render_overview_report(KorvaneEngine& engine, int64_t max_chars, bool with_heat, bool with_co_change,
                                   std::string_view granularity, int co_change_days) {
  // Started before anything else so that the work can overlap with the file analysis triggered by
  // the header and the sections after it.
  std::future<std::vector<ClusterRow>> clusters = start_clusters(engine);
  // Only "auto" is replaced by a size-based choice. Any other text is kept and appears in the
  // title, even if granularity_limits does not know it and falls back to the full limits.
  std::string mode = granularity == "auto" ? auto_granularity(engine) : std::string(granularity);
  GranularityLimits limits = granularity_limits(mode);
  std::unordered_set<std::string> hot;
  // Git is consulted for heat only on request; otherwise the empty set leaves the reading order
  // unmarked.
  if (with_heat) hot = get_hot_files(engine.project_root());

  std::vector<std::string> lines;
  append_header(engine, mode, lines);
  append_reading_order(engine, limits.reading_order, hot, lines);
  append_supporting_files(engine, limits.supporting_files, lines);
  append_modules(engine, limits.modules, lines);
  // Waits for the worker, or does the work now if it was deferred. An exception thrown while
  // clustering surfaces here, and get() may be called only once on this future.
  append_clusters(clusters.get(), lines);
  append_entry_points(engine, lines);
  for (std::string& line : render_route_section(engine)) lines.push_back(std::move(line));
  append_hotspots(engine, limits.hotspots, lines);
  append_key_symbols(engine, limits, lines);
  if (with_co_change) {
    for (std::string& line : render_co_change_section(engine, co_change_days)) lines.push_back(std::move(line));
  }
  // The budget applies to the joined text, after all sections have been built, so a small
  // max_chars shortens the output but saves no work.
  return truncate_output(fmt::format("{}", fmt::join(lines, "\n")), max_chars);
}

}  // namespace korvane
