/*
 * Scans a project and answers two kinds of lookup: a topic query that gathers matching files with
 * their related tests, and a ranked symbol search. The topic query first folds its path options
 * into one predicate, because the matcher applies that predicate while it collects files. It then
 * cuts the matches to a top list and looks for tests from that list alone. Both commands catch
 * standard exceptions at their own boundary and turn them into a message and an exit code.
 */
#include "cli/commands/query.h"

#include <fmt/format.h>

#include <algorithm>

#include "cli/exit_codes.h"
#include "cli/output.h"
#include "cli/project.h"
#include "report/query_report.h"
#include "report/search_report.h"
#include "session/session.h"
#include "topic/topic_query.h"
#include "topic/words.h"
#include "util/json.h"

namespace korvane::cli {
namespace {

// The query always scans with this file limit; it has no option for it.
constexpr int QUERY_SCAN_MAX_FILES = 8000;

// The normalised prefixes of a comma-separated --paths or --exclude value; blank items are ignored. Throws the
// normalisation message for an item that is empty after trimming slashes, outside the project or starts with "-".
std::vector<std::string> path_prefixes(const std::string& root, const std::optional<std::string>& list) {
  // The result is empty both for an absent list and for one made of blanks and commas; the filter
  // built from it reads an empty include list as no restriction.
  std::vector<std::string> prefixes;
  if (!list) return prefixes;
  size_t start = 0;
  while (start <= list->size()) {
    // Clamping to the size matters when no comma is left: npos + 1 would wrap to 0 and restart the
    // loop forever. For "src,lib" (size 7) the first pass stops at comma 3 and takes "src"; the
    // second clamps to 7, takes "lib" and sets start to 8, which ends the loop.
    size_t comma = std::min(list->find(',', start), list->size());
    std::string_view item = std::string_view(*list).substr(start, comma - start);
    if (!split_whitespace(item).empty()) prefixes.push_back(normalize_path_prefix(root, item));
    start = comma + 1;
  }
  return prefixes;
}

// The returned closure owns both prefix lists, so it stays valid after the caller's vectors are
// gone. Exclusion wins: a file under both an included and an excluded prefix is dropped.
QueryFileFilter file_filter(std::vector<std::string> paths, std::vector<std::string> exclude, bool no_tests) {
  return [paths = std::move(paths), exclude = std::move(exclude), no_tests](std::string_view file) {
    auto under = [&](const std::string& prefix) { return path_matches_prefix(file, prefix); };
    if (!paths.empty() && std::none_of(paths.begin(), paths.end(), under)) return false;
    if (std::any_of(exclude.begin(), exclude.end(), under)) return false;
    return !(no_tests && is_test_like_file(file));
  };
}

// Test-like files are left out as starting points for the related-test lookup; the remaining paths
// keep their match order.
std::vector<std::string> non_test_files(const std::vector<FileMatch>& matches) {
  std::vector<std::string> files;
  for (const FileMatch& match : matches) {
    if (!is_test_like_file(match.path)) files.push_back(match.path);
  }
  return files;
}

}  // namespace

int run_query(const std::string& project, int /*max_files: the query always scans QUERY_SCAN_MAX_FILES*/,
              const std::string& query, int max_result_files, int max_result_symbols, bool no_tests, bool as_json,
              const std::optional<std::string>& paths, const std::optional<std::string>& exclude, int context_lines) {
  try {
    std::shared_ptr<KorvaneEngine> engine = scan_engine(project, QUERY_SCAN_MAX_FILES);
    const std::string& root = engine->project_root();
    QueryFileFilter keeps = file_filter(path_prefixes(root, paths), path_prefixes(root, exclude), no_tests);
    TopicMatches found = find_topic_matches(query, engine->analyzer(), engine->routes, keeps);
    // A negative limit counts as 0, and the minimum keeps the end iterator inside the vector: 3
    // matches with a limit of 20 copy 3, a limit of -1 copies none.
    std::vector<FileMatch> top(
        found.matches.begin(),
        found.matches.begin() + std::min<size_t>(found.matches.size(), std::max(0, max_result_files)));
    std::vector<TestMatch> tests;
    if (!no_tests) tests = find_related_tests(non_test_files(top), engine->graph, root, &engine->process_runner());
    if (as_json) {
      Json doc = Json::object();
      doc["command"] = "query";
      doc["project"] = root;
      doc["query"] = query;
      doc["scanStats"] = scan_stats_payload(*engine);
      // Both totals are taken before the cut to `top`, so the JSON can tell how many matches
      // existed beyond those listed.
      doc["result"] = query_result_json(*engine, found.candidates.size(), found.matches.size(), top, tests,
                                        max_result_files, max_result_symbols);
      write_stdout(json_dumps(doc, pretty_json()) + "\n");
    } else {
      write_stdout(render_query_report(*engine, query, top, tests, max_result_files, max_result_symbols,
                                       DEFAULT_QUERY_MAX_CHARS, context_lines) +
                   "\n");
    }
    return kExitSuccess;
  } catch (const std::exception& error) {
    write_stderr(fmt::format("[korvane] query failed: {}\n", error.what()));
    return kExitError;
  }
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
    // A search without a hit still succeeds if the analyzer has hotspots to offer instead;
    // kExitNoResults is left for the case where that list is empty too.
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
