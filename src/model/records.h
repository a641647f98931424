// The records every part of the program exchanges: symbols, edges, the repository graph with its per-file
// indices, module bindings, import-alias configuration, scan counters, routes and incremental-cache entries.
// Paths are project-relative with "/" separators; lines are 1-based, columns 0-based.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/ordered_map.h"
#include "model/symbol.h"
#include "model/symbol_map.h"
#include "model/text_slots.h"
#include "util/json.h"

namespace korvane {

// Interned symbol ids: each distinct id text gets a number once, in order of first use, and edges and edge lists
// hold that number instead of a copy of the text. The texts are packed into large blocks that never move, so views
// of them stay valid, and looked up through an open-addressing table: a restored graph interns tens of thousands of
// ids, and a separate allocation per text and per table entry cost more than all the reading around them.
class SymbolIds {
 public:
  SymbolIds() = default;
  // A copy packs and indexes its own texts; a move keeps the texts where they are.
  SymbolIds(const SymbolIds& other);
  SymbolIds& operator=(const SymbolIds& other);
  SymbolIds(SymbolIds&& other) noexcept;
  SymbolIds& operator=(SymbolIds&& other) noexcept;

  uint32_t intern(std::string_view id);
  // As intern for each of `ids` in turn: numbers[i] is the number of ids[i]. The memory reads of a small group of
  // lookups are started before any of them waits, as in find_each.
  void intern_each(std::span<const std::string_view> ids, std::span<uint32_t> numbers);
  void reserve(size_t count);
  // The id's number, or nullopt when it was never interned.
  std::optional<uint32_t> find(std::string_view id) const;
  // As find for each of `ids`: numbers[i] is the number of ids[i], or kNotFound. The lookups go in small groups,
  // each step started for the whole group before any waits on memory, which on a table larger than the caches
  // makes many lookups several times faster than one at a time.
  static constexpr uint32_t kNotFound = TextSlots::kNone;
  void find_each(std::span<const std::string_view> ids, std::span<uint32_t> numbers) const;
  std::string_view text(uint32_t number) const { return texts_[number]; }
  size_t size() const { return texts_.size(); }

 private:
  // The slot holding `id`, or the empty slot where it would go.
  size_t slot_for(std::string_view id, uint32_t hash) const {
    return slots_.slot_for(hash, [&](uint32_t number) { return texts_[number] == id; });
  }
  std::string_view store(std::string_view id);
  // Computes the hashes of `group` (at most kReadAheadGroup ids) and starts the memory reads their lookups make.
  static constexpr size_t kReadAheadGroup = 16;
  void read_ahead(std::span<const std::string_view> group, std::span<uint32_t> hashes) const;

  std::vector<std::string_view> texts_;  // by number, views into blocks_
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* block_next_ = nullptr;  // where the next text goes in the last block
  size_t block_room_ = 0;       // bytes left there
  TextSlots slots_;             // at most half full
};

struct Edge {
  uint32_t source = 0;  // interned id of the user or caller (RepoGraph::ids)
  uint32_t target = 0;  // interned id of the used or called symbol
  double weight = 0.0;
  std::string kind;  // "import", "call", "method_call", "import_call"
};

// The edge indices listed under each interned id, and the ids that have a list in the order their lists were
// made (the order the session file and reports use). Every edge of the graph is listed once, in index order, so an
// entry only records the id it is listed under; the lists are laid out in one array, grouped by id in index order,
// the first time they are read after a change. A restored graph has tens of thousands of short lists, and a vector
// for each cost more than all the reading around them. Reading from several threads at once is safe; adding is
// not, and no list may be read while one is added.
class EdgeLists {
 public:
  EdgeLists() = default;
  EdgeLists(const EdgeLists& other);
  EdgeLists& operator=(const EdgeLists& other);
  EdgeLists(EdgeLists&& other) noexcept;
  EdgeLists& operator=(EdgeLists&& other) noexcept;

  // Lists the next edge (the first call lists edge 0, the next edge 1, ...) under `id`, making its list if new.
  void add(uint32_t id);
  void reserve(size_t edges) { owners_.reserve(edges); }
  // The list of `id`; empty when it has none. Valid until the next add.
  std::span<const size_t> get(uint32_t id) const;
  // Lays the lists out now rather than on the first get, for a thread that has the time to spare.
  void lay_out_now() const { get(0); }
  bool contains(uint32_t id) const { return id < made_.size() && made_[id]; }
  size_t size() const { return order_.size(); }
  bool empty() const { return order_.empty(); }
  // Ids with a list, in the order their lists were made.
  const std::vector<uint32_t>& ids() const { return order_; }
  // Per edge index, the id it is listed under: adding these in turn to empty lists makes a copy of these.
  const std::vector<uint32_t>& owners() const { return owners_; }

 private:
  void lay_out() const;

  std::vector<uint32_t> owners_;  // per edge index: the id it is listed under
  std::vector<bool> made_;        // by id
  std::vector<uint32_t> order_;
  // The laid-out lists: the entries of id i are grouped_[starts_[i], starts_[i + 1]).
  mutable std::vector<size_t> starts_;
  mutable std::vector<size_t> grouped_;
  mutable std::atomic<bool> laid_out_ = false;
  mutable std::mutex lay_out_mutex_;
};

struct JSImportBinding {
  std::string local_name;
  std::string imported_name;
  std::string module;  // specifier as written
  int line = 0;
  std::string kind = "named";
  bool operator==(const JSImportBinding&) const = default;
};

struct JSExportBinding {
  std::string exported_name;
  std::optional<std::string> source_name;  // absent when the export has no local source
  std::optional<std::string> module;       // present only for re-exports from another module
  int line = 0;
  std::string kind = "local";
  bool operator==(const JSExportBinding&) const = default;
};

struct PathAliasRule {
  std::string alias_pattern;
  std::vector<std::string> target_patterns;
  bool operator==(const PathAliasRule&) const = default;
};

struct ProjectImportConfig {
  std::optional<std::string> config_path;
  std::optional<std::string> config_dir;
  std::optional<std::string> base_url;
  std::vector<PathAliasRule> alias_rules;
};

struct ScanStats {
  int64_t listed_source_files = 0;
  int64_t selected_source_files = 0;
  int64_t processed_files = 0;
  int64_t filtered_path_files = 0;
  int64_t filtered_large_files = 0;
  int64_t truncated_files = 0;
  std::vector<std::string> failed_files;  // at most 5 descriptions
  int64_t scan_duration_ms = 0;
  bool timeout_triggered = false;
  int64_t skipped_files = 0;
};

struct HttpRoute {
  std::string method;
  std::string path;
  std::string handler;
  std::string file;
  int line = 0;
  std::string framework;
};

// One call written in a file; kind is "direct" or "member".
struct CallReference {
  std::string name;
  int line = 0;
  std::string kind = "direct";
  bool operator==(const CallReference&) const = default;
};

struct FileCacheEntry {
  double mtime = 0.0;  // seconds since the epoch, as the file system reports it
  std::vector<Json> symbols_json;
  std::vector<std::string> imports;
  std::vector<Json> import_bindings_json;
  std::vector<Json> exports_json;
  std::vector<Json> calls_json;
  std::vector<Json> routes_json;
};

struct IncrementalCache {
  std::string project_root_hash;
  std::string git_head;
  OrderedMap<FileCacheEntry> files;
  Json scan_stats_json = Json::object();
};

// The whole graph of one scan. Edges live in `edges`; `outgoing` and `incoming` hold indices into it, so one edge
// is shared by the source's and the target's lists, and `edges.size()` is the graph's edge count. Edge ends are numbers
// of `ids`.
struct RepoGraph {
  SymbolMap symbols;
  SymbolIds ids;
  std::vector<Edge> edges;
  EdgeLists outgoing;
  EdgeLists incoming;
  ListMap<std::string> file_symbols;
  ListMap<std::string> file_imports;  // distinct specifiers, ascending
  ListMap<CallReference> file_calls;
  ListMap<JSImportBinding> file_import_bindings;
  ListMap<JSExportBinding> file_exports;

  // Appends the edge and indexes it under its source and target; returns its index.
  size_t add_edge(std::string_view source, std::string_view target, double weight, std::string_view kind);
  size_t add_edge(Edge edge);  // ends already interned
  // As add_edge, but listed in the outgoing list of `source_key` (restoring stored lists as they were written).
  size_t add_edge_under(uint32_t source_key, Edge edge);
  const Edge& edge(size_t index) const { return edges[index]; }
  std::string_view source_of(const Edge& edge) const { return ids.text(edge.source); }
  std::string_view target_of(const Edge& edge) const { return ids.text(edge.target); }
  // The edge lists of an id given as text; empty for an id without edges.
  std::span<const size_t> outgoing_of(std::string_view id) const;
  std::span<const size_t> incoming_of(std::string_view id) const;
  // Null when no symbol has this id.
  const Symbol* find_symbol(std::string_view id) const;
  Symbol* find_symbol(std::string_view id);

  // Per interned id number, the position in `symbols` of the symbol with that id, or NO_SYMBOL_POSITION. Ranking
  // and analysis address symbols by position; a large graph's lookups are spread over the cores.
  static constexpr uint32_t NO_SYMBOL_POSITION = UINT32_MAX;
  std::vector<uint32_t> symbol_positions_by_id() const;
};

}  // namespace korvane
