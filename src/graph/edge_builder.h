// EdgeBuilder: turns the import texts, import bindings and call references recorded per file into weighted
// "import" and "call" edges between symbols.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "model/ordered_map.h"
#include "model/records.h"
#include "resolve/import_resolver.h"

namespace korvane {

class EdgeBuilder {
 public:
  static constexpr double IMPORT_WEIGHT = 0.35;
  static constexpr double CALL_WEIGHT = 0.5;

  // Borrows both; they must outlive the builder. `threads`: how many threads may resolve calls.
  EdgeBuilder(RepoGraph& graph, ImportResolver& resolver, unsigned threads = 1)
      : graph_(graph), resolver_(resolver), threads_(threads) {}

  // Builds the resolver's indices, then adds import edges (files in ascending path order) and call edges. Call
  // once. Whatever the resolver throws passes through.
  void build_edges();

  // The file's representative symbols: all of them when there are at most `max_count`, else the best
  // max(3, 3 * count / 10) by visibility and kind rank (stable, so ties keep file order).
  std::vector<std::string> top_symbol_ids(std::string_view file, size_t max_count = 3) const;

  // Adds one edge unless it is a self-loop or a (source, target, kind) already added. Returns true when added.
  bool add_edge(const std::string& source, const std::string& target, double weight, std::string_view kind);

 private:
  void import_pass();
  void call_pass();
  // top_symbol_ids(file), worked out once per file: a package imported by many files is asked for many times.
  const std::vector<std::string>& representative_ids(const std::string& file);

  RepoGraph& graph_;
  ImportResolver& resolver_;
  unsigned threads_;
  std::unordered_map<std::string, std::vector<std::string>, TextHash, TextEqual> representative_ids_;
  std::vector<std::string> edge_kinds_;                  // kind names in order of first use
  std::vector<std::unordered_set<uint64_t>> edge_keys_;  // per kind: source << 32 | target (interned)
  ImportTargetsByFile import_targets_by_file_;
  ImportSymbolTargetsByFile import_symbol_targets_by_file_;
};

}  // namespace korvane
