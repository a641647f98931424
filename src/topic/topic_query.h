// Which files belong to a topic: every candidate file scored against the query words and their synonyms, scores
// lifted along cross-file calls, and two fall-backs when too little matches (the query's synonyms, then the
// densest files). Pure over the graph and its routes; reading files and printing are the report's business.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/analyzer.h"
#include "model/records.h"
#include "topic/roles.h"

namespace korvane {

// The last reason of every match a fall-back produced.
inline constexpr std::string_view QUERY_FALLBACK_REASON = "(fallback — no direct matches found)";
// Fewer matches than this start the fall-backs.
inline constexpr size_t MIN_QUERY_MATCHES = 3;
inline constexpr double CALL_NEIGHBOR_DECAY = 0.25;
inline constexpr double CALL_NEIGHBOR_MIN_SOURCE_SCORE = 20.0;

// Whether a query may return a file (the command's --paths, --exclude and --no-tests rules); null keeps all.
using QueryFileFilter = std::function<bool(std::string_view file)>;

struct TopicMatches {
  std::vector<std::string> candidates;  // the files considered, in the graph's per-file order
  std::vector<FileMatch> matches;       // best first
};

// The query's matches over the files of `analyzer`'s graph that `filter` keeps, with their reasons, sorted by
// score (highest first) and path, after the fall-backs.
TopicMatches find_topic_matches(std::string_view query, GraphAnalyzer& analyzer, const std::vector<HttpRoute>& routes,
                                const QueryFileFilter& filter);

// At most 6 reasons why `path` matches `query`: path, file-name, symbol and route hits of the expanded words, and
// "test hit" for a test file.
std::vector<std::string> build_match_reasons(std::string_view query, std::string_view path, const RepoGraph& graph,
                                             const std::vector<HttpRoute>& routes);

// Lifts the files that call, or are called by, a match scoring at least `min_source_score`: each gets `decay` x
// that score and the reason "call-neighbor hit: <first symbol>". Neighbours that were no match (and are
// candidates) are appended as new matches, which do not lift others in turn.
std::vector<FileMatch> propagate_call_neighbor_scores(std::vector<FileMatch> matches,
                                                      const std::vector<std::string>& candidate_files,
                                                      const RepoGraph& graph, double decay = CALL_NEIGHBOR_DECAY,
                                                      double min_source_score = CALL_NEIGHBOR_MIN_SOURCE_SCORE);

}  // namespace korvane
