// Internal to the resolver: the symbols of one file arranged for fast "which symbols enclose line N" queries.
#pragma once

#include <tsl/ordered_set.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "model/ordered_map.h"
#include "model/records.h"

namespace korvane::detail {

// The last line a symbol covers (its start line when the end is unknown).
inline int last_line(const Symbol& symbol) { return std::max(symbol.end_line, symbol.line); }

// The symbols of one file ordered by start line, with a max-segment tree over their last lines, so that the
// symbols enclosing a line are found without scanning the whole file for every call.
struct FileSpans {
  std::string file;
  std::vector<const Symbol*> by_start;
  std::vector<int> max_last;  // tree nodes; leaves start at `leaves`
  size_t leaves = 1;
  tsl::ordered_set<std::string, TextHash, TextEqual> binding_names;  // local names of the file's import bindings

  void build() {
    while (leaves < by_start.size()) leaves *= 2;
    max_last.assign(2 * leaves, INT_MIN);
    for (size_t i = 0; i < by_start.size(); ++i) max_last[leaves + i] = last_line(*by_start[i]);
    for (size_t node = leaves - 1; node >= 1; --node) {
      max_last[node] = std::max(max_last[2 * node], max_last[2 * node + 1]);
    }
  }

  // Calls `report` for every symbol among the first `count` whose last line is at least `line`, in index order.
  template <typename Report>
  void enclosing(size_t node, size_t lo, size_t hi, size_t count, int line, Report& report) const {
    if (lo >= count || max_last[node] < line) return;
    if (hi - lo == 1) {
      report(by_start[lo]);
      return;
    }
    size_t mid = (lo + hi) / 2;
    enclosing(2 * node, lo, mid, count, line, report);
    enclosing(2 * node + 1, mid, hi, count, line, report);
  }
};

}  // namespace korvane::detail
