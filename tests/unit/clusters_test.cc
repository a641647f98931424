/*
 * Pins by exact value the seeded generator and its shuffle, the clusters found in small file
 * graphs, and the rows that summarise clusters. The clustering tests turn tables of links into a
 * RepoGraph through graph_of, run detect_file_clusters and flatten the result with as_list, so a
 * whole assignment is compared at once. The clustering visits files in shuffled order, so if
 * generator and clustering tests fail together, look at the generator first.
 */
#include "graph/clusters.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace korvane {
namespace {

using Assignment = std::vector<std::pair<std::string, int>>;

// Table rows are written as {file, imports, calls}, so the field order matters. A path takes part
// in the clustering only through a row of its own; being named by another row is not enough.
struct FileLinks {
  std::string file;
  std::vector<std::string> imports;  // import texts; those naming a listed file are links
  std::vector<std::string> calls;    // called names; likewise
};

// Relies on `at` creating the entry for a new key. The bare call on file_symbols enters the file
// without symbols, so one with no links, such as src/ui/f1.ts in the first case, is still
// clustered.
RepoGraph graph_of(const std::vector<FileLinks>& files) {
  RepoGraph graph;
  for (const FileLinks& f : files) {
    graph.file_symbols.at(f.file);
    graph.file_imports.at(f.file) = f.imports;
    for (const std::string& name : f.calls) graph.file_calls.at(f.file).push_back({name, 1, "direct"});
  }
  return graph;
}

// Keeps the iteration order of the assignment, so the comparisons check that order too. Paths are
// expected sorted even when entered otherwise: .eslintrc.js is entered last and expected first.
Assignment as_list(const ClusterAssignment& clusters) {
  Assignment out;
  for (const auto& [file, number] : clusters) out.emplace_back(file, number);
  return out;
}

// Expected values in this file were produced with Python's random.Random(42), which implements the reference
// generator, its array seeding and the shuffle.
TEST(Mt19937, MatchesTheReferenceGeneratorSeededByArray) {
  Mt19937 generator({42});
  std::vector<uint32_t> outputs;
  for (int i = 0; i < 5; ++i) outputs.push_back(generator.next());
  EXPECT_EQ(outputs, (std::vector<uint32_t>{2746317213u, 478163327u, 107420369u, 3184935163u, 1181241943u}));
}

TEST(Mt19937, ShuffleMatchesTheReferenceAndTheStreamContinues) {
  Mt19937 first({42});
  std::vector<int> ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  first.shuffle(ten);
  EXPECT_EQ(ten, (std::vector<int>{7, 3, 2, 8, 5, 6, 9, 4, 0, 1}));

  Mt19937 second({42});
  std::vector<int> three = {0, 1, 2};
  // The top bits of each output pick the partner of the last unsettled item. The first output,
  // 2746317213, has top two bits 2, so item 2 stays; the second, 478163327, gives 0, so items 1
  // and 0 swap.
  second.shuffle(three);
  EXPECT_EQ(three, (std::vector<int>{1, 0, 2}));
  std::vector<int> twenty;
  for (int i = 0; i < 20; ++i) twenty.push_back(i);
  // Goes on from the third output, so it matches only if the shuffle above drew exactly twice. Now
  // the top five bits count: 107420369 gives 0, which puts 0 last; 3184935163 gives 23, too big
  // for the 19 places left, and is drawn again; 1181241943 gives 8, the last but one. Taking a
  // remainder instead of drawing again would fail here.
  second.shuffle(twenty);
  EXPECT_EQ(twenty, (std::vector<int>{3, 5, 2, 15, 9, 12, 16, 19, 6, 13, 18, 14, 10, 1, 11, 4, 17, 7, 8, 0}));
}

// Graphs whose result depends on the shuffled visiting order (visiting in sorted order gives other clusters).
TEST(FileClusters, LabelPropagationMatchesTheReferenceOnSmallGraphs) {
  struct Case {
    std::vector<FileLinks> files;
    Assignment expected;
  };
  const std::vector<Case> cases = {
      {{
           {"lib/a2.ts", {"src/core/h1.ts", "src/ui/b2.ts"}, {}},
           {"lib/d2.ts", {}, {}},
           {"lib/j2.ts", {"src/core/d2.ts", "src/core/h1.ts"}, {}},
           {"src/core/d2.ts", {"lib/a2.ts"}, {"lib/d2.ts"}},
           {"src/core/h1.ts", {"src/ui/b2.ts"}, {}},
           {"src/core/h2.ts", {}, {"lib/d2.ts"}},
           {"src/ui/a1.ts", {}, {}},
           {"src/ui/b2.ts", {"src/core/h2.ts"}, {"tests/e2.ts"}},
           {"src/ui/d2.ts", {"lib/d2.ts", "src/core/h1.ts"}, {}},
           {"src/ui/f1.ts", {}, {}},
           {"tests/e2.ts", {"src/ui/a1.ts"}, {"lib/a2.ts"}},
           {"tests/h1.ts", {"tests/e2.ts"}, {}},
       },
       {{"lib/a2.ts", 0},
        {"lib/d2.ts", 0},
        {"lib/j2.ts", 0},
        {"src/core/d2.ts", 0},
        {"src/core/h1.ts", 0},
        {"src/core/h2.ts", 0},
        {"src/ui/a1.ts", 1},
        {"src/ui/b2.ts", 0},
        {"src/ui/d2.ts", 0},
        {"src/ui/f1.ts", 2},
        {"tests/e2.ts", 1},
        {"tests/h1.ts", 1}}},
      {{
           {"d1.ts", {}, {"tests/e2.ts"}},
           {"i2.ts", {"tests/g1.ts", "tests/g2.ts"}, {"tests/e2.ts"}},
           {"lib/c2.ts", {"tests/g1.ts", "tests/g2.ts"}, {"i2.ts"}},
           {"lib/f.ts", {}, {"tests/g2.ts"}},
           {"src/ui/b1.ts", {"i2.ts", "tests/g1.ts"}, {"d1.ts"}},
           {"src/ui/g1.ts", {}, {}},
           {"tests/e2.ts", {}, {}},
           {"tests/g1.ts", {}, {}},
           {"tests/g2.ts", {"lib/c2.ts"}, {}},
       },
       {{"d1.ts", 0},
        {"i2.ts", 0},
        {"lib/c2.ts", 1},
        {"lib/f.ts", 1},
        {"src/ui/b1.ts", 0},
        {"src/ui/g1.ts", 2},
        {"tests/e2.ts", 0},
        {"tests/g1.ts", 0},
        {"tests/g2.ts", 1}}},
      {{
           {"a1.ts", {"src/core/h.ts", "tests/d2.ts"}, {}},
           {"lib/e1.ts", {"a1.ts"}, {}},
           {"lib/g.ts", {"lib/e1.ts", "tests/a2.ts"}, {"lib/i1.ts"}},
           {"lib/i1.ts", {}, {}},
           {"src/core/e.ts", {"src/core/j1.ts"}, {}},
           {"src/core/h.ts", {"src/ui/f1.ts"}, {"src/ui/f1.ts"}},
           {"src/core/j1.ts", {}, {"tests/d2.ts"}},
           {"src/ui/f1.ts", {"tests/d2.ts"}, {}},
           {"src/ui/g1.ts", {"lib/i1.ts", "src/core/h.ts"}, {}},
           {"tests/a1.ts", {"src/core/h.ts"}, {}},
           {"tests/a2.ts", {"lib/e1.ts", "src/ui/g1.ts"}, {"lib/g.ts"}},
           {"tests/d2.ts", {}, {}},
       },
       {{"a1.ts", 0},
        {"lib/e1.ts", 1},
        {"lib/g.ts", 1},
        {"lib/i1.ts", 2},
        {"src/core/e.ts", 0},
        {"src/core/h.ts", 0},
        {"src/core/j1.ts", 0},
        {"src/ui/f1.ts", 0},
        {"src/ui/g1.ts", 2},
        {"tests/a1.ts", 0},
        {"tests/a2.ts", 1},
        {"tests/d2.ts", 0}}},
      {{
           {"c.ts", {"src/core/g2.ts"}, {"f2.ts"}},
           {"c2.ts", {}, {"src/ui/g.ts"}},
           {"f2.ts", {}, {}},
           {"lib/h.ts", {}, {}},
           {"src/core/g2.ts", {"src/ui/a.ts"}, {"src/ui/a1.ts"}},
           {"src/ui/a.ts", {}, {}},
           {"src/ui/a1.ts", {"f2.ts", "lib/h.ts"}, {}},
           {"src/ui/g.ts", {"lib/h.ts"}, {"lib/h.ts"}},
           {"tests/b2.ts", {}, {}},
       },
       {{"c.ts", 0},
        {"c2.ts", 1},
        {"f2.ts", 0},
        {"lib/h.ts", 1},
        {"src/core/g2.ts", 0},
        {"src/ui/a.ts", 0},
        {"src/ui/a1.ts", 0},
        {"src/ui/g.ts", 1},
        {"tests/b2.ts", 2}}},
      // 27 files: several passes over a longer shuffle.
      {{
           {"a.ts", {}, {"g3.ts"}},
           {"d2.ts", {}, {"tests/k2.ts"}},
           {"e.ts", {"lib/f.ts"}, {}},
           {"g3.ts", {}, {}},
           {"k1.ts", {}, {}},
           {"lib/f.ts", {}, {}},
           {"lib/f1.ts", {"g3.ts"}, {}},
           {"n1.ts", {}, {"tests/k2.ts"}},
           {"o1.ts", {"a.ts", "o3.ts"}, {"src/core/h2.ts"}},
           {"o3.ts", {"tests/a.ts", "tests/b2.ts"}, {"k1.ts"}},
           {"src/core/a1.ts", {}, {}},
           {"src/core/d1.ts", {}, {}},
           {"src/core/h2.ts", {"tests/n.ts"}, {"e.ts"}},
           {"src/core/h3.ts", {}, {"tests/a.ts"}},
           {"src/core/j.ts", {"a.ts", "n1.ts"}, {}},
           {"src/ui/b.ts", {"tests/b.ts"}, {}},
           {"src/ui/j.ts", {"src/ui/b.ts", "tests/n.ts"}, {}},
           {"src/ui/n3.ts", {"lib/f.ts"}, {}},
           {"tests/a.ts", {"n1.ts"}, {}},
           {"tests/b.ts", {}, {}},
           {"tests/b2.ts", {}, {}},
           {"tests/f3.ts", {"lib/f1.ts"}, {}},
           {"tests/g.ts", {"tests/b.ts"}, {"d2.ts"}},
           {"tests/i.ts", {}, {"src/ui/j.ts"}},
           {"tests/i1.ts", {"n1.ts"}, {}},
           {"tests/k2.ts", {"o1.ts"}, {}},
           {"tests/n.ts", {"o3.ts", "src/ui/b.ts"}, {}},
       },
       {{"a.ts", 0},           {"d2.ts", 0},          {"e.ts", 0},           {"g3.ts", 0},
        {"k1.ts", 0},          {"lib/f.ts", 0},       {"lib/f1.ts", 0},      {"n1.ts", 0},
        {"o1.ts", 0},          {"o3.ts", 0},          {"src/core/a1.ts", 2}, {"src/core/d1.ts", 2},
        {"src/core/h2.ts", 0}, {"src/core/h3.ts", 0}, {"src/core/j.ts", 0},  {"src/ui/b.ts", 1},
        {"src/ui/j.ts", 1},    {"src/ui/n3.ts", 0},   {"tests/a.ts", 0},     {"tests/b.ts", 1},
        {"tests/b2.ts", 0},    {"tests/f3.ts", 0},    {"tests/g.ts", 1},     {"tests/i.ts", 1},
        {"tests/i1.ts", 0},    {"tests/k2.ts", 0},    {"tests/n.ts", 0}}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    RepoGraph graph = graph_of(cases[i].files);
    EXPECT_EQ(as_list(detect_file_clusters(graph)), cases[i].expected) << "case " << i;
    // The same graph object again: a generator kept between calls would go on with later numbers
    // and could shuffle differently, and a call that altered the graph could show up here too.
    EXPECT_EQ(as_list(detect_file_clusters(graph)), cases[i].expected) << "case " << i << ", second run";
  }
}

TEST(FileClusters, InitialGroupsComeFromTheFirstTwoPathComponents) {
  struct Case {
    std::vector<FileLinks> files;
    Assignment expected;
  };
  // The rows after the first have three files each, the least that gets past the single-cluster
  // rule. In the last row the files start in three groups, x/a, x/b and y/c, so only the import of
  // x/b/two.py and the call naming x/a/one.py can bring them into one cluster.
  const std::vector<Case> cases = {
      // Fewer than three files: one cluster whatever the directories.
      {{{"a/x.py", {}, {}}, {"b/y.py", {}, {}}}, {{"a/x.py", 0}, {"b/y.py", 0}}},
      // Ordinary root files share "__root__"; a dotted root file is keyed by its name without the dots.
      {{{"README.md", {}, {}}, {"setup.py", {}, {}}, {".eslintrc.js", {}, {}}},
       {{".eslintrc.js", 1}, {"README.md", 0}, {"setup.py", 0}}},
      // A file directly in a top-level directory starts alone.
      {{{"src/core/a.ts", {}, {}}, {"src/core/b.ts", {}, {}}, {"src/util.ts", {}, {}}},
       {{"src/core/a.ts", 0}, {"src/core/b.ts", 0}, {"src/util.ts", 1}}},
      // Links only count when an entry is exactly a listed path; calls by plain names never are.
      {{{"x/a/one.py", {"x/b/two.py", "os", "x/b"}, {"helper"}},
        {"x/b/two.py", {}, {}},
        {"y/c/three.py", {}, {"x/a/one.py"}}},
       {{"x/a/one.py", 0}, {"x/b/two.py", 0}, {"y/c/three.py", 0}}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(as_list(detect_file_clusters(graph_of(cases[i].files))), cases[i].expected) << "case " << i;
  }
  // No files give no clusters, not the single cluster 0 that two files get.
  EXPECT_TRUE(detect_file_clusters(RepoGraph{}).empty());
}

// The reverse of as_list. It lets the summary test use numbers the clustering would not give, such
// as cluster 0 being smaller than cluster 1.
ClusterAssignment assignment(const Assignment& rows) {
  ClusterAssignment out;
  for (const auto& [file, number] : rows) out.emplace(file, number);
  return out;
}

TEST(FileClusters, SummaryRowsLabelsAndRepresentatives) {
  // Clusters 0 and 3 both have three files. Cluster 0 is entered first and must come out first,
  // although lib sorts before packages.
  ClusterAssignment clusters = assignment({
      {"packages/ui/src/a.ts", 0},
      {"packages/ui/src/b.ts", 0},
      {"packages/ui/c.ts", 0},
      {"tests/t1.py", 1},
      {"tests/t2.py", 1},
      {"tests/unit/t3.py", 1},
      {"tests/unit/t4.py", 1},
      {"tests/unit/t5.py", 1},
      {"tests/unit/t6.py", 1},
      {"main.py", 2},
      {"lib/Testing.py", 3},
      {"lib/core.py", 3},
      {"lib/util.py", 3},
  });
  std::vector<ClusterRow> rows = format_cluster_summary(clusters);
  ASSERT_EQ(rows.size(), 4u);
  // Largest first; equal sizes keep the order of first appearance.
  EXPECT_EQ(rows[0].cluster_id, 1);
  EXPECT_EQ(rows[0].size, 6);
  // The directory that directly holds the most members, not their common parent: tests/unit has
  // four files and tests only two. The label is its last component.
  EXPECT_EQ(rows[0].top_dir, "tests/unit");
  EXPECT_EQ(rows[0].label, "unit");
  // Every member mentions "test": the first five members stand in.
  EXPECT_EQ(rows[0].representatives, (std::vector<std::string>{"tests/t1.py", "tests/t2.py", "tests/unit/t3.py",
                                                               "tests/unit/t4.py", "tests/unit/t5.py"}));
  EXPECT_EQ(rows[1].cluster_id, 0);
  EXPECT_EQ(rows[1].top_dir, "packages/ui/src");
  EXPECT_EQ(rows[1].label, "src");
  EXPECT_EQ(rows[2].cluster_id, 3);
  EXPECT_EQ(rows[2].label, "lib");
  // Leaving out lib/Testing.py gives a list of two, which is not filled up again; test files stand
  // in only when nothing else is left.
  EXPECT_EQ(rows[2].representatives, (std::vector<std::string>{"lib/core.py", "lib/util.py"}));  // case-blind
  EXPECT_EQ(rows[3].top_dir, ".");
  EXPECT_EQ(rows[3].label, ".");

  // The second argument caps the number of rows, and 0 means none rather than no limit.
  EXPECT_EQ(format_cluster_summary(clusters, 2).size(), 2u);
  EXPECT_TRUE(format_cluster_summary(clusters, 0).empty());
  // Compared as text, so the order of the keys and the spaces after colons and commas are fixed as
  // well.
  EXPECT_EQ(json_dumps(to_json(rows[3])),
            R"({"cluster_id": 2, "size": 1, "label": ".", "top_dir": ".", "representatives": ["main.py"]})");
}

}  // namespace
}  // namespace korvane
