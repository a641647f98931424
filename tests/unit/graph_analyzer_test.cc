/*
 * Checks the graph analyzer against small hand-built graphs whose scores, orders and counts can be
 * worked out on paper. Each test fills a GraphBuilder, hands its graph to a GraphAnalyzer and
 * compares the rows, names or JSON that come back. A symbol can be kept out of its file's list,
 * and several results depend on whether a file is known from that list or just from edges. The
 * analyzer keeps its file analysis between calls until PageRank is computed, so the graphs are
 * complete before the first question is asked. Expected scores spell out the weights, so a changed
 * weight has to be changed here too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/analyzer.h"
#include "util/log.h"

namespace korvane {
namespace {

using Names = std::vector<std::string>;

// Builds small graphs: symbols get the id "<file>::<name>::<line>".
struct GraphBuilder {
  // Open to the tests, which also work on the lists directly, for example to give a file an empty
  // symbol list.
  RepoGraph graph;

  // The defaults describe an unranked public function. With `listed` false the symbol goes into
  // the symbol map but not into its file's list, so edges and lookups by id still reach it while
  // counts based on the lists pass over it.
  std::string add(const std::string& file, const std::string& name, int line, const std::string& kind = "function",
                  const std::string& visibility = "public", double pagerank = 0.0, bool listed = true) {
    Symbol s;
    s.id = file + "::" + name + "::" + std::to_string(line);
    s.name = name;
    s.kind = kind;
    s.file = file;
    s.line = line;
    s.visibility = visibility;
    s.pagerank = pagerank;
    s.signature = "sig " + name;
    // at() makes the file's list when it is missing, so a file needs no registration before its
    // first symbol.
    if (listed) graph.file_symbols.at(file).push_back(s.id);
    graph.symbols.insert_or_assign(s);
    return s.id;
  }
  // `count` symbols of one kind, on lines 1.., named <prefix><line>.
  void add_many(const std::string& file, int count, const std::string& kind = "function",
                const std::string& prefix = "f") {
    int first = static_cast<int>(graph.file_symbols.get(file).size()) + 1;
    for (int line = first; line < first + count; ++line) add(file, prefix + std::to_string(line), line, kind);
  }
  void edge(const std::string& source, const std::string& target, const std::string& kind = "call") {
    // Imports weigh 0.35 and other kinds 0.5. Neither end has to be a known symbol, which is how
    // the tests make ghost targets.
    graph.add_edge(source, target, kind == "import" ? 0.35 : 0.5, kind);
  }
};

// Reduces a result to names in the order returned, so one comparison covers both membership and
// order.
Names names(const std::vector<const Symbol*>& symbols) {
  Names out;
  for (const Symbol* s : symbols) out.push_back(s->name);
  return out;
}

TEST(GraphAnalyzer, QuerySymbolIsCaseInsensitiveAndOrderedByPageRank) {
  GraphBuilder b;
  b.add("a.ts", "getUser", 1, "function", "public", 0.1);
  // The highest rank in the graph, but "usr" does not contain "user": rank orders the matches and
  // cannot add one.
  b.add("a.ts", "usr", 2, "function", "public", 0.9);
  b.add("b.ts", "UserStore", 1, "class", "public", 0.3);
  b.add("c.ts", "user", 1, "function", "public", 0.1);
  b.add("d.ts", "ÜberUser", 1, "function", "public", 0.0);
  GraphAnalyzer analyzer(b.graph);
  // UserStore leads with 0.3, the two symbols at 0.1 follow, and ÜberUser is still a match with a
  // rank of zero.
  EXPECT_EQ(names(analyzer.query_symbol("user")), (Names{"UserStore", "getUser", "user", "ÜberUser"}));
  // The small ü of the query has to find the capital Ü, so case folding must reach beyond ASCII.
  EXPECT_EQ(names(analyzer.query_symbol("üBER")), (Names{"ÜberUser"}));
  EXPECT_TRUE(analyzer.query_symbol("missing").empty());
}

// Callees and callers are two separate walks from the start symbol, nearest first. The start
// itself is not reported, even when a cycle leads back to it.
TEST(GraphAnalyzer, CallChainFollowsOnlyCallEdgesBreadthFirst) {
  GraphBuilder b;
  auto a = b.add("a.py", "a", 1), bb = b.add("a.py", "b", 2), c = b.add("b.py", "c", 1), d = b.add("b.py", "d", 2);
  auto e = b.add("c.py", "e", 1), f = b.add("c.py", "f", 2), g = b.add("c.py", "g", 3);
  b.edge(a, bb);
  b.edge(a, d, "import");       // not a call
  b.edge(a, f, "method_call");  // precise kinds do not count either
  b.edge(bb, c);
  b.edge(bb, "ghost");  // not a symbol: walked through, never reported
  b.edge("ghost", e);
  b.edge(c, a);  // cycle back to the start
  b.edge(g, a);
  GraphAnalyzer analyzer(b.graph);

  CallChain both = analyzer.call_chain(a);
  // b is one step away, c two and e three. The way to e runs through ghost, which uses up a step
  // although it is not in the result; d and f hang on edges of other kinds.
  EXPECT_EQ(names(both.callees), (Names{"b", "c", "e"}));
  // c and g call a directly, and b follows because it calls c. From b the walk is back at a and
  // ends.
  EXPECT_EQ(names(both.callers), (Names{"c", "g", "b"}));
  // Two steps reach c and ghost, so e, one step behind ghost, stays out.
  EXPECT_EQ(names(analyzer.call_chain(a, "callees", 2).callees), (Names{"b", "c"}));

  CallChain callers_only = analyzer.call_chain(a, "callers", 1);
  EXPECT_EQ(names(callers_only.callers), (Names{"c", "g"}));
  EXPECT_TRUE(callers_only.callees.empty());

  // A depth of zero and an unknown direction both give empty lists, not an error.
  for (const auto& [direction, depth] : std::vector<std::pair<std::string, int>>{{"both", 0}, {"up", 3}}) {
    CallChain none = analyzer.call_chain(a, direction, depth);
    EXPECT_TRUE(none.callers.empty() && none.callees.empty()) << direction;
  }
  EXPECT_TRUE(analyzer.call_chain("nope::x::1").callees.empty());

  // The smallest cycle: y is reported once, and x is left out as the start.
  GraphBuilder cycle;
  auto x = cycle.add("x.py", "x", 1), y = cycle.add("x.py", "y", 2);
  cycle.edge(x, y);
  cycle.edge(y, x);
  EXPECT_EQ(names(GraphAnalyzer(cycle.graph).call_chain(x, "callees").callees), (Names{"y"}));
}

TEST(GraphAnalyzer, CallChainLimitsEndTheWalkWithAPartialResult) {
  std::vector<std::string> log;
  // The sink writes into the local `log`, so it must be removed before that vector goes out of
  // scope.
  set_log_sink([&](std::string_view line) { log.emplace_back(line); });

  GraphBuilder results;
  auto hub = results.add("hub.py", "hub", 1);
  for (int i = 0; i < 1500; ++i) results.edge(hub, results.add("t.py", "t" + std::to_string(i), i + 1));
  // 1500 callees can be reached, but the result is cut at 1000.
  EXPECT_EQ(GraphAnalyzer(results.graph).call_chain(hub, "callees").callees.size(), 1000u);

  // 10000 queued ids are allowed; one more stops the walk before anything is reported.
  for (int fan_out : {10000, 10001}) {
    GraphBuilder wide;
    auto start = wide.add("s.py", "s", 1);
    wide.add("s.py", "reachable", 2);
    wide.edge(start, "s.py::reachable::2");
    // Together with the edge to the real symbol this makes exactly fan_out ids to queue, of which
    // just one can be reported.
    for (int i = 0; i < fan_out - 1; ++i) wide.edge(start, "ghost" + std::to_string(i));
    // Cleared for each width, so the line count below belongs to this walk alone. The last round,
    // with 10001 ids, leaves its warning for the check after the loop.
    log.clear();
    auto callees = GraphAnalyzer(wide.graph).call_chain(start, "callees").callees;
    EXPECT_EQ(callees.size(), fan_out == 10000 ? 1u : 0u) << fan_out;
    EXPECT_EQ(log.size(), fan_out == 10000 ? 0u : 1u) << fan_out;
  }
  // Removed ahead of the assertion, because a failing ASSERT returns at once and would leave the
  // sink pointing at a destroyed vector.
  set_log_sink({});
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.back().find("[WARNING] korvane: BFS queue size exceeded limit (10000), truncating search"),
            std::string::npos);
}

// a.py: f (exported, PR .1) calls b.py::h, a.py::_g, d.py::m (unlisted) and a ghost; b.py::h imports f;
// c.py::k (unlisted) calls h.
GraphBuilder analysis_fixture() {
  GraphBuilder b;
  auto f = b.add("a.py", "f", 1, "function", "exported", 0.1);
  auto g = b.add("a.py", "_g", 5, "function", "private", 0.05);
  auto h = b.add("b.py", "h", 1, "class", "public", 0.2);
  // k and m are missing from their files' lists, so c.py and d.py enter the analysis by way of
  // edges alone.
  auto k = b.add("c.py", "k", 3, "function", "private", 0.0, false);
  auto m = b.add("d.py", "m", 1, "function", "private", 0.0, false);
  b.edge(f, h);
  b.edge(f, g);
  b.edge(f, "ghost::x::1");
  b.edge(f, m);
  b.edge(h, f, "import");
  b.edge(k, h);
  return b;
}

TEST(GraphAnalyzer, SummarySymbolScoreAndEdgeCounts) {
  GraphBuilder b = analysis_fixture();
  GraphAnalyzer analyzer(b.graph);
  const Symbol& f = *b.graph.find_symbol("a.py::f::1");
  // 4 outgoing calls x 1.5 + 1 import x 0.15 + exported 1.2 + function 0.55 + PR 0.1 x 40.
  EXPECT_NEAR(analyzer.summary_symbol_score(f), 11.9, 1e-12);
  // (1 incoming call x 4 + function 0.55 + PR 0.05 x 40) x 0.85 for a private "_" name.
  EXPECT_NEAR(analyzer.summary_symbol_score(*b.graph.find_symbol("a.py::_g::5")), 6.55 * 0.85, 1e-12);
  // 2 incoming calls x 4 + public 0.45 + class 1.0 + PR 0.2 x 40; its import out is no call.
  EXPECT_NEAR(analyzer.summary_symbol_score(*b.graph.find_symbol("b.py::h::1")), 17.45, 1e-12);

  const std::vector<std::string_view> calls = {"call"};
  // The ghost target counts here: h, _g, ghost and m make four, whereas call_edges in the file row
  // comes to three.
  EXPECT_EQ(analyzer.edge_count("a.py::f::1", EdgeDirection::kOutgoing), 4u);
  // The kind filter drops the import from h to f, the one edge that leaves h.
  EXPECT_EQ(analyzer.edge_count("b.py::h::1", EdgeDirection::kOutgoing, &calls), 0u);
  EXPECT_EQ(analyzer.edge_count("b.py::h::1", EdgeDirection::kIncoming, &calls), 2u);
  EXPECT_EQ(analyzer.edge_count("unknown", EdgeDirection::kIncoming), 0u);
}

TEST(GraphAnalyzer, FileAnalysisRowsCountsAndScores) {
  GraphBuilder b = analysis_fixture();
  GraphAnalyzer analyzer(b.graph);
  const FileAnalysis& analysis = analyzer.file_analysis();
  Names files;
  for (const FileAnalysisRow& row : analysis) files.push_back(row.file);
  EXPECT_EQ(files, (Names{"a.py", "b.py", "d.py", "c.py"}));  // rows made from edges follow, in order met

  const FileAnalysisRow& a = *analysis.find("a.py");
  EXPECT_EQ(a.symbol_count, 2);
  // f counts 1.0 and _g 0.85. The same factor reduces the PageRank of _g in the semantic sum
  // below.
  EXPECT_NEAR(a.semantic_symbol_count, 1.85, 1e-12);
  EXPECT_NEAR(a.pagerank_sum, 0.15, 1e-12);
  EXPECT_NEAR(a.semantic_pagerank_sum, 0.1 + 0.05 * 0.85, 1e-12);
  EXPECT_NEAR(a.implementation_score, 11.9 + 6.55 * 0.85, 1e-12);
  EXPECT_DOUBLE_EQ(a.exported_count, 1.0);
  EXPECT_DOUBLE_EQ(a.public_count, 0.0);
  EXPECT_EQ(a.call_edges, 3);  // the ghost target does not count
  // The calls to h and m leave the file, while the one to _g stays inside it.
  EXPECT_EQ(a.cross_file_call_edges, 2);
  // An import is booked on its source, so the one from h to f appears in the row of b.py.
  EXPECT_EQ(a.import_edges, 0);
  EXPECT_EQ(analysis.neighbor_files(a), (Names{"b.py", "d.py"}));
  EXPECT_EQ(a.top_symbols, (Names{"f", "_g"}));
  // The symbol scores, then one export x 0.8, the weighted count x 0.6, two neighbours x 0.45, two
  // cross-file calls x 0.25 and three calls x 0.05.
  EXPECT_NEAR(a.score, 11.9 + 6.55 * 0.85 + 0.8 + 1.85 * 0.6 + 2 * 0.45 + 2 * 0.25 + 3 * 0.05, 1e-12);

  const FileAnalysisRow& bb = *analysis.find("b.py");
  EXPECT_EQ(bb.import_edges, 1);
  EXPECT_EQ(bb.call_edges, 0);
  // Edges in both directions make neighbours. a.py is linked by a call one way and an import the
  // other, yet it is listed once.
  EXPECT_EQ(analysis.neighbor_files(bb), (Names{"a.py", "c.py"}));
  EXPECT_NEAR(bb.score, 17.45 + 0.25 + 0.6 + 2 * 0.45, 1e-12);

  const FileAnalysisRow& c = *analysis.find("c.py");
  // k is not listed, so it adds neither to the count nor a symbol score. What remains is one
  // neighbour, one cross-file call and one call.
  EXPECT_EQ(c.symbol_count, 0);
  EXPECT_TRUE(c.top_symbols.empty());
  EXPECT_NEAR(c.score, 0.45 + 0.25 + 0.05, 1e-12);
  // The call from f is booked on a.py, so d.py gets the neighbour term and nothing else.
  EXPECT_NEAR(analysis.find("d.py")->score, 0.45, 1e-12);
  EXPECT_EQ(analysis.find("e.py"), nullptr);
}

// The per-file lists usually follow the symbol map's order, which the analysis uses to find symbols quickly; rows
// must come out the same when they do not, and listed ids without a symbol are skipped.
TEST(GraphAnalyzer, FileRowsDoNotDependOnTheListsFollowingTheMapOrder) {
  GraphBuilder aligned = analysis_fixture();
  // The copy takes over symbols and edges as they are, so the lists are the one thing that
  // differs.
  GraphBuilder shuffled = aligned;
  shuffled.graph.file_symbols = {};
  std::vector<std::string> files;
  for (const auto& [file, ids] : aligned.graph.file_symbols) files.push_back(file);
  for (auto file = files.rbegin(); file != files.rend(); ++file) {
    std::vector<std::string> ids = aligned.graph.file_symbols.get(*file);
    std::reverse(ids.begin(), ids.end());
    // For a.py the list f, _g is reversed and gets an unknown id in the middle: _g, ghost, f. For
    // b.py the unknown id comes first.
    ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(ids.size() / 2), *file + "::ghost::99");
    for (const std::string& id : ids) shuffled.graph.file_symbols.at(*file).push_back(id);
  }
  GraphAnalyzer first(aligned.graph);
  GraphAnalyzer second(shuffled.graph);
  for (const FileAnalysisRow& row : first.file_analysis()) {
    // Rows are paired by file name, because the order of the files was reversed as well.
    const FileAnalysisRow* other = second.file_analysis().find(row.file);
    ASSERT_NE(other, nullptr) << row.file;
    EXPECT_EQ(other->symbol_count, row.symbol_count) << row.file;
    // The same terms added in another order can differ in the last bits, which this comparison
    // tolerates.
    EXPECT_DOUBLE_EQ(other->semantic_symbol_count, row.semantic_symbol_count) << row.file;
    EXPECT_DOUBLE_EQ(other->implementation_score, row.implementation_score) << row.file;
    EXPECT_EQ(other->call_edges, row.call_edges) << row.file;
    EXPECT_EQ(other->neighbor_count, row.neighbor_count) << row.file;
  }
}

TEST(GraphAnalyzer, TestFileScoreIsDampedAndCacheLivesUntilPageRank) {
  GraphBuilder b;
  b.add_many("tests/test_a.py", 2);
  b.add_many("a.py", 2);
  GraphAnalyzer analyzer(b.graph);
  const FileAnalysis* first = &analyzer.file_analysis();
  EXPECT_TRUE(first->find("tests/test_a.py")->is_test_file);
  // Both files hold two symbols of the same kind and rank, so the factor 0.55 is the whole
  // difference.
  EXPECT_NEAR(first->find("tests/test_a.py")->score, first->find("a.py")->score * 0.55, 1e-12);
  // The same address shows that the second call returned the stored analysis.
  EXPECT_EQ(&analyzer.file_analysis(), first);
  EXPECT_DOUBLE_EQ(first->find("a.py")->pagerank_sum, 0.0);

  analyzer.calculate_pagerank(b.graph);
  // Four symbols without edges share the rank evenly, 0.25 each, so the two in a.py add up to 0.5.
  // The analysis is fetched again because the ranking made the earlier one out of date.
  EXPECT_DOUBLE_EQ(analyzer.file_analysis().find("a.py")->pagerank_sum, 0.5);

  RepoGraph other;
  // Ranking is tied to the graph the analyzer was built on, and another graph is refused.
  EXPECT_THROW(analyzer.calculate_pagerank(other), std::invalid_argument);
  RepoGraph empty;
  GraphAnalyzer empty_analyzer(empty);
  const FileAnalysis* cached = &empty_analyzer.file_analysis();
  empty_analyzer.calculate_pagerank(empty);
  EXPECT_EQ(&empty_analyzer.file_analysis(), cached);  // nothing to rank, nothing dropped
}

// A weighted count of 12 or more is high risk and 4 or more is medium; the files sit on these
// limits or just below them. Test files come last whatever their count.
TEST(GraphAnalyzer, HotspotsOrderAndRiskThresholds) {
  GraphBuilder b;
  b.add_many("tests/t.py", 20);
  b.add_many("low.py", 3);
  b.add("low.py", "__init__", 4, "method");
  b.add("low.py", "__init__", 5, "method");  // 3 + 2 x 0.35 = 3.7
  b.add_many("mid.py", 4);
  b.add_many("edge.py", 11);
  b.add_many("edge.py", 495, "element", "div");  // 11 + 495 x 0.002 = 11.99
  b.add_many("high.py", 12);
  b.add_many("page.html", 20, "element", "div");  // 0.04
  b.add_many("two.py", 2);
  GraphAnalyzer analyzer(b.graph);

  Names order, risks;
  std::vector<double> counts;
  for (const HotspotRow& row : analyzer.hotspots()) {
    order.push_back(row.file);
    risks.push_back(row.risk);
    counts.push_back(row.semantic_symbol_count);
  }
  EXPECT_EQ(order, (Names{"high.py", "edge.py", "mid.py", "low.py", "two.py", "page.html", "tests/t.py"}));
  EXPECT_EQ(risks, (Names{"high", "medium", "medium", "low", "low", "low", "high"}));
  // Counts are rounded to one decimal, but the risk comes from the exact value: edge.py with 11.99
  // shows 12.0 and is still medium.
  EXPECT_EQ(counts, (std::vector<double>{12.0, 12.0, 4.0, 3.7, 2.0, 0.0, 20.0}));
  EXPECT_NEAR(analyzer.file_analysis().find("page.html")->semantic_symbol_count, 0.04, 1e-12);

  EXPECT_EQ(analyzer.hotspots(2).size(), 2u);
  EXPECT_TRUE(analyzer.hotspots(0).empty());
  EXPECT_TRUE(analyzer.hotspots(-3).empty());
  EXPECT_EQ(json_dumps(to_json(analyzer.hotspots(1)[0])),
            R"({"file": "high.py", "symbol_count": 12, "semantic_symbol_count": 12.0, "risk": "high"})");
}

TEST(GraphAnalyzer, EntryPointsMatchPlainAndSuffixCandidates) {
  GraphBuilder b;
  for (const char* file : {"src/bin/main.rs", "main.rs", "domain.rs", "lib/main.py", "main.py", "cmd/main.go",
                           "web/src/main.tsx", "src/index.ts", "x/main.go", "index.js", "app/index.js"}) {
    b.graph.file_symbols.at(file);  // a symbol list, even an empty one, is enough
  }
  b.add("server.py", "unlisted", 1, "function", "public", 0.0, false);  // no symbol list
  // Some candidates match the end of a path as plain text, so domain.rs matches through main.rs.
  // Others need the whole path: main.py and index.js are found, lib/main.py and app/index.js are
  // not. The result is sorted by path, not by insertion.
  EXPECT_EQ(GraphAnalyzer(b.graph).entry_points(), (Names{"cmd/main.go", "domain.rs", "index.js", "main.py", "main.rs",
                                                          "src/bin/main.rs", "src/index.ts", "web/src/main.tsx"}));
}

TEST(GraphAnalyzer, ModuleBuckets) {
  // Below packages/ and src/ two path parts form the bucket, elsewhere one. The second part may be
  // the file itself, as in src/main.py. The comparison is case-sensitive, so Src keeps one part.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"README.md", "(root)"},       {"./README.md", "(root)"},      {"packages/ui/src/a.ts", "packages/ui"},
      {"src/core/x.py", "src/core"}, {"src/main.py", "src/main.py"}, {"web/a.ts", "web"},
      {"web//deep/a.ts", "web"},     {"Src/core/x.py", "Src"},       {"", "(root)"},
  };
  for (const auto& [path, bucket] : cases) EXPECT_EQ(module_bucket_for_file(path), bucket) << path;
}

TEST(GraphAnalyzer, ModuleSummaryGroupsRanksAndPicksRepresentatives) {
  GraphBuilder b;
  b.add("src/core/b.py", "beta", 1, "function", "public", 0.1);
  b.add("src/core/a.py", "alpha", 1, "function", "public", 0.1);  // same score as b.py: the smaller path wins
  b.add("web/x.ts", "x1", 1, "function", "public", 0.05);
  b.add("web/x.ts", "x2", 2, "function", "public", 0.05);
  b.add("web/x.ts", "x3", 3, "function", "public", 0.05);
  b.add("web/x.ts", "x4", 4, "function", "public", 0.05);
  b.add_many("README.md", 3, "json_key", "k");
  b.add_many("docs/a.md", 3, "json_key", "k");
  GraphAnalyzer analyzer(b.graph);
  std::vector<ModuleRow> modules = analyzer.module_summary();
  ASSERT_EQ(modules.size(), 4u);
  // By semantic PageRank (0.2 each for src/core and web), then weighted count (4 beats 2), then name.
  EXPECT_EQ(modules[0].module, "web");
  // Four symbols share the same rank, and the list stops at three.
  EXPECT_EQ(modules[0].highlights, (Names{"x1", "x2", "x3"}));
  EXPECT_EQ(modules[1].module, "src/core");
  EXPECT_EQ(modules[1].file_count, 2);
  EXPECT_EQ(modules[1].representative_file, "src/core/a.py");
  // Highlights are taken from the representative file, so beta from b.py is missing.
  EXPECT_EQ(modules[1].highlights, (Names{"alpha"}));
  // The last two modules tie on rank and count, so the name decides, and "(" sorts before letters.
  EXPECT_EQ(modules[2].module, "(root)");
  EXPECT_EQ(modules[3].module, "docs");
  EXPECT_DOUBLE_EQ(modules[2].semantic_symbol_count, 0.0);  // 0.006 rounded
  EXPECT_EQ(json_dumps(to_json(modules[1])),
            R"({"module": "src/core", "file_count": 2, "symbol_count": 2, "semantic_symbol_count": 2.0, )"
            R"("pagerank_sum": 0.2, "semantic_pagerank_sum": 0.2, "representative_file": "src/core/a.py", )"
            R"("highlights": ["alpha"]})");
  EXPECT_EQ(analyzer.module_summary(1).size(), 1u);
  EXPECT_TRUE(analyzer.module_summary(0).empty());
}

// An entry point with a low score, a hub, a plain file, a test file and a file whose symbol list is empty.
GraphBuilder reading_fixture() {
  GraphBuilder b;
  // Private and without callers, so its score is low and its first place must come from being an
  // entry point.
  b.add("src/index.ts", "boot", 1, "function", "private");
  auto hub = b.add("src/core/hub.py", "Hub", 1, "class", "exported", 0.3);
  b.add("src/core/hub.py", "run", 2, "function", "exported", 0.2);
  // Hub and run are already listed, so these become f3, f4 and f5, and the file has five symbols.
  b.add_many("src/core/hub.py", 3);
  for (const char* other : {"n1.py", "n2.py", "n3.py"}) b.edge(b.add(other, "use", 1), hub);
  // Thirty symbols give this file weight, so its last place must come from being a test.
  b.add_many("tests/test_hub.py", 30);
  b.add("src/util.py", "helper", 1);
  b.graph.file_symbols.at("empty.py");
  return b;
}

TEST(GraphAnalyzer, ReadingOrderPutsEntryPointsFirstAndTestsLast) {
  GraphBuilder b = reading_fixture();
  GraphAnalyzer analyzer(b.graph);
  std::vector<ReadingOrderRow> rows = analyzer.suggested_reading_order(20);
  Names files, reasons;
  for (const ReadingOrderRow& row : rows) files.push_back(row.file), reasons.push_back(row.reason);
  // empty.py is absent although the limit leaves room: a file without symbols gets no row.
  EXPECT_EQ(files,
            (Names{"src/index.ts", "src/core/hub.py", "n1.py", "n2.py", "n3.py", "src/util.py", "tests/test_hub.py"}));
  EXPECT_EQ(reasons[0], "Entry point, good starting path for understanding");
  EXPECT_EQ(reasons[1], "cross-module hub, large export surface, dense logic");
  EXPECT_EQ(reasons[5], "key symbols concentrated");
  // Reasons add up, so a test file keeps the ones it earned otherwise.
  EXPECT_EQ(reasons[6], "dense logic, test verification entry");
  EXPECT_EQ(rows[1].top_symbols, (Names{"Hub", "run", "f3"}));
  EXPECT_EQ(rows[1].symbol_count, 5);
  EXPECT_EQ(json_dumps(to_json(rows[0])),
            R"({"file": "src/index.ts", "reason": "Entry point, good starting path for understanding", )"
            R"("top_symbols": ["boot"], "symbol_count": 1, "semantic_symbol_count": 1.0})");

  EXPECT_EQ(analyzer.suggested_reading_order(1).size(), 1u);
  // The limit cuts the finished order, so the first two rows are the same as in the long list.
  EXPECT_EQ(analyzer.suggested_reading_order(2).back().file, "src/core/hub.py");
  EXPECT_TRUE(analyzer.suggested_reading_order(0).empty());
}

TEST(GraphAnalyzer, SummarySymbolsSkipTestsAndKeepReadingReasons) {
  GraphBuilder b = reading_fixture();
  GraphAnalyzer analyzer(b.graph);
  // The limits are files first, then symbols per file: hub.py has five symbols and shows two.
  std::vector<SummarySection> sections = analyzer.summary_symbols(3, 2);
  Names files;
  for (const SummarySection& s : sections) files.push_back(s.file);
  EXPECT_EQ(files, (Names{"src/index.ts", "src/core/hub.py", "n1.py"}));
  EXPECT_EQ(sections[1].reason, "cross-module hub, large export surface, dense logic");
  ASSERT_EQ(sections[1].symbols.size(), 2u);
  const SummarySymbolRow& hub = sections[1].symbols[0];
  EXPECT_EQ(hub.name, "Hub");
  EXPECT_EQ(hub.incoming_calls, 3);
  EXPECT_EQ(hub.outgoing_calls, 0);
  EXPECT_DOUBLE_EQ(hub.summary_score, 26.2);  // 3 x 4 + 1.2 + 1.0 + 0.3 x 40
  EXPECT_EQ(json_dumps(to_json(sections[0])),
            R"({"file": "src/index.ts", "reason": "Entry point, good starting path for understanding", )"
            R"("symbol_count": 1, "semantic_symbol_count": 1.0, "symbols": [{"name": "boot", "kind": "function", )"
            R"("line": 1, "visibility": "private", "signature": "sig boot", "pagerank": 0.0, "summary_score": 0.55, )"
            R"("incoming_calls": 0, "outgoing_calls": 0}]})");

  // Every listed file beyond the reading order comes in with an empty reason; tests never do.
  std::vector<SummarySection> all = analyzer.summary_symbols(50, 1);
  // These are the seven files of the reading order less the test file. empty.py has no symbols and
  // yields no section.
  EXPECT_EQ(all.size(), 6u);
  for (const SummarySection& s : all) EXPECT_NE(s.file, "tests/test_hub.py");
  EXPECT_TRUE(analyzer.summary_symbols(0).empty());

  // Reading-order places taken by tests: a non-test file outside the order gets the empty reason.
  GraphBuilder tests_first;
  tests_first.add("tests/src/index.ts", "t", 1);
  tests_first.add("tests/src/main.ts", "t", 1);
  tests_first.add("lib/util.py", "u", 1);
  std::vector<SummarySection> one = GraphAnalyzer(tests_first.graph).summary_symbols(1, 4);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].file, "lib/util.py");
  EXPECT_EQ(one[0].reason, "");
}

}  // namespace
}  // namespace korvane
