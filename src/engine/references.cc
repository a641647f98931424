/*
 * Answers who calls whom and which symbols look dead, judging by the graph's "call" edges alone.
 * symbol_references follows the edge lists of one id, while call_counts and find_orphans each pass
 * once over the whole edge list into vectors indexed by interned id and then walk the symbol map.
 * find_orphans drops connected, entry and exported symbols, counts the structural ones, and has
 * orphan_confidence and orphan_note describe the rest before sorting. The graph is only read and
 * nothing is kept between calls, so a result reflects the edges present at that moment.
 */
#include "engine/references.h"

#include <algorithm>
#include <array>
#include <tuple>

#include "topic/words.h"

namespace korvane {
namespace {

constexpr std::array<std::string_view, 4> kStructuralKinds = {"module", "element", "handler", "json_key"};
constexpr std::array<std::string_view, 8> kStructuralEndings = {".css",  ".yml",  ".html", ".json",
                                                                ".less", ".scss", ".toml", ".yaml"};
constexpr std::array<std::string_view, 5> kTestPathMarkers = {"test", "spec", "e2e", "__test__", "__tests__"};
constexpr std::array<std::string_view, 3> kTestHelperPrefixes = {"test_", "it_", "should_"};
// These kinds gain 25 in orphan_confidence on top of their base, so an impl (15) reaches 40 and a
// class (40) reaches 65. Interface and trait are not listed and stay at 35 before the other
// adjustments.
constexpr std::array<std::string_view, 5> kTypeLikeKinds = {"impl", "struct", "enum", "class", "type"};

constexpr int kHighTier = 70;
constexpr int kMediumTier = 40;

struct KindBase {
  std::string_view kind;
  int confidence;
};
constexpr std::array<KindBase, 12> kBaseConfidence = {{{"function", 60},
                                                       {"method", 60},
                                                       {"struct", 40},
                                                       {"enum", 40},
                                                       {"class", 40},
                                                       {"type", 40},
                                                       {"interface", 35},
                                                       {"trait", 35},
                                                       {"anonymous_function", 30},
                                                       {"variable", 30},
                                                       {"const", 30},
                                                       {"impl", 15}}};
constexpr int kOtherKindConfidence = 30;

template <size_t N>
bool is_one_of(std::string_view value, const std::array<std::string_view, N>& table) {
  return std::find(table.begin(), table.end(), value) != table.end();
}

template <size_t N>
bool starts_with_any(std::string_view text, const std::array<std::string_view, N>& prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return text.starts_with(p); });
}

// The lowered path is searched as a whole, directories included, so Tests/util.py counts because
// it contains "test".
bool in_test_path(const Symbol& symbol) {
  std::string path = to_lower(symbol.file);
  return std::any_of(kTestPathMarkers.begin(), kTestPathMarkers.end(),
                     [&](std::string_view marker) { return path.find(marker) != std::string::npos; });
}

bool is_structural(const Symbol& symbol) {
  // The kind must match exactly, while the file ending is checked on the lowered path, so a symbol
  // in Theme.CSS is structural whatever its kind.
  if (is_one_of(symbol.kind, kStructuralKinds)) return true;
  std::string path = to_lower(symbol.file);
  return std::any_of(kStructuralEndings.begin(), kStructuralEndings.end(),
                     [&](std::string_view ending) { return std::string_view(path).ends_with(ending); });
}

// Per interned id: whether the id has a "call" edge in (callers) or out (callees).
struct CallPresence {
  std::vector<bool> called;
  std::vector<bool> calls;
};

// Edges store interned numbers, which index both vectors directly, hence one slot per interned id.
// A symbol that calls itself gets both flags, so find_orphans does not report it.
CallPresence call_presence(const RepoGraph& graph) {
  CallPresence presence{std::vector<bool>(graph.ids.size()), std::vector<bool>(graph.ids.size())};
  for (const Edge& edge : graph.edges) {
    if (edge.kind != "call") continue;
    presence.calls[edge.source] = true;
    presence.called[edge.target] = true;
  }
  return presence;
}

std::vector<std::string_view> sorted_unique(std::vector<std::string_view> ids) {
  std::sort(ids.begin(), ids.end());
  // std::unique removes only adjacent duplicates, so the sort must come first.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace

SymbolReferences symbol_references(const RepoGraph& graph, std::string_view id) {
  std::vector<std::string_view> callers;
  std::vector<std::string_view> callees;
  for (size_t e : graph.incoming_of(id)) {
    const Edge& edge = graph.edge(e);
    if (edge.kind == "call") callers.push_back(graph.source_of(edge));
  }
  for (size_t e : graph.outgoing_of(id)) {
    const Edge& edge = graph.edge(e);
    if (edge.kind == "call") callees.push_back(graph.target_of(edge));
  }
  return {sorted_unique(std::move(callers)), sorted_unique(std::move(callees))};
}

std::vector<CallCounts> call_counts(const RepoGraph& graph) {
  // Distinct callers: an edge list may hold the same (caller, callee) pair more than once.
  std::vector<std::vector<uint32_t>> callers(graph.ids.size());
  std::vector<bool> calls(graph.ids.size());
  for (const Edge& edge : graph.edges) {
    if (edge.kind != "call") continue;
    callers[edge.target].push_back(edge.source);
    calls[edge.source] = true;
  }
  std::vector<CallCounts> counts;
  counts.reserve(graph.symbols.size());
  for (const auto& [id, symbol] : graph.symbols) {
    CallCounts row{&symbol, 0, false};
    // An id that was never interned can have no edge, so its row keeps 0 callers and false.
    if (std::optional<uint32_t> number = graph.ids.find(id)) {
      std::vector<uint32_t>& sources = callers[*number];
      std::sort(sources.begin(), sources.end());
      // Sources {4, 2, 4} sort to {2, 4, 4}, and unique leaves two distinct values at the front,
      // giving 2. The leftover tail is not erased because only the count is needed.
      row.callers = static_cast<size_t>(std::unique(sources.begin(), sources.end()) - sources.begin());
      row.calls_any = calls[*number];
    }
    counts.push_back(row);
  }
  return counts;
}

int orphan_confidence(const Symbol& symbol) {
  auto base = std::find_if(kBaseConfidence.begin(), kBaseConfidence.end(),
                           [&](const KindBase& entry) { return entry.kind == symbol.kind; });
  int confidence = base == kBaseConfidence.end() ? kOtherKindConfidence : base->confidence;
  std::string name = to_lower(symbol.name);
  // The adjustments add up: a private function outside test paths scores 60 + 10 = 70, while a
  // public one named test_load under tests/ scores 60 - 20 - 30 = 10.
  if (in_test_path(symbol)) confidence -= 20;
  if (starts_with_any(name, kTestHelperPrefixes) || std::string_view(name).starts_with("test")) confidence -= 30;
  if (symbol.visibility == "private") confidence += 10;
  if (is_one_of(symbol.kind, kTypeLikeKinds)) confidence += 25;
  // The sum can fall below zero: a public variable named test_x in a test path comes to 30 - 20 -
  // 30 = -20, which becomes 0.
  return std::clamp(confidence, 0, 100);
}

// Reasons are joined in the order tested here, so a struct in a test path reads "test file; type
// definition (may use reflection/macros)". The fallback text appears only when no reason applies.
std::string orphan_note(const Symbol& symbol) {
  std::vector<std::string_view> reasons;
  if (in_test_path(symbol)) reasons.push_back("test file");
  if (starts_with_any(to_lower(symbol.name), kTestHelperPrefixes)) reasons.push_back("test helper");
  if (symbol.kind == "impl") reasons.push_back("impl block (may be macro-driven)");
  if (symbol.kind == "struct" || symbol.kind == "enum" || symbol.kind == "class") {
    reasons.push_back("type definition (may use reflection/macros)");
  }
  if (reasons.empty()) return "no callers or callees";
  std::string note;
  for (std::string_view reason : reasons) {
    if (!note.empty()) note += "; ";
    note += reason;
  }
  return note;
}

std::string_view orphan_tier(int confidence) {
  if (confidence >= kHighTier) return "high";
  if (confidence >= kMediumTier) return "medium";
  return "low";
}

OrphanScan find_orphans(const RepoGraph& graph) {
  CallPresence presence = call_presence(graph);
  OrphanScan scan;
  for (const auto& [id, symbol] : graph.symbols) {
    std::optional<uint32_t> number = graph.ids.find(id);
    // The order of these checks decides the count: connected, entry-named and exported symbols
    // leave before the structural test, so filtered_structural covers only unconnected symbols
    // that are none of these.
    if (number && (presence.called[*number] || presence.calls[*number])) continue;
    if (symbol.name == "main" || symbol.name == "__main__" || symbol.visibility == "exported") continue;
    if (is_structural(symbol)) {
      ++scan.filtered_structural;
      continue;
    }
    scan.candidates.push_back({&symbol, orphan_confidence(symbol), orphan_note(symbol)});
  }
  std::stable_sort(scan.candidates.begin(), scan.candidates.end(),
                   [](const OrphanCandidate& a, const OrphanCandidate& b) {
                     // Negating the confidence puts high scores first in an otherwise ascending
                     // comparison; full ties keep the symbol map's order through the stable sort.
                     return std::forward_as_tuple(-a.confidence, a.symbol->file, a.symbol->line, a.symbol->name) <
                            std::forward_as_tuple(-b.confidence, b.symbol->file, b.symbol->line, b.symbol->name);
                   });
  return scan;
}

}  // namespace korvane
