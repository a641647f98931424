/*
 * Finds the files that match a topic query and explains why each one matched. Every file the
 * filter keeps is scored against the expanded words, matches get their reasons, and strong ones
 * lift the files they share calls with before the list is sorted. With too few matches the scoring
 * runs again with the synonyms as query words, and if that is still too little, the analyzer's
 * hotspots replace the result. Scoring, reasons and the retry take their words from one helper, so
 * they agree on what the query means.
 */
#include "topic/topic_query.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "topic/words.h"

namespace korvane {
namespace {

constexpr size_t MAX_MATCH_REASONS = 6;
// Tested between symbols and counting path hits too; stopping at 5 can leave the sixth place for a
// route or test hit.
constexpr size_t SYMBOL_REASONS_STOP = 5;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

void add_unique(std::vector<std::string>& reasons, std::string reason) {
  if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end()) reasons.push_back(std::move(reason));
}

// Lower-cased here because the words are compared with lower-cased paths, symbol names and routes.
std::vector<ExpandedKeyword> expanded_query(std::string_view query) {
  return expand_keywords(split_whitespace(to_lower(query)));
}

// "synonym hit: <source> -> <word>" for a synonym, else `plain`.
std::string word_hit(const ExpandedKeyword& word, std::string plain, std::string_view suffix = "") {
  if (word.source) return fmt::format("synonym hit: {} -> {}{}", *word.source, word.word, suffix);
  return plain;
}

// Either side may be the longer one: a route file "api/users.py" belongs to "src/api/users.py" and
// the other way round.
bool route_belongs_to(const HttpRoute& route, std::string_view path) {
  return route.file == path || std::string_view(route.file).ends_with(path) || path.ends_with(route.file);
}

// Scores every candidate against `query` and sorts the matches (steps shared by the query and its synonym retry).
std::vector<FileMatch> score_candidates(std::string_view query, const std::vector<std::string>& candidates,
                                        const std::vector<TopicFile>& files, const RepoGraph& graph,
                                        const std::vector<HttpRoute>& routes) {
  const std::vector<ExpandedKeyword> expanded = expanded_query(query);
  const std::vector<double> weights = keyword_weights_for(expanded, files);
  std::vector<FileMatch> matches;
  for (const TopicFile& file : files) {
    const std::string& path = file.path();
    const double score = topic_score_for(expanded, weights, file);
    if (score > 0) {
      matches.push_back(
          {path, classify_file_role(path, &graph), score, build_match_reasons(query, path, graph, routes)});
    }
  }
  // Must come before the sort, as it raises scores and appends files at the end.
  matches = propagate_call_neighbor_scores(std::move(matches), candidates, graph);
  std::stable_sort(matches.begin(), matches.end(), [](const FileMatch& a, const FileMatch& b) {
    return a.score != b.score ? a.score > b.score : a.path < b.path;
  });
  return matches;
}

std::vector<FileMatch> hotspot_matches(GraphAnalyzer& analyzer, const QueryFileFilter& keeps) {
  std::vector<FileMatch> matches;
  // The filter applies after at most 20 rows are requested, so fewer may remain. The score is a
  // symbol count, on another scale than query scores, and the analyzer's order is kept.
  for (const HotspotRow& row : analyzer.hotspots(20)) {
    if (keeps && !keeps(row.file)) continue;
    matches.push_back(
        {row.file, "hotspot", static_cast<double>(row.symbol_count), {std::string(QUERY_FALLBACK_REASON)}});
  }
  return matches;
}

// The other files that `path`'s symbols call or are called by, along "call" edges between two symbols. Found from
// the file's own edge lists, so that only files strong enough to lift their neighbours cost anything.
std::set<std::string_view> call_neighbors(const RepoGraph& graph, std::string_view path) {
  // A set, so a file reached through many calls is lifted once per source; its views point into
  // the symbols' own file strings and last only as long as those.
  std::set<std::string_view> neighbors;
  auto add_other_end = [&](size_t index, bool outgoing) {
    const Edge& edge = graph.edge(index);
    if (edge.kind != "call") return;
    const Symbol* other = graph.find_symbol(outgoing ? graph.target_of(edge) : graph.source_of(edge));
    // Ends that are not known symbols are skipped, and calls inside the file must not lift the
    // file itself.
    if (other != nullptr && other->file != path) neighbors.insert(other->file);
  };
  for (const std::string& id : graph.file_symbols.get(path)) {
    const Symbol* own = graph.find_symbol(id);
    if (own == nullptr || own->file != path) continue;
    for (size_t index : graph.outgoing_of(id)) add_other_end(index, true);
    for (size_t index : graph.incoming_of(id)) add_other_end(index, false);
  }
  return neighbors;
}

std::string call_neighbor_tag(const RepoGraph& graph, std::string_view path) {
  for (const std::string& id : graph.file_symbols.get(path)) {
    const Symbol* symbol = graph.find_symbol(id);
    if (symbol != nullptr && !symbol->name.empty()) return "call-neighbor hit: " + symbol->name;
  }
  return "call-neighbor hit";
}

}  // namespace

std::vector<std::string> build_match_reasons(std::string_view query, std::string_view path, const RepoGraph& graph,
                                             const std::vector<HttpRoute>& routes) {
  const std::vector<ExpandedKeyword> words = expanded_query(query);
  const std::string lowered_path = to_lower(path);
  const std::string stem = to_lower(file_stem(path));
  std::vector<std::string> reasons;
  for (const ExpandedKeyword& w : words) {
    if (contains(lowered_path, w.word)) reasons.push_back(word_hit(w, "path hit: " + w.word));
    // Without the suffix the two reasons for a synonym found in both path and stem would read the
    // same, and nothing here removes duplicates.
    if (contains(stem, w.word)) reasons.push_back(word_hit(w, "filename hit: " + w.word, " (filename)"));
  }
  for (const std::string& id : graph.file_symbols.get(path)) {
    const Symbol* symbol = graph.find_symbol(id);
    if (symbol == nullptr) continue;
    const std::string name = to_lower(symbol->name);
    for (const ExpandedKeyword& w : words) {
      // The reason shows the name in its original case. A synonym's reason does not name the
      // symbol, so several symbols, or an earlier path hit, matching the same synonym leave a
      // single entry.
      if (contains(name, w.word)) add_unique(reasons, word_hit(w, "symbol hit: " + symbol->name));
    }
    if (reasons.size() >= SYMBOL_REASONS_STOP) break;
  }
  for (const HttpRoute& route : routes) {
    if (!route_belongs_to(route, path)) continue;
    const std::string route_path = to_lower(route.path);
    const std::string handler = to_lower(route.handler);
    const bool hit = std::any_of(words.begin(), words.end(), [&](const ExpandedKeyword& w) {
      return contains(route_path, w.word) || contains(handler, w.word);
    });
    if (hit) add_unique(reasons, fmt::format("route hit: {} {}", route.method, route.path));
    if (reasons.size() >= MAX_MATCH_REASONS) break;
  }
  if (is_test_like_file(path)) reasons.push_back("test hit");
  // With six or more reasons collected earlier, the test hit falls past the limit and is cut.
  if (reasons.size() > MAX_MATCH_REASONS) reasons.resize(MAX_MATCH_REASONS);
  return reasons;
}

std::vector<FileMatch> propagate_call_neighbor_scores(std::vector<FileMatch> matches,
                                                      const std::vector<std::string>& candidate_files,
                                                      const RepoGraph& graph, double decay, double min_source_score) {
  const std::unordered_set<std::string_view> candidates(candidate_files.begin(), candidate_files.end());
  std::unordered_map<std::string, size_t> match_index;
  for (size_t i = 0; i < matches.size(); ++i) match_index.emplace(matches[i].path, i);
  std::vector<FileMatch> added;
  std::unordered_map<std::string, size_t> added_index;
  const size_t visited = matches.size();
  for (size_t i = 0; i < visited; ++i) {
    // The score is read when the match's turn comes, so lifts from earlier matches count. With the
    // defaults a match of 40 lifts a later one from 15 to 25, which passes 20 and lifts its own
    // neighbours by 6.25.
    if (matches[i].score < min_source_score) continue;
    const std::set<std::string_view> neighbors = call_neighbors(graph, matches[i].path);
    if (neighbors.empty()) continue;
    const std::string tag = call_neighbor_tag(graph, matches[i].path);
    const double amount = matches[i].score * decay;
    for (std::string_view neighbor : neighbors) {
      // Neighbours come from the whole graph, so this check keeps out files the caller's filter
      // rejected.
      if (!candidates.contains(neighbor)) continue;
      const std::string key(neighbor);
      if (auto m = match_index.find(key); m != match_index.end()) {
        add_unique(matches[m->second].reasons, tag);
        matches[m->second].score += amount;
      } else if (auto a = added_index.find(key); a != added_index.end()) {
        // Further sources add to the score, while the reason stays that of the first.
        added[a->second].score += amount;
      } else {
        added_index.emplace(key, added.size());
        added.push_back({key, classify_file_role(key, &graph), amount, {tag}});
      }
    }
  }
  for (FileMatch& match : added) matches.push_back(std::move(match));
  return matches;
}

TopicMatches find_topic_matches(std::string_view query, GraphAnalyzer& analyzer, const std::vector<HttpRoute>& routes,
                                const QueryFileFilter& keeps) {
  const RepoGraph& graph = analyzer.graph();
  TopicMatches result;
  for (const auto& entry : graph.file_symbols) {
    if (!keeps || keeps(entry.first)) result.candidates.push_back(entry.first);
  }
  const std::vector<TopicFile> files = TopicFile::for_files(graph, result.candidates);
  result.matches = score_candidates(query, result.candidates, files, graph, routes);
  if (result.matches.size() >= MIN_QUERY_MATCHES) return result;

  bool broadened = false;
  const std::vector<ExpandedKeyword> expanded = expanded_query(query);
  if (std::any_of(expanded.begin(), expanded.end(), [](const ExpandedKeyword& w) { return w.source.has_value(); })) {
    std::vector<std::string> words;
    for (const ExpandedKeyword& w : expanded) words.push_back(w.word);
    // The synonyms now stand as query words of their own and are expanded in turn, so the second
    // pass can reach further than the first.
    std::vector<FileMatch> wider =
        score_candidates(fmt::format("{}", fmt::join(words, " ")), result.candidates, files, graph, routes);
    // A retry that finds no more files is dropped, keeping the first pass's scores and reasons.
    if (wider.size() > result.matches.size()) {
      result.matches = std::move(wider);
      broadened = true;
    }
  }
  if (result.matches.size() < MIN_QUERY_MATCHES) {
    std::vector<FileMatch> hotspots = hotspot_matches(analyzer, keeps);
    if (!hotspots.empty()) {
      // Hotspots replace the few matches instead of joining them, and already carry the fall-back
      // reason, so returning here avoids adding it twice.
      result.matches = std::move(hotspots);
      return result;
    }
  }
  if (broadened) {
    // Added after the limit of six was applied, so a match can carry more reasons than that, with
    // this one still last.
    for (FileMatch& match : result.matches) match.reasons.emplace_back(QUERY_FALLBACK_REASON);
  }
  return result;
}

}  // namespace korvane
