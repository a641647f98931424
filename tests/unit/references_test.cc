/*
 * Checks how symbols that nothing calls are scored, described and listed. The first test feeds
 * single symbols to the scoring functions; the second builds a small graph with several edge kinds
 * and runs the orphan scan, the reference lookup and the call counts over that same graph. Edges
 * must be added after their symbols, since they use the ids that add returns.
 */
#include "engine/references.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/graph_builder.h"

namespace korvane {
namespace {

Symbol make(const std::string& file, const std::string& name, const std::string& kind,
            const std::string& visibility = "public", int line = 1) {
  Symbol s = testing_support::make_symbol(file, name, line, kind);
  s.visibility = visibility;
  return s;
}

// Private visibility adds ten points in the paired cases, such as 65 to 75 for the struct and 40
// to 50 for the impl. A public type under a spec folder scores 45 against 65 for one in an
// ordinary source file. Notes that apply together are joined with "; ".
TEST(OrphanScore, ConfidenceAndNote) {
  struct Case {
    Symbol symbol;
    int confidence;
    std::string note;
  } cases[] = {
      {make("tests/parse.test.ts", "test_parse", "function"), 10, "test file; test helper"},
      {make("tests/parse.test.ts", "test_parse", "function", "private"), 20, "test file; test helper"},
      {make("src/a.py", "testLoader", "function"), 30, "no callers or callees"},  // bare "test": score only
      {make("src/model.rs", "Point", "struct"), 65, "type definition (may use reflection/macros)"},
      {make("src/model.rs", "Point", "struct", "private"), 75, "type definition (may use reflection/macros)"},
      {make("src/model.rs", "Point", "impl"), 40, "impl block (may be macro-driven)"},
      {make("src/model.rs", "Point", "impl", "private"), 50, "impl block (may be macro-driven)"},
      {make("src/a.ts", "Shape", "interface"), 35, "no callers or callees"},
      {make("src/a.py", "helper", "lambda"), 30, "no callers or callees"},
      {make("src/a.py", "_helper", "function", "private"), 70, "no callers or callees"},
      {make("e2e/flows.ts", "it_works", "method"), 10, "test file; test helper"},
      {make("src/spec/Types.ts", "Kind", "enum"), 45, "test file; type definition (may use reflection/macros)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(orphan_confidence(c.symbol), c.confidence) << c.symbol.id;
    EXPECT_EQ(orphan_note(c.symbol), c.note) << c.symbol.id;
  }
  // Both tier bounds are inclusive: 70 is already high and 40 already medium.
  EXPECT_EQ(orphan_tier(70), "high");
  EXPECT_EQ(orphan_tier(69), "medium");
  EXPECT_EQ(orphan_tier(40), "medium");
  EXPECT_EQ(orphan_tier(39), "low");
}

struct Graph {
  RepoGraph graph;
  // The id is copied and the file entry updated before the symbol is moved into the map, because s
  // must not be read after the move.
  std::string add(Symbol s) {
    std::string id = s.id;
    graph.file_symbols.at(s.file).push_back(id);
    graph.symbols.insert_or_assign(std::move(s));
    return id;
  }
};

TEST(Orphans, OnlyCallEdgesAndTheFilters) {
  Graph g;
  std::string caller = g.add(make("a.py", "caller", "function", "public", 1));
  std::string callee = g.add(make("a.py", "callee", "function", "public", 5));
  std::string method_called = g.add(make("a.py", "via_method_call", "function", "public", 9));
  std::string imported = g.add(make("b.py", "via_import", "function", "public", 1));
  g.add(make("b.py", "exported_unused", "function", "exported", 4));
  g.add(make("b.py", "main", "function", "public", 8));
  g.add(make("style.css", ".btn", "class_selector"));
  g.add(make("b.py", "pkg", "module", "public", 12));
  g.add(make("z.py", "Model", "class", "private"));
  g.graph.add_edge(caller, callee, 0.5, "call");
  g.graph.add_edge(caller, callee, 0.5, "call");
  // Method calls and imports do not count as calls, so the targets of this edge and the next still
  // appear as orphans.
  g.graph.add_edge(caller, method_called, 0.55, "method_call");
  g.graph.add_edge(caller, imported, 0.35, "import");

  OrphanScan scan = find_orphans(g.graph);
  std::vector<std::string> names;
  for (const OrphanCandidate& c : scan.candidates) names.push_back(c.symbol->name);
  // Highest confidence first, then by file, line and name.
  EXPECT_EQ(names, (std::vector<std::string>{"Model", "via_method_call", "via_import"}));
  // Four symbols without edges are missing from the names: exported_unused, main, .btn and pkg.
  // Just two of them are counted as structural.
  EXPECT_EQ(scan.filtered_structural, 2);

  SymbolReferences refs = symbol_references(g.graph, caller);
  EXPECT_TRUE(refs.callers.empty());
  EXPECT_EQ(refs.callees, (std::vector<std::string_view>{callee}));
  std::vector<CallCounts> counts = call_counts(g.graph);
  // One entry per symbol, in the order they were added, so index 0 is caller, 1 is callee and 2 is
  // via_method_call.
  ASSERT_EQ(counts.size(), g.graph.symbols.size());
  EXPECT_EQ(counts[1].callers, 1u);  // the same caller twice counts once
  EXPECT_TRUE(counts[0].calls_any);
  EXPECT_EQ(counts[2].callers, 0u);
}

}  // namespace
}  // namespace korvane
