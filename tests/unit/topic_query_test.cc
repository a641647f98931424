/*
 * Scores files against a topic query and explains each match, then builds the reading order, text
 * blocks and symbol rows that a query report shows. The graphs come from GraphBuilder, and the
 * search tests reach them through a GraphAnalyzer. Matches are scored and lifted through call
 * edges first. Too few of them lead to a retry with synonyms as query words, and none at all to a
 * list of hot spots. Many expected scores are exact, so a changed weight or share has to be
 * carried over here.
 */
#include "topic/topic_query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/query_report.h"
#include "support/graph_builder.h"

namespace korvane {
namespace {

using testing_support::GraphBuilder;
using Reasons = std::vector<std::string>;

// Returns a pointer into `matches`, valid only as long as that vector is, or null when no entry
// has the path. The tests use it to show that a file is absent.
const FileMatch* find_match(const std::vector<FileMatch>& matches, const std::string& path) {
  for (const FileMatch& m : matches) {
    if (m.path == path) return &m;
  }
  return nullptr;
}

TEST(TopicQuery, CallNeighboursAreLiftedFromStrongMatchesOnly) {
  GraphBuilder b;
  const std::string alpha = b.symbol("a.ts", "alpha", 1);
  const std::string beta = b.symbol("b.ts", "beta", 1);
  const std::string gamma = b.symbol("c.ts", "gamma", 1);
  const std::string delta = b.symbol("d.ts", "delta", 1);
  const std::string outside = b.symbol("e.ts", "epsilon", 1);
  // The edge from `alpha` to `inner` stays within `a.ts`. It must not lift its own file, which is
  // why the score of `a.ts` is still 40 below.
  b.edge(alpha, beta).edge(gamma, delta).edge(outside, alpha).edge(alpha, b.symbol("a.ts", "inner", 5));
  // If imports counted, the strong `a.ts` would lift `d.ts` through this edge. The call from
  // `gamma` cannot do it, because `c.ts` has only 19.
  b.edge(alpha, delta, "import");  // only calls count
  const std::vector<std::string> candidates = {"a.ts", "b.ts", "c.ts", "d.ts"};

  std::vector<FileMatch> lifted = propagate_call_neighbor_scores(
      {{"a.ts", "other", 40.0, {"path hit: a"}}, {"c.ts", "other", 19.0, {}}}, candidates, b.graph);
  ASSERT_EQ(lifted.size(), 3u);
  EXPECT_EQ(lifted[0].score, 40.0);
  EXPECT_EQ(lifted[1].score, 19.0);
  EXPECT_EQ(lifted[2].path, "b.ts");
  // A lifted file gets a quarter of its neighbour's score: 40 × 0.25 = 10.
  EXPECT_EQ(lifted[2].score, 10.0);
  EXPECT_EQ(lifted[2].reasons, Reasons{"call-neighbor hit: alpha"});
  EXPECT_EQ(find_match(lifted, "e.ts"), nullptr);  // not a candidate
  EXPECT_EQ(find_match(lifted, "d.ts"), nullptr);  // its caller scores below 20

  // A neighbour that already matched takes the tag and the amount, and lifts others with its new score.
  std::vector<FileMatch> both =
      propagate_call_neighbor_scores({{"a.ts", "other", 40.0, {}}, {"b.ts", "other", 25.0, {}}}, candidates, b.graph);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1].score, 35.0);
  EXPECT_EQ(both[1].reasons, Reasons{"call-neighbor hit: alpha"});
  // `b.ts` first rises from 25 to 35 and then passes on 35 × 0.25 = 8.75, so `a.ts` ends at 48.75.
  // That gain does not flow back: `b.ts` keeps the 10 it took from the earlier 40.
  EXPECT_EQ(both[0].score, 40.0 + 35.0 * 0.25);
  EXPECT_EQ(both[0].reasons, Reasons{"call-neighbor hit: beta"});
}

TEST(TopicQuery, FilesPreparedInOnePassScoreAsOneByOne) {
  GraphBuilder b;
  b.symbol("src/tasks/cancel_job.ts", "cancelJob", 1);
  b.symbol("src/other.ts", "Stop\u0130t", 1);  // lower-cases to "stopi\u0307t"
  // Added after a symbol of another file, so that preparing all files in one pass has to bring
  // together symbols of one file that were not added side by side.
  b.symbol("src/tasks/cancel_job.ts", "abort_all", 9);
  b.file("src/empty.ts");
  // `src/empty.ts` is in the graph without symbols, and the last two paths are not in it at all.
  // They must still get an entry, since the loop below pairs `together[i]` with `paths[i]`.
  const std::vector<std::string> paths = {"src/other.ts", "src/tasks/cancel_job.ts", "src/empty.ts", "dist/cancel.js",
                                          "not/in/graph.ts"};
  const std::vector<ExpandedKeyword> expanded = expand_keywords({"cancel"});
  const std::vector<TopicFile> together = TopicFile::for_files(b.graph, paths);
  // The same weights are used for both ways of preparing a file, so a difference in score can only
  // come from the file data.
  const std::vector<double> weights = keyword_weights_for(expanded, together);
  for (size_t i = 0; i < paths.size(); ++i) {
    const TopicFile alone(b.graph, paths[i]);
    EXPECT_EQ(topic_score_for(expanded, weights, together[i]), topic_score_for(expanded, weights, alone)) << paths[i];
    EXPECT_EQ(together[i].symbol_name_contains("stopi"), alone.symbol_name_contains("stopi")) << paths[i];
  }
  EXPECT_TRUE(together[0].symbol_name_contains("stop"));
  EXPECT_EQ(topic_score_for(expanded, weights, together[1]), 30 * 2 + 25 + 15 + 8);  // abort: a synonym's symbol hit
}

TEST(TopicQuery, MatchReasons) {
  GraphBuilder b;
  b.symbol("src/tasks/cancel_job.ts", "cancelJob", 1);
  b.symbol("src/stop.ts", "halt", 1);
  b.symbol("tests/test_cancel.py", "test_it", 1);
  // Eight symbols match, but the expected reasons stop at the fifth, which sets the cap on symbol
  // hits for a file.
  for (int i = 1; i <= 8; ++i) b.symbol("src/many.ts", "cancel" + std::to_string(i), i);
  b.symbol("src/api/jobs.py", "cancel_view", 1);
  // Only the first route gives a reason for `src/api/jobs.py`: the second does not contain the
  // word, and the third belongs to another file.
  const std::vector<HttpRoute> routes = {{"POST", "/jobs/cancel", "cancel_view", "src/api/jobs.py", 3, "fastapi"},
                                         {"GET", "/jobs", "list_jobs", "src/api/jobs.py", 9, "fastapi"},
                                         {"GET", "/cancel", "x", "other.py", 1, "fastapi"}};
  struct Case {
    std::string path;
    Reasons reasons;
  };
  const std::vector<Case> cases = {
      {"src/tasks/cancel_job.ts", {"path hit: cancel", "filename hit: cancel", "symbol hit: cancelJob"}},
      {"src/stop.ts", {"synonym hit: cancel -> stop", "synonym hit: cancel -> stop (filename)"}},
      {"tests/test_cancel.py", {"path hit: cancel", "filename hit: cancel", "test hit"}},
      {"src/many.ts",
       {"symbol hit: cancel1", "symbol hit: cancel2", "symbol hit: cancel3", "symbol hit: cancel4",
        "symbol hit: cancel5"}},
      {"src/api/jobs.py", {"symbol hit: cancel_view", "route hit: POST /jobs/cancel"}},
  };
  // The query is capitalised while the paths and expected keywords are lower case, so this also
  // covers case folding. Symbol names keep their own spelling, as in `cancelJob`. The order of the
  // reasons is compared too.
  for (const Case& c : cases) EXPECT_EQ(build_match_reasons("Cancel", c.path, b.graph, routes), c.reasons) << c.path;
}

// Files for the fall-backs: two match "task" directly, three only through its synonyms.
GraphBuilder fallback_graph() {
  GraphBuilder b;
  for (const char* file : {"src/task.py", "src/task_list.py", "src/job.py", "src/process.py", "src/execution.py"}) {
    b.symbol(file, "f", 1);
  }
  // The files above have one symbol each, this one has two and the test file three. The hot spot
  // test relies on these counts, because there the densest file of all must still come last for
  // being a test.
  b.symbol("src/other.py", "a", 1);
  b.symbol("src/other.py", "b", 2);
  b.symbol("tests/test_other.py", "t1", 1);
  b.symbol("tests/test_other.py", "t2", 2);
  b.symbol("tests/test_other.py", "t3", 3);
  return b;
}

TEST(TopicQuery, SynonymFallbackReplacesTooFewMatches) {
  // "job" reaches src/task/ only as a synonym (15 points, too few to lift neighbours). The retry with every
  // expanded word as a query word scores the directory 30, which lifts the two files it calls.
  GraphBuilder b;
  const std::string alpha = b.symbol("src/task/a.py", "alpha", 1);
  b.edge(alpha, b.symbol("src/b.py", "beta", 1)).edge(alpha, b.symbol("src/c.py", "gamma", 1));
  // Has no edge and no matching word, so it must stay out of the three expected matches even after
  // the retry.
  b.symbol("src/d.py", "delta", 1);
  GraphAnalyzer analyzer(b.graph);
  TopicMatches found = find_topic_matches("job", analyzer, {}, nullptr);
  ASSERT_EQ(found.matches.size(), 3u);
  EXPECT_EQ(found.matches[0].path, "src/task/a.py");
  EXPECT_EQ(found.matches[0].score, 30.0);
  EXPECT_EQ(found.matches[0].reasons, (Reasons{"path hit: task", std::string(QUERY_FALLBACK_REASON)}));
  // The fall-back reason is added after the reasons a match already has. Both lifted files carry
  // the same two, so this holds whichever of them comes second.
  EXPECT_EQ(found.matches[1].reasons, (Reasons{"call-neighbor hit: alpha", std::string(QUERY_FALLBACK_REASON)}));

  // Enough matches the first time: no fall-back reason.
  GraphBuilder direct = fallback_graph();
  GraphAnalyzer direct_analyzer(direct.graph);
  TopicMatches first = find_topic_matches("task", direct_analyzer, {}, nullptr);
  ASSERT_EQ(first.matches.size(), 5u);
  // `back()` needs a non-empty list, so this check relies on every match having at least one
  // reason.
  for (const FileMatch& m : first.matches) EXPECT_NE(m.reasons.back(), QUERY_FALLBACK_REASON) << m.path;
}

TEST(TopicQuery, HotspotFallbackWhenNothingMatches) {
  GraphBuilder b = fallback_graph();
  GraphAnalyzer analyzer(b.graph);
  TopicMatches all = find_topic_matches("zebra", analyzer, {}, nullptr);
  ASSERT_EQ(all.matches.size(), 7u);
  EXPECT_EQ(all.matches[0].path, "src/other.py");  // non-test files first, densest first
  // The score of a hot spot is its number of symbols, here `a` and `b`.
  EXPECT_EQ(all.matches[0].score, 2.0);
  EXPECT_EQ(all.matches.back().path, "tests/test_other.py");
  for (const FileMatch& m : all.matches) {
    EXPECT_EQ(m.role, "hotspot");
    EXPECT_EQ(m.reasons, Reasons{std::string(QUERY_FALLBACK_REASON)});
  }
  auto no_tests = [](std::string_view file) { return !is_test_like_file(file); };
  // The filter returns true for files to keep, and it applies to the hot spots as well: seven
  // files become six.
  TopicMatches filtered = find_topic_matches("zebra", analyzer, {}, no_tests);
  EXPECT_EQ(filtered.matches.size(), 6u);
  EXPECT_EQ(find_match(filtered.matches, "tests/test_other.py"), nullptr);
  const RepoGraph empty_graph;
  GraphAnalyzer empty_analyzer(empty_graph);
  EXPECT_TRUE(find_topic_matches("zebra", empty_analyzer, {}, nullptr).matches.empty());
}

TEST(TopicQuery, QueriesOfAnyTextNeverFail) {
  GraphBuilder b = fallback_graph();
  GraphAnalyzer analyzer(b.graph);
  for (const std::string& query : {std::string("?!.,"), std::string(10000, 'q'), std::string("(.*)+[task]\\d"),
                                   std::string("задача タスク"), std::string("")}) {
    TopicMatches found = find_topic_matches(query, analyzer, {}, nullptr);
    // The graph has files, so even an empty query or one made of punctuation must end in the hot
    // spot list instead of an empty result.
    EXPECT_FALSE(found.matches.empty()) << query.substr(0, 20);
  }
}

TEST(QueryReport, ReadingOrder) {
  GraphBuilder b;
  const std::string hub = b.symbol("a.py", "hub", 1);
  // Calls into three other files are what earn `a.py` the "cross-module hub" note in the reading
  // order.
  for (const char* other : {"x.py", "y.py", "z.py"}) b.edge(hub, b.symbol(other, "leaf", 1));
  b.symbol("b.py", "f", 1);
  GraphAnalyzer analyzer(b.graph);
  const std::vector<FileMatch> matches = {{"a.py", "core", 80.4, {}},
                                          {"b.py", "other", 62.5, {}},
                                          {"c.py", "other", 20.0, {}},
                                          {"web/src/index.ts", "other", 10.0, {}},
                                          {"d.py", "other", 9.0, {}}};
  // An entry point goes first in spite of its score of 10, and the rest follow by score. With room
  // for four rows, `d.py` at 9 is the one dropped.
  std::vector<QueryReadingRow> rows = build_query_reading_order(matches, analyzer.file_analysis(), 4);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].file, "web/src/index.ts");
  EXPECT_EQ(rows[0].reason, "Entry point / index");
  EXPECT_EQ(rows[1].reason, "High-score match (score=80), cross-module hub");
  EXPECT_EQ(rows[2].reason, "High-score match (score=62)");  // halves to even
  EXPECT_EQ(rows[3].file, "c.py");
  EXPECT_EQ(rows[3].reason, "Related match (score=20)");
  EXPECT_TRUE(build_query_reading_order(matches, analyzer.file_analysis(), 0).empty());
}

TEST(QueryReport, MatchedBlocks) {
  auto lines = [](int count, std::vector<int> hits) {
    std::string text;
    for (int i = 1; i <= count; ++i) {
      bool hit = std::find(hits.begin(), hits.end(), i) != hits.end();
      text += hit ? "the Checkout Discount here\n" : "line " + std::to_string(i) + "\n";
    }
    return text;
  };
  struct Case {
    std::string text;
    std::string query;
    int64_t context;
    std::vector<std::pair<int64_t, size_t>> blocks;  // first line, line count
  };
  const std::vector<Case> cases = {
      {lines(20, {3, 8}), "checkout discount", 2, {{1, 10}}},         // 5 apart: one block
      {lines(20, {3, 9}), "checkout discount", 2, {{1, 5}, {7, 5}}},  // 6 apart: two blocks
      {lines(20, {3, 9}), "checkout   discount", 2, {}},              // the phrase as typed
      {lines(5, {1}), "DISCOUNT", 1000000000, {{1, 5}}},
      {lines(5, {5}), "discount", 1, {{4, 2}}},
      {"a\rdiscount\r\nb\x0b"
       "c\u2028discount\u0085d",
       "discount",
       0,
       {{2, 1}, {5, 1}}},
      {"", "discount", 2, {}},
      {"no hit", "(.*)", 2, {}},
  };
  for (const Case& c : cases) {
    std::vector<MatchedBlock> blocks = build_matched_blocks(c.text, c.query, c.context);
    // Stops the test on a wrong count, since the loop below indexes both lists with the same `i`.
    ASSERT_EQ(blocks.size(), c.blocks.size()) << c.text;
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(blocks[i].first_line, c.blocks[i].first) << c.text;
      EXPECT_EQ(blocks[i].lines.size(), c.blocks[i].second) << c.text;
    }
  }
  // Hits are marked with `>` and context lines with `...`, and the block ends without a newline.
  EXPECT_EQ(format_matched_block(build_matched_blocks(lines(3, {2}), "discount", 1)[0]),
            " ...    1 | line 1\n"
            "  >    2 | the Checkout Discount here\n"
            " ...    3 | line 3");
}

TEST(QueryReport, SymbolRowsMarkLargeSymbols) {
  GraphBuilder b;
  b.symbol("a.py", "big", 10, "function", "public", 200);
  b.symbol("a.py", "small", 300, "function", "public", 310);
  b.symbol("a.py", "unknown_end", 400);
  Json rows = query_symbols_json(b.graph, {{"a.py", "other", 50.0, {}}}, 40);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["chunkRange"], "L10-L200");
  EXPECT_EQ(rows[0]["endLine"], 200);
  EXPECT_FALSE(rows[1].contains("chunkRange"));
  EXPECT_FALSE(rows[2].contains("endLine"));
  // The last argument caps the number of rows, and 0 means none at all rather than no limit.
  EXPECT_EQ(query_symbols_json(b.graph, {{"a.py", "other", 50.0, {}}}, 2).size(), 2u);
  EXPECT_EQ(query_symbols_json(b.graph, {{"a.py", "other", 50.0, {}}}, 0).size(), 0u);
}

}  // namespace
}  // namespace korvane
