// References and orphans: who calls a symbol and what it calls, counting only edges of kind exactly "call"
// (imports and the precise "method_call" and "import_call" edges are not references here), and the symbols with
// no call in or out, scored by how likely they are really dead.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"

namespace korvane {

// The distinct callers and callees of one id, each in ascending id order.
struct SymbolReferences {
  std::vector<std::string_view> callers;
  std::vector<std::string_view> callees;
};
SymbolReferences symbol_references(const RepoGraph& graph, std::string_view id);

// Per symbol (in the symbol map's order): its number of distinct callers and whether it calls anything.
struct CallCounts {
  const Symbol* symbol = nullptr;
  size_t callers = 0;
  bool calls_any = false;
};
std::vector<CallCounts> call_counts(const RepoGraph& graph);

// One dead-code candidate with its confidence (0-100) and the reasons behind it ("; "-joined).
struct OrphanCandidate {
  const Symbol* symbol = nullptr;
  int confidence = 0;
  std::string note;
};

struct OrphanScan {
  std::vector<OrphanCandidate> candidates;  // confidence descending, then file, line and name ascending
  int64_t filtered_structural = 0;          // markup, selectors, JSON keys, modules and handlers left out
};

// Every symbol with neither callers nor callees, except entry names ("main", "__main__") and exported symbols,
// which are left out silently, and structural kinds and files, which are left out and counted.
OrphanScan find_orphans(const RepoGraph& graph);

int orphan_confidence(const Symbol& symbol);
std::string orphan_note(const Symbol& symbol);

// "high" from 70, "medium" from 40, else "low".
std::string_view orphan_tier(int confidence);

}  // namespace korvane
