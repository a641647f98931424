/*
 * Runs page rank on graphs of two to four symbols, besides the empty and one-symbol ones, and
 * compares the ranks with values worked out by hand. Capping the run at one iteration makes the
 * arithmetic exact enough to follow; a separate case lets it converge and checks the fixed point.
 */
#include "graph/pagerank.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

// The symbols get an id and a name only, with no edges; the tests add those afterwards.
RepoGraph graph_of(std::initializer_list<const char*> ids) {
  RepoGraph g;
  for (const char* id : ids) {
    Symbol symbol;
    symbol.id = symbol.name = id;
    g.symbols.insert_or_assign(symbol);
  }
  return g;
}

// The id must be in the graph, since the result of the lookup is used without a check.
double pr(const RepoGraph& g, const char* id) { return g.find_symbol(id)->pagerank; }

TEST(PageRank, EmptyAndEdgelessGraphs) {
  RepoGraph empty;
  EXPECT_EQ(calculate_pagerank(empty), 0);

  RepoGraph one = graph_of({"a"});
  // The return value is the number of iterations. With no edges one is enough, because the ranks
  // start equal and stay at 1/n, 0.25 for four symbols.
  EXPECT_EQ(calculate_pagerank(one), 1);
  EXPECT_DOUBLE_EQ(pr(one, "a"), 1.0);

  RepoGraph four = graph_of({"a", "b", "c", "d"});
  EXPECT_EQ(calculate_pagerank(four), 1);
  for (const char* id : {"a", "b", "c", "d"}) EXPECT_DOUBLE_EQ(pr(four, id), 0.25);
}

TEST(PageRank, SingleEdgeMatchesHandComputation) {
  // Iteration 1: a = 0.075, b = 0.075 + 0.85 * 0.5 = 0.5, total 0.575.
  RepoGraph g = graph_of({"a", "b"});
  g.add_edge("a", "b", 0.5, "call");
  // The last argument caps the iterations. Both ranks start at 0.5, and a's only edge passes on
  // its whole share whatever its weight.
  calculate_pagerank(g, 0.85, 1);
  EXPECT_NEAR(pr(g, "a"), 0.075 / 0.575, 1e-15);
  EXPECT_NEAR(pr(g, "b"), 0.5 / 0.575, 1e-15);

  // Fixed point: a = x, b = 1 - x with a_raw = 0.075 and b_raw = 0.075 + 0.85 * x, normalised.
  // x = 0.075 / (0.15 + 0.85 x)  =>  0.85 x^2 + 0.15 x - 0.075 = 0.
  RepoGraph converged = graph_of({"a", "b"});
  converged.add_edge("a", "b", 0.5, "call");
  int iterations = calculate_pagerank(converged);
  // The positive root, about 0.2216, so b ends near 0.7784.
  double x = (-0.15 + std::sqrt(0.15 * 0.15 + 4 * 0.85 * 0.075)) / (2 * 0.85);
  EXPECT_LT(iterations, 50);
  EXPECT_NEAR(pr(converged, "a"), x, 1e-5);
  // A tighter tolerance than for the rank itself: the sum is normalised in each iteration, while
  // the rank only approaches its limit.
  EXPECT_NEAR(pr(converged, "a") + pr(converged, "b"), 1.0, 1e-12);
}

TEST(PageRank, ParallelEdgesAddAndLostTargetsCountInOutWeight) {
  // a -> b by import (0.35) and call (0.5); a -> c by call (0.5); a -> ghost (0.5, not a symbol).
  RepoGraph g = graph_of({"a", "b", "c"});
  g.add_edge("a", "b", 0.35, "import");
  g.add_edge("a", "b", 0.5, "call");
  g.add_edge("a", "c", 0.5, "call");
  g.add_edge("a", "ghost", 0.5, "call");
  calculate_pagerank(g, 0.85, 1);
  // The out weight of a is 0.35 + 0.5 + 0.5 + 0.5 = 1.85, ghost included. This gives about 0.0500,
  // 0.1802 and 0.1266 before normalising. The share sent to ghost reaches no symbol, so the total
  // is about 0.3568, and dividing by it gives 0.140, 0.505 and 0.355.
  double third = 1.0 / 3.0, base = 0.15 / 3.0;
  double b = base + 0.85 * third * 0.35 / 1.85 + 0.85 * third * 0.5 / 1.85;
  double c = base + 0.85 * third * 0.5 / 1.85;
  double total = base + b + c;
  EXPECT_NEAR(pr(g, "a"), base / total, 1e-15);
  EXPECT_NEAR(pr(g, "b"), b / total, 1e-15);
  EXPECT_NEAR(pr(g, "c"), c / total, 1e-15);
}

}  // namespace
}  // namespace korvane
