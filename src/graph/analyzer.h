// Read-only queries over a ranked symbol graph: name lookup, call chains, per-file analysis with a file score,
// dense files (hotspots), entry points, module summaries, a suggested reading order and the key symbols of the
// most important files.
//
// File rankings follow "semantic density": markup, selectors, JSON keys, package markers and private internals
// count for much less than functions, methods and classes (see `signal_weight`), so configuration and markup
// files do not crowd out the implementation.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/pagerank.h"
#include "model/ordered_map.h"
#include "model/records.h"
#include "util/json.h"

namespace korvane {

// One file's row of the analysis.
struct FileAnalysisRow {
  std::string file;
  int64_t symbol_count = 0;            // the file's symbols that exist in the symbol map
  double semantic_symbol_count = 0.0;  // sum of their signal weights
  double pagerank_sum = 0.0;
  double semantic_pagerank_sum = 0.0;  // sum of PageRank x signal weight
  double implementation_score = 0.0;   // summary-symbol scores of the 5 best-ranked symbols, summed
  double exported_count = 0.0;         // signal weights of "exported" symbols, summed
  double public_count = 0.0;           // signal weights of "public" symbols, summed
  bool is_test_file = false;
  int64_t call_edges = 0;                // outgoing "call" edges to existing symbols, same-file ones included
  int64_t cross_file_call_edges = 0;     // ... of which lead to another file
  int64_t import_edges = 0;              // outgoing "import" edges to existing symbols of another file
  std::vector<size_t> neighbor_rows;     // rows (positions in the analysis) linked by any edge either way, ascending
  std::vector<std::string> top_symbols;  // names of the 3 best-ranked symbols
  int64_t neighbor_count = 0;
  double score = 0.0;
};

// The per-file rows: first every file of the per-file symbol lists in that map's order, then the files that own
// no listed symbols but are an end of an edge, in the order they were met.
class FileAnalysis {
 public:
  const std::vector<FileAnalysisRow>& rows() const { return rows_; }
  size_t size() const { return rows_.size(); }
  std::vector<FileAnalysisRow>::const_iterator begin() const { return rows_.begin(); }
  std::vector<FileAnalysisRow>::const_iterator end() const { return rows_.end(); }
  // Null when the file has no row.
  const FileAnalysisRow* find(std::string_view file) const;
  // The paths of the row's neighbour files, ascending.
  std::vector<std::string> neighbor_files(const FileAnalysisRow& row) const;

 private:
  friend class GraphAnalyzer;
  size_t row_for(std::string_view file);  // the file's row position; appends an empty row for a new file
  // Appends a row for a file that has none yet; its test-file flag is left for the caller to set.
  size_t append_row(std::string_view file);

  std::vector<FileAnalysisRow> rows_;
  OrderedMap<size_t> index_;
};

struct CallChain {
  std::vector<const Symbol*> callers;  // breadth-first, each once, never the start symbol
  std::vector<const Symbol*> callees;
};

struct HotspotRow {
  std::string file;
  int64_t symbol_count = 0;
  double semantic_symbol_count = 0.0;  // rounded to one decimal
  std::string risk;                    // "high", "medium" or "low"
};

struct ReadingOrderRow {
  std::string file;
  std::string reason;
  std::vector<std::string> top_symbols;  // at most 3
  int64_t symbol_count = 0;
  double semantic_symbol_count = 0.0;  // rounded to one decimal
};

struct ModuleRow {
  std::string module;
  int64_t file_count = 0;
  int64_t symbol_count = 0;
  double semantic_symbol_count = 0.0;  // rounded to one decimal
  double pagerank_sum = 0.0;
  double semantic_pagerank_sum = 0.0;
  std::string representative_file;      // the group's highest file score (ties: smaller path)
  std::vector<std::string> highlights;  // at most 3: the representative's top symbols
};

struct SummarySymbolRow {
  std::string name;
  std::string kind;
  int line = 0;
  std::string visibility;
  std::string signature;
  double pagerank = 0.0;
  double summary_score = 0.0;  // rounded to two decimals
  int64_t incoming_calls = 0;
  int64_t outgoing_calls = 0;
};

struct SummarySection {
  std::string file;
  std::string reason;  // "" when the file was not in the reading order
  int64_t symbol_count = 0;
  double semantic_symbol_count = 0.0;  // rounded to one decimal
  std::vector<SummarySymbolRow> symbols;
};

// The JSON forms, keys in the order above (the neighbour-free rows are printed as they are by several commands).
Json to_json(const HotspotRow& row);
Json to_json(const ReadingOrderRow& row);
Json to_json(const ModuleRow& row);
Json to_json(const SummarySymbolRow& row);
Json to_json(const SummarySection& section);

enum class EdgeDirection { kIncoming, kOutgoing };

// The module a path belongs to: "(root)" for a top-level file; the first two components under a container folder
// ("app", "lib", "src", "apps", "libs", "crates", "modules", "packages", "services"), so src/core/x.py is
// "src/core" and src/main.py is "src/main.py"; otherwise the first component.
std::string module_bucket_for_file(std::string_view path);

inline constexpr const char* READING_REASON_ENTRY_POINT = "Entry point, good starting path for understanding";

// Queries over one graph, which it borrows and never changes; the graph must outlive the analyzer. The only state
// is what it caches, filled on first use: the file analysis and the entry points. Not thread-safe: even const queries
// may fill the caches. No query throws for an unknown id or path. Symbol pointers in results point into the graph.
class GraphAnalyzer {
 public:
  explicit GraphAnalyzer(const RepoGraph& graph) : graph_(graph) {}

  const RepoGraph& graph() const { return graph_; }

  // Ranks `graph`, which must be the graph this analyzer reads (throws std::invalid_argument otherwise), and
  // drops the cached file analysis, which depends on the scores. An empty graph leaves everything as it was.
  void calculate_pagerank(RepoGraph& graph, double damping = PAGERANK_DAMPING, int max_iter = PAGERANK_MAX_ITERATIONS,
                          double tol = PAGERANK_TOLERANCE);

  // Symbols whose name contains `name` case-insensitively, highest PageRank first; ties keep the symbol map's
  // order.
  std::vector<const Symbol*> query_symbol(std::string_view name) const;

  // Callers (along incoming edges) and callees (outgoing) of `symbol_id` up to `max_depth` steps, following only
  // edges of kind "call". `direction` is "callers", "callees" or "both"; the list of a direction not asked for
  // (every list, for any other text) is empty. Ids that are not symbols are walked through but not reported.
  CallChain call_chain(std::string_view symbol_id, std::string_view direction = "both", int max_depth = 3) const;

  // The per-file rows, computed once and cached until `calculate_pagerank`. The reference stays valid until then.
  const FileAnalysis& file_analysis() const;

  // The densest files: non-test files first, then by semantic symbol count, file score (both descending) and
  // path. Risk: "high" from 12 weighted symbols, "medium" from 4, else "low". A limit of 0 or less gives none.
  std::vector<HotspotRow> hotspots(int limit = 15) const;

  // Paths with symbol lists that match the fixed entry-file candidates, ascending, without duplicates.
  std::vector<std::string> entry_points() const;

  // Files grouped by `module_bucket_for_file`, strongest semantic PageRank first.
  std::vector<ModuleRow> module_summary(int limit = 8) const;

  // Entry points first, then the best-scored files with symbols (non-test first), each with a reason.
  std::vector<ReadingOrderRow> suggested_reading_order(int limit = 8) const;

  // The best-ranked `per_file` symbols of up to `limit_files` non-test files, visited in reading order and then
  // by file score.
  std::vector<SummarySection> summary_symbols(int limit_files = 6, int per_file = 4) const;

  // Number of the symbol's edges in `direction` whose kind is one of `allowed_kinds` (every kind when null).
  size_t edge_count(std::string_view symbol_id, EdgeDirection direction,
                    const std::vector<std::string_view>* allowed_kinds = nullptr) const;

  // The signal weight of `symbol` (see signal_weight in topic/roles.h).
  static double signal_weight(const Symbol& symbol);

  // How central a symbol is to its file: calls in x4, calls out x1.5, up to 4 imports x0.15, visibility and kind
  // bonuses and PageRank x40, all times the signal weight. Only edges of kind exactly "call"/"import" count.
  double summary_symbol_score(const Symbol& symbol) const;

 private:
  struct RankedSymbol;
  // The file's existing symbols with their scores, in the file's list order; `rank` orders them best first.
  std::vector<RankedSymbol> file_symbols_in_list_order(std::string_view file) const;
  static void rank(std::vector<RankedSymbol>& symbols);
  std::vector<const Symbol*> bfs(std::string_view start, EdgeDirection direction, int max_depth,
                                 std::string_view allowed_kind) const;
  struct EdgeEnds;
  EdgeEnds edge_ends() const;
  void add_symbol_rows(FileAnalysis& analysis, EdgeEnds& ends) const;
  // The rows [begin, end) of add_symbol_rows; rows[i] lists the symbol ids of lists[i].
  void fill_symbol_rows(FileAnalysis& analysis, EdgeEnds& ends,
                        const std::vector<const std::vector<std::string>*>& lists, size_t begin, size_t end) const;
  void add_edge_counts(FileAnalysis& analysis, EdgeEnds& ends) const;

  const RepoGraph& graph_;
  mutable std::unique_ptr<FileAnalysis> analysis_;
  mutable std::optional<std::vector<std::string>> entry_points_;  // a report asks several times
};

}  // namespace korvane
