/*
 * Scores the symbols of a repository graph and condenses them into file-level reports: hotspots,
 * modules, a reading order and summary sections. The reports share one table with a row per file,
 * built on first use and kept until calculate_pagerank drops it. Building it resolves the edges to
 * symbol positions and call counts, fills the rows from each file's symbols, adds the edge counts
 * between files, and scores each row last. Symbol search, call chains and edge counts read the
 * graph directly, without the table. Orders break ties by fixed rules, so equal scores do not
 * shuffle the reports.
 */
#include "graph/analyzer.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <stdexcept>
#include <unordered_set>

#include "topic/roles.h"
#include "topic/words.h"
#include "util/log.h"
#include "util/number.h"
#include "util/parallel.h"

namespace korvane {
namespace {

// Tested before an id is taken from the queue, so the edges of one symbol may push the queue past
// the limit before the search stops. The log messages in bfs spell out this number and the next,
// and must be changed with them.
constexpr size_t kBfsQueueLimit = 10000;
constexpr size_t kBfsResultLimit = 1000;
// Only this many of a file's best symbols add to its implementation score; those ranked lower have
// no effect on it.
constexpr size_t kImplementationSymbols = 5;
// Also bounds the copies made for reading rows and module highlights.
constexpr size_t kTopSymbols = 3;

// Scores compared as keys: NaN (only possible from corrupt input) sorts as the lowest value, so comparators stay
// strict weak orders.
double key(double value) { return std::isnan(value) ? -std::numeric_limits<double>::infinity() : value; }

// Edges of kinds other than "call" and "import" are not counted, and imports only on the incoming
// side.
struct CallCounts {
  int64_t incoming_calls = 0;
  int64_t outgoing_calls = 0;
  int64_t incoming_imports = 0;
};

// Counts for one symbol from its own edge lists. edge_ends counts the same things for all symbols
// at once; the two must agree, or a symbol's score in the summary would differ from the one its
// file's row was built on.
CallCounts call_counts(const RepoGraph& graph, std::string_view id) {
  CallCounts counts;
  for (size_t e : graph.incoming_of(id)) {
    const std::string& kind = graph.edge(e).kind;
    if (kind == "call") ++counts.incoming_calls;
    if (kind == "import") ++counts.incoming_imports;
  }
  // The comparison adds 1 for a call and 0 for anything else.
  for (size_t e : graph.outgoing_of(id)) counts.outgoing_calls += graph.edge(e).kind == "call";
  return counts;
}

// An exported function with 2 incoming calls, 1 outgoing call, 6 incoming imports and a pagerank
// of 0.01 sums to 8 + 1.5 + 0.6 + 1.2 + 0.55 + 0.4 = 12.25, which the symbol's signal weight then
// multiplies. Imports stop counting after the fourth, so they add at most 0.6.
double score_from_counts(const Symbol& symbol, const CallCounts& counts) {
  // Compared as views, which look at the lengths first: this runs for every symbol of the per-file analysis.
  const std::string_view visibility = symbol.visibility;
  const std::string_view kind = symbol.kind;
  const double visibility_bonus = visibility == "exported" ? 1.2 : visibility == "public" ? 0.45 : 0.0;
  const double kind_bonus = kind == "class" ? 1.0 : (kind == "method" || kind == "function") ? 0.55 : 0.2;
  const double sum = static_cast<double>(counts.incoming_calls) * 4.0 +
                     static_cast<double>(counts.outgoing_calls) * 1.5 +
                     static_cast<double>(std::min<int64_t>(counts.incoming_imports, 4)) * 0.15 + visibility_bonus +
                     kind_bonus + symbol.pagerank * 40.0;
  return sum * signal_weight_for_symbol(symbol);
}

// Both bounds are inclusive: exactly 4.0 is "medium" and exactly 12.0 is "high".
std::string_view risk_for(double semantic_symbol_count) {
  if (semantic_symbol_count >= 12.0) return "high";
  if (semantic_symbol_count >= 4.0) return "medium";
  return "low";
}

// Labels add up in a fixed order. A file with 3 neighbours, no exports and a semantic count of 5
// gets "cross-module hub, dense logic"; the fallback text appears only when no test matched.
std::string reading_reason(const FileAnalysisRow& row) {
  std::string reason;
  auto add = [&](std::string_view label) {
    if (!reason.empty()) reason += ", ";
    reason += label;
  };
  if (row.neighbor_count >= 3) add("cross-module hub");
  if (row.exported_count >= 2.0) add("large export surface");
  if (row.semantic_symbol_count >= 5.0) add("dense logic");
  if (row.is_test_file) add("test verification entry");
  return reason.empty() ? "key symbols concentrated" : reason;
}

ReadingOrderRow reading_row(const FileAnalysisRow& row, std::string reason) {
  std::vector<std::string> top(row.top_symbols.begin(),
                               row.top_symbols.begin() + std::min(row.top_symbols.size(), kTopSymbols));
  return {row.file, std::move(reason), std::move(top), row.symbol_count, round_to(row.semantic_symbol_count, 1)};
}

// Zero and negative limits both mean no rows; without the test a negative value would turn into a
// huge size.
size_t clamp_limit(int limit) { return limit <= 0 ? 0 : static_cast<size_t>(limit); }

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// FileAnalysis

const FileAnalysisRow* FileAnalysis::find(std::string_view file) const {
  // The pointer leads into the row vector, so it holds only while the table exists and gains no
  // rows.
  auto it = index_.find(file);
  return it == index_.end() ? nullptr : &rows_[it->second];
}

// neighbor_rows is ordered by row index, which says nothing about the paths, so the names are
// sorted here.
std::vector<std::string> FileAnalysis::neighbor_files(const FileAnalysisRow& row) const {
  std::vector<std::string> files;
  files.reserve(row.neighbor_rows.size());
  for (size_t i : row.neighbor_rows) files.push_back(rows_[i].file);
  std::sort(files.begin(), files.end());
  return files;
}

// Finds or creates the row of a file. It may grow the row vector and so invalidate references into
// it, which is why an index is returned and callers look the row up again.
size_t FileAnalysis::row_for(std::string_view file) {
  if (auto it = index_.find(file); it != index_.end()) return it->second;
  const size_t row = append_row(file);
  rows_[row].is_test_file = is_test_like_file(file);
  return row;
}

// Does not check whether the file already has a row: the caller must know that it is new, or the
// index would keep the older row and this one could not be found. The test-file flag is left for
// the caller to set.
size_t FileAnalysis::append_row(std::string_view file) {
  const size_t row = rows_.size();
  index_.emplace(std::string(file), row);
  rows_.emplace_back();
  rows_.back().file = std::string(file);
  return row;
}

// ---------------------------------------------------------------------------------------------------------------
// Row forms

Json to_json(const HotspotRow& row) {
  return Json{{"file", row.file},
              {"symbol_count", row.symbol_count},
              {"semantic_symbol_count", row.semantic_symbol_count},
              {"risk", row.risk}};
}

Json to_json(const ReadingOrderRow& row) {
  return Json{{"file", row.file},
              {"reason", row.reason},
              {"top_symbols", row.top_symbols},
              {"symbol_count", row.symbol_count},
              {"semantic_symbol_count", row.semantic_symbol_count}};
}

Json to_json(const ModuleRow& row) {
  return Json{{"module", row.module},
              {"file_count", row.file_count},
              {"symbol_count", row.symbol_count},
              {"semantic_symbol_count", row.semantic_symbol_count},
              {"pagerank_sum", row.pagerank_sum},
              {"semantic_pagerank_sum", row.semantic_pagerank_sum},
              {"representative_file", row.representative_file},
              {"highlights", row.highlights}};
}

Json to_json(const SummarySymbolRow& row) {
  return Json{{"name", row.name},
              {"kind", row.kind},
              {"line", row.line},
              {"visibility", row.visibility},
              {"signature", row.signature},
              {"pagerank", row.pagerank},
              {"summary_score", row.summary_score},
              {"incoming_calls", row.incoming_calls},
              {"outgoing_calls", row.outgoing_calls}};
}

Json to_json(const SummarySection& section) {
  // Starting from an explicit array means that a section without symbols still writes a list. The
  // order is the ranked one of the section.
  Json symbols = Json::array();
  for (const SummarySymbolRow& row : section.symbols) symbols.push_back(to_json(row));
  return Json{{"file", section.file},
              {"reason", section.reason},
              {"symbol_count", section.symbol_count},
              {"semantic_symbol_count", section.semantic_symbol_count},
              {"symbols", std::move(symbols)}};
}

// "src/git/a.cc" gives "src/git" because "src" is a container, "docs/x/y.md" gives "docs", and
// "main.py" gives "(root)". Empty and "." components are skipped, so "./src//git/a.cc" also lands
// in "src/git". A file directly inside a container becomes its own bucket: "src/main.rs" stays
// "src/main.rs".
std::string module_bucket_for_file(std::string_view path) {
  static constexpr std::array<std::string_view, 9> kContainers = {"app",    "lib",     "src",      "apps",    "libs",
                                                                  "crates", "modules", "packages", "services"};
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size() && parts.size() < 2) {
    // A missing slash gives npos, clamped to the path's length so that the last component is cut
    // correctly and start moves past the end, which stops the loop.
    size_t slash = std::min(path.find('/', start), path.size());
    std::string_view part = path.substr(start, slash - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = slash + 1;
  }
  // A third component only matters as "more than one"; two are enough to decide.
  if (parts.size() <= 1) return "(root)";
  if (std::find(kContainers.begin(), kContainers.end(), parts[0]) != kContainers.end()) {
    return std::string(parts[0]) + "/" + std::string(parts[1]);
  }
  return std::string(parts[0]);
}

// ---------------------------------------------------------------------------------------------------------------
// GraphAnalyzer

struct GraphAnalyzer::RankedSymbol {
  // Points into the graph's symbol map, so a list of these must not outlive a change to that map.
  const Symbol* symbol;
  double score;
  CallCounts counts;
};

// For every edge, the map positions of its source and target symbols (kNone when absent), and per symbol position
// its call counts.
struct GraphAnalyzer::EdgeEnds {
  // The largest 32-bit value, so it cannot meet the position of a real symbol in any map smaller
  // than that.
  static constexpr uint32_t kNone = UINT32_MAX;
  std::vector<uint32_t> source;
  std::vector<uint32_t> target;
  std::vector<CallCounts> counts;
  std::vector<uint32_t> rows;  // per symbol position: its file's row once known, else kNone
};

void GraphAnalyzer::calculate_pagerank(RepoGraph& graph, double damping, int max_iter, double tol) {
  // Compares addresses, not contents: the cached table describes graph_, and ranking another graph
  // would leave the two unrelated.
  if (&graph != &graph_) throw std::invalid_argument("calculate_pagerank: not the graph this analyzer reads");
  if (graph.symbols.empty()) return;
  // The qualified name selects the free function; unqualified, the call would find this method
  // again.
  korvane::calculate_pagerank(graph, damping, max_iter, tol);
  // Rows hold pagerank sums and scores built on them, so they are stale now. The cached entry
  // points depend on paths alone and are kept.
  analysis_.reset();
}

// The search text is lowered once, before the loop. The stable sort leaves symbols of equal
// pagerank in the map's order.
std::vector<const Symbol*> GraphAnalyzer::query_symbol(std::string_view name) const {
  const std::string needle = to_lower(name);
  std::vector<const Symbol*> matches;
  for (const auto& [id, symbol] : graph_.symbols) {
    if (contains_lowered(symbol.name, needle)) matches.push_back(&symbol);
  }
  std::stable_sort(matches.begin(), matches.end(),
                   [](const Symbol* a, const Symbol* b) { return key(a->pagerank) > key(b->pagerank); });
  return matches;
}

// Follows "call" edges only. A direction other than "both", "callers" or "callees" leaves both
// lists empty.
CallChain GraphAnalyzer::call_chain(std::string_view symbol_id, std::string_view direction, int max_depth) const {
  CallChain chain;
  const bool both = direction == "both";
  if (both || direction == "callers") chain.callers = bfs(symbol_id, EdgeDirection::kIncoming, max_depth, "call");
  if (both || direction == "callees") chain.callees = bfs(symbol_id, EdgeDirection::kOutgoing, max_depth, "call");
  return chain;
}

// Breadth first, so nearer symbols come before farther ones, and the start itself is not reported.
// The ids are held as views: the caller's start text must live through the call. On either limit
// the symbols found so far are returned.
std::vector<const Symbol*> GraphAnalyzer::bfs(std::string_view start, EdgeDirection direction, int max_depth,
                                              std::string_view allowed_kind) const {
  const bool callers = direction == EdgeDirection::kIncoming;
  std::vector<const Symbol*> result;
  // An id is marked when it is queued, not when it is taken out, so it enters the queue once at
  // most and cycles come to an end.
  std::unordered_set<std::string_view> visited = {start};
  std::deque<std::pair<std::string_view, int>> queue = {{start, 0}};
  while (!queue.empty()) {
    if (queue.size() > kBfsQueueLimit) {
      get_logger("korvane").warning("BFS queue size exceeded limit (10000), truncating search");
      break;
    }
    auto [id, depth] = queue.front();
    queue.pop_front();
    if (id != start) {
      // An id without a symbol is not reported, but its edges are still followed below.
      if (const Symbol* symbol = graph_.find_symbol(id)) {
        result.push_back(symbol);
        if (result.size() >= kBfsResultLimit) {
          get_logger("korvane").debug("BFS reached max results (1000), truncating");
          break;
        }
      }
    }
    // A symbol at max_depth is reported but not expanded: with a depth of 1 only direct callers or
    // callees appear, with 0 none.
    if (depth >= max_depth) continue;
    for (size_t e : callers ? graph_.incoming_of(id) : graph_.outgoing_of(id)) {
      const Edge& edge = graph_.edge(e);
      if (edge.kind != allowed_kind) continue;
      std::string_view next = callers ? graph_.source_of(edge) : graph_.target_of(edge);
      if (visited.insert(next).second) queue.emplace_back(next, depth + 1);
    }
  }
  return result;
}

// A null kind list counts all edges, while an empty one counts none.
size_t GraphAnalyzer::edge_count(std::string_view symbol_id, EdgeDirection direction,
                                 const std::vector<std::string_view>* allowed_kinds) const {
  const auto& edges =
      direction == EdgeDirection::kIncoming ? graph_.incoming_of(symbol_id) : graph_.outgoing_of(symbol_id);
  if (allowed_kinds == nullptr) return edges.size();
  return static_cast<size_t>(std::count_if(edges.begin(), edges.end(), [&](size_t e) {
    return std::find(allowed_kinds->begin(), allowed_kinds->end(), graph_.edge(e).kind) != allowed_kinds->end();
  }));
}

double GraphAnalyzer::signal_weight(const Symbol& symbol) { return signal_weight_for_symbol(symbol); }

double GraphAnalyzer::summary_symbol_score(const Symbol& symbol) const {
  return score_from_counts(symbol, call_counts(graph_, symbol.id));
}

// Ids in the file's list that have no symbol are skipped. The result is unranked; callers that
// want the best first must pass it to rank.
std::vector<GraphAnalyzer::RankedSymbol> GraphAnalyzer::file_symbols_in_list_order(std::string_view file) const {
  std::vector<RankedSymbol> symbols;
  for (const std::string& id : graph_.file_symbols.get(file)) {
    const Symbol* symbol = graph_.find_symbol(id);
    if (symbol == nullptr) continue;
    CallCounts counts = call_counts(graph_, id);
    symbols.push_back({symbol, score_from_counts(*symbol, counts), counts});
  }
  return symbols;
}

// Highest score first, then the earlier line, then the name; full ties keep list order. The table
// and the summary sections share this order, so a file's top symbols agree in both.
void GraphAnalyzer::rank(std::vector<RankedSymbol>& symbols) {
  std::stable_sort(symbols.begin(), symbols.end(), [](const RankedSymbol& a, const RankedSymbol& b) {
    if (key(a.score) != key(b.score)) return key(a.score) > key(b.score);
    if (a.symbol->line != b.symbol->line) return a.symbol->line < b.symbol->line;
    return a.symbol->name < b.symbol->name;
  });
}

// The steps depend on each other: symbol scores need the counts from edge_ends, and the edge step
// reuses the symbol rows noted by the symbol step. The returned reference is valid until
// calculate_pagerank drops the table.
const FileAnalysis& GraphAnalyzer::file_analysis() const {
  if (analysis_) return *analysis_;
  // Built aside and stored only when complete, so an exception halfway leaves no partial table in
  // the cache.
  auto analysis = std::make_unique<FileAnalysis>();
  EdgeEnds ends = edge_ends();
  add_symbol_rows(*analysis, ends);
  add_edge_counts(*analysis, ends);
  // Only now are the neighbour lists complete. Sorting brings repeated rows together for unique,
  // and the count must be taken after that because the score uses it.
  for (FileAnalysisRow& row : analysis->rows_) {
    std::sort(row.neighbor_rows.begin(), row.neighbor_rows.end());
    row.neighbor_rows.erase(std::unique(row.neighbor_rows.begin(), row.neighbor_rows.end()), row.neighbor_rows.end());
    row.neighbor_count = static_cast<int64_t>(row.neighbor_rows.size());
    // With an implementation score of 20, 2 exported, 0 public, a semantic count of 5, 4
    // neighbours, 6 cross-file calls and 10 calls in all, the sum is 20 + 1.6 + 0 + 3 + 1.8 + 1.5
    // + 0.5 = 28.4. The same row as a test file ends at 15.62.
    row.score = row.implementation_score + row.exported_count * 0.8 + row.public_count * 0.25 +
                row.semantic_symbol_count * 0.6 + static_cast<double>(row.neighbor_count) * 0.45 +
                static_cast<double>(row.cross_file_call_edges) * 0.25 + static_cast<double>(row.call_edges) * 0.05;
    if (row.is_test_file) row.score *= 0.55;
  }
  analysis_ = std::move(analysis);
  return *analysis_;
}

GraphAnalyzer::EdgeEnds GraphAnalyzer::edge_ends() const {
  // Each interned id is looked up once rather than once per edge: on a large graph these text lookups are most of
  // the analysis.
  EdgeEnds ends;
  // Every edge starts as unresolved, so one that is in neither index below keeps the marker.
  ends.source.assign(graph_.edges.size(), EdgeEnds::kNone);
  ends.target.assign(graph_.edges.size(), EdgeEnds::kNone);
  ends.counts.resize(graph_.symbols.size());
  ends.rows.assign(graph_.symbols.size(), EdgeEnds::kNone);
  // Indexed by the interned id number, which lets the loops below resolve ids without comparing
  // text.
  const std::vector<uint32_t> by_number = graph_.symbol_positions_by_id();
  // Both markers must be the same value because positions are copied into the edge arrays without
  // translation.
  static_assert(RepoGraph::NO_SYMBOL_POSITION == EdgeEnds::kNone);
  const auto position = [&](uint32_t number) { return by_number[number]; };
  // All edges of one group share their target, so one lookup serves them all.
  for (uint32_t target_number : graph_.incoming.ids()) {
    const std::span<const size_t> edge_indices = graph_.incoming.get(target_number);
    const uint32_t target = position(target_number);
    for (size_t e : edge_indices) ends.target[e] = target;
    // An id without a symbol has no entry in counts, and the marker used as an index would reach
    // far outside it.
    if (target == EdgeEnds::kNone) continue;
    CallCounts& counts = ends.counts[target];
    for (size_t e : edge_indices) {
      const std::string& kind = graph_.edge(e).kind;
      if (kind == "call") ++counts.incoming_calls;
      if (kind == "import") ++counts.incoming_imports;
    }
  }
  for (uint32_t source_number : graph_.outgoing.ids()) {
    const std::span<const size_t> edge_indices = graph_.outgoing.get(source_number);
    const uint32_t source = position(source_number);
    for (size_t e : edge_indices) ends.source[e] = source;
    if (source == EdgeEnds::kNone) continue;
    // The call counts here even if its target has no symbol, just as in call_counts.
    for (size_t e : edge_indices) ends.counts[source].outgoing_calls += graph_.edge(e).kind == "call";
  }
  return ends;
}

void GraphAnalyzer::add_symbol_rows(FileAnalysis& analysis, EdgeEnds& ends) const {
  // The rows are made first, one per listed file in the map's order (the keys are distinct, so row i is the i-th
  // list); filling them reads only the graph and the edge counts and writes the row and its own symbols' entries,
  // so a large graph's files are split between threads.
  std::vector<const std::vector<std::string>*> lists;
  lists.reserve(graph_.file_symbols.size());
  analysis.rows_.reserve(graph_.file_symbols.size());
  analysis.index_.reserve(graph_.file_symbols.size());
  // Done before any thread starts, since adding a row changes both the vector and the index. From
  // then on the slices write only into rows that exist, and no row moves.
  for (const auto& [file, ids] : graph_.file_symbols) {
    analysis.append_row(file);
    lists.push_back(&ids);
  }
  constexpr size_t kParallelSymbols = 16384;
  // The number of threads follows from the symbol count, while the slices divide the files.
  parallel_for_slices(lists.size(), slice_threads(graph_.symbols.size(), kParallelSymbols),
                      [&](size_t begin, size_t end) { fill_symbol_rows(analysis, ends, lists, begin, end); });
}

// Fills rows begin up to, but not including, end. The guess and the symbol buffer are local to the
// slice, so threads share neither.
void GraphAnalyzer::fill_symbol_rows(FileAnalysis& analysis, EdgeEnds& ends,
                                     const std::vector<const std::vector<std::string>*>& lists, size_t begin,
                                     size_t end) const {
  // A scan records each file's symbols in the map and in the file's list in the same order, so the per-file lists,
  // read in turn, nearly always name the entry after the one found last: that entry is compared first, and only a
  // miss costs a hash lookup.
  const size_t symbol_count = graph_.symbols.size();
  // The symbol count stands for "no guess", which sends the first id of the slice to the hash
  // lookup. The same value arises after the last symbol of the map.
  size_t guess = symbol_count;
  std::vector<RankedSymbol> symbols;
  for (size_t row_index = begin; row_index < end; ++row_index) {
    FileAnalysisRow& row = analysis.rows_[row_index];
    const std::string& file = row.file;
    row.is_test_file = is_test_like_file(file);
    symbols.clear();
    for (const std::string& id : *lists[row_index]) {
      auto it =
          guess < symbol_count ? graph_.symbols.begin() + static_cast<std::ptrdiff_t>(guess) : graph_.symbols.end();
      // The guessed entry is accepted only if its id matches, so a wrong guess costs time but
      // cannot pick the wrong symbol.
      if (it == graph_.symbols.end() || it->first != id) it = graph_.symbols.find(id);
      if (it == graph_.symbols.end()) continue;
      const auto position = static_cast<size_t>(it - graph_.symbols.begin());
      guess = position + 1;
      // The symbol's own file decides its row for the edge counts; it is nearly always the listing file. Only the
      // list of that file (keys are distinct) writes the entry, so slices never write the same one.
      if (ends.rows[position] == EdgeEnds::kNone && it->second.file == file) {
        ends.rows[position] = static_cast<uint32_t>(row_index);
      }
      const CallCounts& counts = ends.counts[position];
      symbols.push_back({&it->second, score_from_counts(it->second, counts), counts});
    }
    for (const RankedSymbol& ranked : symbols) {
      const Symbol& symbol = *ranked.symbol;
      // A symbol of weight 0.5 adds 1 to symbol_count but 0.5 to the semantic count, and half of
      // its pagerank to the semantic sum.
      const double weight = signal_weight(symbol);
      ++row.symbol_count;
      row.semantic_symbol_count += weight;
      row.pagerank_sum += symbol.pagerank;
      row.semantic_pagerank_sum += symbol.pagerank * weight;
      const std::string_view visibility = symbol.visibility;
      if (visibility == "exported") row.exported_count += weight;
      if (visibility == "public") row.public_count += weight;
    }
    // The totals above take all symbols in list order; the implementation score and the top names
    // below need the best ones first.
    rank(symbols);
    for (size_t i = 0; i < symbols.size() && i < kImplementationSymbols; ++i) {
      row.implementation_score += symbols[i].score;
    }
    for (size_t i = 0; i < symbols.size() && i < kTopSymbols; ++i) row.top_symbols.push_back(symbols[i].symbol->name);
  }
}

// Walks the outgoing groups only, so an edge is met once, and notes the neighbour on both sides.
// If row 2 calls row 5 three times, row 2 gets three calls and three cross-file calls, and each
// row lists the other once.
void GraphAnalyzer::add_edge_counts(FileAnalysis& analysis, EdgeEnds& ends) const {
  // Each symbol's row, by the symbol's position in the map, found once (most were found with the file rows):
  // rows stand for files, so comparing rows tells same-file edges apart without reading the paths again.
  std::vector<uint32_t>& symbol_rows = ends.rows;
  const auto row_of = [&](uint32_t position) {
    uint32_t& row = symbol_rows[position];
    if (row == EdgeEnds::kNone) {
      // The symbol's own file may have no list in the graph; row_for then appends a row for it,
      // which has neighbours but no symbols.
      row = static_cast<uint32_t>(analysis.row_for((graph_.symbols.begin() + position)->second.file));
    }
    return static_cast<size_t>(row);
  };
  for (uint32_t source_number : graph_.outgoing.ids()) {
    const std::span<const size_t> edge_indices = graph_.outgoing.get(source_number);
    // The edges of a group share their source, so the first one tells whether that symbol exists.
    if (edge_indices.empty() || ends.source[edge_indices.front()] == EdgeEnds::kNone) continue;
    const size_t source_row = row_of(ends.source[edge_indices.front()]);
    for (size_t e : edge_indices) {
      const Edge& edge = graph_.edge(e);
      // An edge to an id without a symbol adds nothing to the row, although it did count in the
      // caller's outgoing calls.
      if (ends.target[e] == EdgeEnds::kNone) continue;
      const bool call = edge.kind == "call";
      if (call) ++analysis.rows_[source_row].call_edges;
      // Must come before the references below are taken: row_of may append a row and move all the
      // others.
      const size_t target_row = row_of(ends.target[e]);
      // Calls within one file were counted in call_edges above, but they make no neighbour and no
      // cross-file call.
      if (target_row == source_row) continue;
      // Consecutive duplicates are common (many calls into one file); the rest go at the final sort.
      auto& forward = analysis.rows_[source_row].neighbor_rows;
      if (forward.empty() || forward.back() != target_row) forward.push_back(target_row);
      auto& backward = analysis.rows_[target_row].neighbor_rows;
      if (backward.empty() || backward.back() != source_row) backward.push_back(source_row);
      if (call) ++analysis.rows_[source_row].cross_file_call_edges;
      if (edge.kind == "import") ++analysis.rows_[source_row].import_edges;
    }
  }
}

namespace {

// The first `count` of the rows `keep` accepts, in score order: test files last, then by score, then by path.
// Only those are sorted: the reports want a handful of a large project's thousands of files.
std::vector<size_t> best_rows(const std::vector<FileAnalysisRow>& rows, size_t count,
                              const std::function<bool(const FileAnalysisRow&)>& keep) {
  std::vector<size_t> order;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (keep(rows[i])) order.push_back(i);
  }
  // The bound must not pass the end of the list, which partial_sort does not allow.
  const auto first = order.begin() + static_cast<std::ptrdiff_t>(std::min(count, order.size()));
  std::partial_sort(order.begin(), first, order.end(), [&](size_t a, size_t b) {
    const FileAnalysisRow& x = rows[a];
    const FileAnalysisRow& y = rows[b];
    if (x.is_test_file != y.is_test_file) return !x.is_test_file;
    if (key(x.score) != key(y.score)) return key(x.score) > key(y.score);
    // Paths are distinct among rows, so this last test settles every tie; partial_sort alone would
    // leave equal rows in no defined order.
    return x.file < y.file;
  });
  order.erase(first, order.end());
  return order;
}

}  // namespace

// Unlike best_rows, puts the semantic symbol count ahead of the score and leaves no row out, so
// files without symbols can fill the end of a long list.
std::vector<HotspotRow> GraphAnalyzer::hotspots(int limit) const {
  const auto& rows = file_analysis().rows();
  std::vector<size_t> order(rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  const size_t count = std::min(clamp_limit(limit), order.size());
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count), order.end(),
                    [&](size_t a, size_t b) {
                      const FileAnalysisRow& x = rows[a];
                      const FileAnalysisRow& y = rows[b];
                      if (x.is_test_file != y.is_test_file) return !x.is_test_file;
                      if (key(x.semantic_symbol_count) != key(y.semantic_symbol_count)) {
                        return key(x.semantic_symbol_count) > key(y.semantic_symbol_count);
                      }
                      if (key(x.score) != key(y.score)) return key(x.score) > key(y.score);
                      return x.file < y.file;
                    });
  std::vector<HotspotRow> hotspots;
  hotspots.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const FileAnalysisRow& row = rows[order[i]];
    // The risk is taken from the unrounded count, so a value just under 12 can be shown as 12.0
    // and still be "medium".
    hotspots.push_back({row.file, row.symbol_count, round_to(row.semantic_symbol_count, 1),
                        std::string(risk_for(row.semantic_symbol_count))});
  }
  return hotspots;
}

// Looks only at the paths of file_symbols, not at their symbols. The sorted list is cached, and
// each caller gets a copy.
std::vector<std::string> GraphAnalyzer::entry_points() const {
  if (entry_points_) return *entry_points_;
  // Compared with the whole path: "main.py" matches at the top level, "pkg/main.py" does not.
  static const std::unordered_set<std::string_view> kPlain = {
      "main.py",       "app.py",      "manage.py",    "run.py",      "server.py",    "main.go",
      "cmd/main.go",   "src/main.rs", "src/lib.rs",   "src/main.ts", "src/index.ts", "src/main.tsx",
      "src/index.tsx", "src/main.js", "src/index.js", "index.ts",    "index.js"};
  // The wildcard candidates "*/src/main.tsx", ..., "*/lib.rs" without their leading "*/": plain suffixes, so
  // "main.rs" also takes "domain.rs".
  static constexpr std::array<std::string_view, 8> kSuffixes = {"src/main.tsx", "src/main.ts", "src/index.tsx",
                                                                "src/index.ts", "src/main.js", "src/index.js",
                                                                "main.rs",      "lib.rs"};
  std::vector<std::string> found;
  for (const auto& [path, ids] : graph_.file_symbols) {
    std::string_view p = path;
    if (kPlain.count(p) != 0 ||
        std::any_of(kSuffixes.begin(), kSuffixes.end(), [&](std::string_view s) { return p.ends_with(s); })) {
      found.push_back(path);
    }
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  entry_points_ = found;
  return found;
}

// Collapses the file rows into buckets. index gives each bucket's place in modules, and
// best_scores runs parallel to it, holding the score of the representative file so far.
std::vector<ModuleRow> GraphAnalyzer::module_summary(int limit) const {
  const FileAnalysis& analysis = file_analysis();
  std::vector<ModuleRow> modules;
  std::vector<double> best_scores;
  OrderedMap<size_t> index;
  for (const FileAnalysisRow& row : analysis) {
    // The current size is the place a new module will take; for a bucket already present emplace
    // changes nothing and returns the old place.
    auto [it, inserted] = index.emplace(module_bucket_for_file(row.file), modules.size());
    if (inserted) {
      modules.push_back({it->first, 0, 0, 0.0, 0.0, 0.0, row.file, {}});
      best_scores.push_back(row.score);
    }
    const size_t m = it->second;
    ModuleRow& module = modules[m];
    ++module.file_count;
    module.symbol_count += row.symbol_count;
    module.semantic_symbol_count += row.semantic_symbol_count;
    module.pagerank_sum += row.pagerank_sum;
    module.semantic_pagerank_sum += row.semantic_pagerank_sum;
    // On equal scores the smaller path wins, so the choice does not hang on the order of the rows.
    const bool better = key(row.score) > key(best_scores[m]) ||
                        (key(row.score) == key(best_scores[m]) && row.file < module.representative_file);
    if (better) {
      best_scores[m] = row.score;
      module.representative_file = row.file;
    }
  }
  for (ModuleRow& module : modules) {
    // Rounded before the sort, which therefore compares rounded values: 2.96 and 3.04 both become
    // 3.0 and are then ordered by module name.
    module.semantic_symbol_count = round_to(module.semantic_symbol_count, 1);
    // The lookup cannot fail because the path was taken from a row of this same table.
    const auto& top = analysis.find(module.representative_file)->top_symbols;
    module.highlights.assign(top.begin(), top.begin() + std::min(top.size(), kTopSymbols));
  }
  std::sort(modules.begin(), modules.end(), [](const ModuleRow& a, const ModuleRow& b) {
    if (key(a.semantic_pagerank_sum) != key(b.semantic_pagerank_sum)) {
      return key(a.semantic_pagerank_sum) > key(b.semantic_pagerank_sum);
    }
    if (key(a.semantic_symbol_count) != key(b.semantic_symbol_count)) {
      return key(a.semantic_symbol_count) > key(b.semantic_symbol_count);
    }
    return a.module < b.module;
  });
  // Cut only after sorting, so the limit keeps the best modules rather than the first ones met.
  modules.resize(std::min(modules.size(), clamp_limit(limit)));
  return modules;
}

// Entry points come first, in path order whatever their score; the best-scored remaining files
// that have symbols fill the rest.
std::vector<ReadingOrderRow> GraphAnalyzer::suggested_reading_order(int limit) const {
  const size_t wanted = clamp_limit(limit);
  std::vector<ReadingOrderRow> order;
  if (wanted == 0) return order;
  const FileAnalysis& analysis = file_analysis();
  // Holds views of paths, so the rows' own strings are inserted, which outlive the temporary list
  // the loop runs over.
  std::unordered_set<std::string_view> listed;
  for (const std::string& entry : entry_points()) {
    const FileAnalysisRow* row = analysis.find(entry);
    if (row == nullptr) continue;
    order.push_back(reading_row(*row, READING_REASON_ENTRY_POINT));
    listed.insert(row->file);
    // Returning here also keeps the subtraction below from going under zero.
    if (order.size() >= wanted) return order;
  }
  // Rows are distinct files, so only the entry points are listed already.
  auto keep = [&](const FileAnalysisRow& row) { return row.symbol_count != 0 && listed.count(row.file) == 0; };
  for (size_t i : best_rows(analysis.rows(), wanted - order.size(), keep)) {
    const FileAnalysisRow& row = analysis.rows()[i];
    order.push_back(reading_row(row, reading_reason(row)));
  }
  return order;
}

// Takes files in reading order first, then other high-scored ones, until enough sections exist.
// Test files and files without symbols get no section.
std::vector<SummarySection> GraphAnalyzer::summary_symbols(int limit_files, int per_file) const {
  const size_t wanted = clamp_limit(limit_files);
  std::vector<SummarySection> sections;
  if (wanted == 0) return sections;
  const FileAnalysis& analysis = file_analysis();
  // Twice the wanted number is asked for, which leaves spares for rows passed over below; 10 files
  // ask for 20 rows. Values above half of INT_MAX are capped, since doubling them would overflow.
  const int reading_limit = limit_files > INT_MAX / 2 ? INT_MAX : limit_files * 2;
  OrderedMap<std::string> reasons;
  for (ReadingOrderRow& row : suggested_reading_order(reading_limit)) reasons.emplace(row.file, std::move(row.reason));

  std::vector<const FileAnalysisRow*> visit;
  for (const auto& [file, reason] : reasons) visit.push_back(analysis.find(file));
  // Of the other rows, only those that can make a section, and no more than could be wanted.
  auto keep = [&](const FileAnalysisRow& row) {
    return !row.is_test_file && row.symbol_count != 0 && reasons.find(row.file) == reasons.end();
  };
  for (size_t i : best_rows(analysis.rows(), wanted, keep)) visit.push_back(&analysis.rows()[i]);

  for (const FileAnalysisRow* row : visit) {
    // The null test covers a path without a row; the other two apply to the files from the reading
    // order, as the rows added by best_rows were already filtered.
    if (row == nullptr || row->is_test_file || row->symbol_count == 0) continue;
    SummarySection section{row->file, "", row->symbol_count, round_to(row->semantic_symbol_count, 1), {}};
    // A file that came from best_rows has no entry here and keeps an empty reason.
    if (auto it = reasons.find(row->file); it != reasons.end()) section.reason = it->second;
    // Ranked anew from the graph because the table keeps only a few names per file, without lines,
    // signatures or call counts. A per_file of zero or less gives sections with an empty symbol
    // list.
    std::vector<RankedSymbol> ranked = file_symbols_in_list_order(row->file);
    rank(ranked);
    for (size_t i = 0; i < ranked.size() && i < clamp_limit(per_file); ++i) {
      const Symbol& s = *ranked[i].symbol;
      section.symbols.push_back({s.name, s.kind, s.line, s.visibility, s.signature, s.pagerank,
                                 round_to(ranked[i].score, 2), ranked[i].counts.incoming_calls,
                                 ranked[i].counts.outgoing_calls});
    }
    sections.push_back(std::move(section));
    if (sections.size() >= wanted) break;
  }
  return sections;
}

}  // namespace korvane
