/*
 * Builds small symbol graphs by hand and checks which symbols an EdgeBuilder picks to stand for a
 * file and which edges it accepts. The hand-built tests fill a RepoGraph through add_symbol first,
 * then put a resolver and a builder over that same graph, so accepted edges can be read back from
 * the graph itself. The last test goes the other way: it writes source files to a temporary
 * project, runs a whole engine scan and inspects the edges that come out.
 */
#include "graph/edge_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "model/constants.h"
#include "support/temp_project.h"

namespace korvane {
namespace {

using testing_support::TempProject;

// Registers the symbol in both places the graph keeps it: the file's ordered id list and the
// symbol table. The id is file, name and line joined by "::", for example "a.py::b::2", and the
// tests spell out such ids, so a change of format breaks them.
void add_symbol(RepoGraph& graph, const std::string& file, const std::string& name, const std::string& kind,
                const std::string& visibility, int line) {
  Symbol symbol;
  symbol.id = file + "::" + name + "::" + std::to_string(line);
  symbol.name = name;
  symbol.kind = kind;
  symbol.file = file;
  symbol.line = line;
  symbol.visibility = visibility;
  graph.file_symbols.at(file).push_back(symbol.id);
  graph.symbols.insert_or_assign(symbol);
}

TEST(EdgeBuilder, RepresentativeCountsFollowThirtyPercentWithAFloorOfThree) {
  // The share is rounded down: 13 symbols give 3.9 and so 3, 14 give 4.2 and so 4. With 2 the
  // floor cannot be reached, and the result is what the file has.
  const std::vector<std::pair<int, size_t>> cases = {{2, 2}, {3, 3}, {10, 3}, {13, 3}, {14, 4}, {20, 6}, {100, 30}};
  for (const auto& [count, expected] : cases) {
    RepoGraph graph;
    for (int i = 0; i < count; ++i) add_symbol(graph, "f.py", "s" + std::to_string(i), "function", "public", i + 1);
    ImportResolver resolver("/nowhere", graph);
    EdgeBuilder builder(graph, resolver);
    EXPECT_EQ(builder.top_symbol_ids("f.py").size(), expected) << count << " symbols";
  }
}

TEST(EdgeBuilder, RepresentativesRankVisibilityAndKindAndKeepFileOrderOnTies) {
  RepoGraph graph;
  // Exactly three: all of them in file order, whatever their kinds.
  add_symbol(graph, "three.py", "x", "variable", "private", 1);
  add_symbol(graph, "three.py", "K", "class", "exported", 2);
  add_symbol(graph, "three.py", "f", "function", "public", 3);
  // Twenty: two exported classes among eighteen private functions.
  for (int i = 0; i < 20; ++i) {
    bool is_class = i == 7 || i == 15;
    add_symbol(graph, "twenty.py", "s" + std::to_string(i), is_class ? "class" : "function",
               is_class ? "exported" : "private", i + 1);
  }
  ImportResolver resolver("/nowhere", graph);
  EdgeBuilder builder(graph, resolver);
  EXPECT_EQ(builder.top_symbol_ids("three.py"),
            (std::vector<std::string>{"three.py::x::1", "three.py::K::2", "three.py::f::3"}));
  EXPECT_EQ(builder.top_symbol_ids("twenty.py"),
            (std::vector<std::string>{"twenty.py::s7::8", "twenty.py::s15::16", "twenty.py::s0::1", "twenty.py::s1::2",
                                      "twenty.py::s2::3", "twenty.py::s3::4"}));
}

TEST(EdgeBuilder, AddEdgeRefusesSelfLoopsAndDuplicatesOfOneKind) {
  RepoGraph graph;
  add_symbol(graph, "a.py", "a", "function", "public", 1);
  add_symbol(graph, "a.py", "b", "function", "public", 2);
  ImportResolver resolver("/nowhere", graph);
  EdgeBuilder builder(graph, resolver);
  EXPECT_FALSE(builder.add_edge("a.py::a::1", "a.py::a::1", 0.5, "call"));
  EXPECT_TRUE(builder.add_edge("a.py::a::1", "a.py::b::2", 0.5, "call"));
  EXPECT_FALSE(builder.add_edge("a.py::a::1", "a.py::b::2", 0.5, "call"));
  // The kind is part of an edge's identity, so the same pair may be joined again as an import.
  EXPECT_TRUE(builder.add_edge("a.py::a::1", "a.py::b::2", 0.35, "import"));
  EXPECT_EQ(graph.outgoing_of("a.py::a::1").size(), 2u);
  EXPECT_EQ(graph.incoming_of("a.py::b::2").size(), 2u);
}

TEST(EdgeBuilder, ScanConnectsImportsAndCallsOnceWithoutRecursionOrSymbollessFiles) {
  TempProject p;
  p.write("a.py", "from b import helper\n\n\ndef main():\n    helper()\n    helper()\n    return main()\n");
  p.write("b.py", "def helper():\n    return 1\n");
  p.write("c.py", "import b\nb.helper()\n");
  KorvaneEngine engine(p.root());
  engine.scan();
  std::vector<std::tuple<std::string, std::string, double>> edges;
  for (size_t index : engine.graph.outgoing_of("a.py::main::4")) {
    const Edge& edge = engine.graph.edges[index];
    edges.emplace_back(engine.graph.target_of(edge), edge.kind, edge.weight);
  }
  // The builder adds no self-loop for the recursion; the precise call graph, merged afterwards, does.
  EXPECT_EQ(edges, (std::vector<std::tuple<std::string, std::string, double>>{
                       {"b.py::helper::1", "import", 0.35},
                       {"b.py::helper::1", "call", 0.5},
                       {"a.py::main::4", "call", PRECISE_EDGE_WEIGHT}}));
  EXPECT_EQ(engine.graph.incoming_of("b.py::helper::1").size(), 2u);  // nothing from the symbol-less c.py
}

}  // namespace
}  // namespace korvane
