/*
 * Checks three analyses: pairing source files with their tests, counting how often files change in
 * the same commit, and listing much-called symbols that no test reaches. Pairing draws on file
 * names, folders, imports, graph edges and commit history, so most pairing tests use a root
 * without a repository to keep history out. Co-change results are cached across calls in the
 * process, which is why the history tests clear the cache first. Most of those tests inject a
 * runner with a canned log and count its requests to tell a cached answer from a fresh load.
 */
#include "topic/related.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/git_repo.h"
#include "support/graph_builder.h"
#include "support/temp_project.h"

namespace korvane {
namespace {

using testing_support::GitRepo;
using testing_support::GraphBuilder;
using testing_support::TempProject;
using Neighbours = std::vector<std::pair<std::string, int64_t>>;

// Answers `git rev-parse --show-toplevel` with a fixed top and `git log ...` with a fixed text; counts requests.
class HistoryRunner : public ProcessRunner {
 public:
  explicit HistoryRunner(std::string log) : log_(std::move(log)) {}
  // Any other command also succeeds, but with empty output. The size check comes first so that a
  // request without a second argument is not read out of bounds.
  ProcessResult run(const ProcessRequest& request) override {
    ++requests;
    ProcessResult result;
    result.status = ProcessStatus::kOk;
    result.exit_code = 0;
    if (request.argv.size() > 1 && request.argv[1] == "rev-parse") result.stdout_text = "/repo\n";
    if (request.argv.size() > 1 && request.argv[1] == "log") result.stdout_text = log_;
    return result;
  }
  // Public so that tests can watch the cache: a load costs two requests, a hit none.
  int requests = 0;

 private:
  std::string log_;
};

std::string no_repo_root() {
  // Static, so the folder is made on the first call and outlives each test that uses its path.
  static TempProject project("related-norepo");
  return project.root();
}

TEST(RelatedTests, EachStrategyFindsItsPairs) {
  struct Case {
    std::string target;
    std::string test;
    std::vector<std::string> test_imports;
    std::string confidence;  // "" when no match is expected
    std::string reason;
  };
  // Test affixes are ignored on both sides, so the target parser_test.go pairs with
  // parser.spec.ts. A tests folder counts as the same directory when it sits inside the target's
  // own folder: pkg/io/tests does for pkg/io/reader.go, pkg/tests does not. An index file is also
  // found through an import of its folder.
  const std::vector<Case> cases = {
      {"src/parser.py", "tests/test_parser.py", {}, "high", "exact filename match"},
      {"lib/parser.ts", "spec/parser.test.ts", {}, "high", "exact filename match"},
      {"lib/parser.ts", "tests/parserTest.ts", {}, "high", "exact filename match"},
      {"src/parser_test.go", "tests/parser.spec.ts", {}, "high", "exact filename match"},
      {"src/ui/Button.tsx", "src/ui/__tests__/Modal.test.tsx", {}, "medium", "same test directory"},
      {"pkg/io/reader.go", "pkg/io/test_writer.go", {}, "medium", "same test directory"},
      {"pkg/io/reader.go", "pkg/io/tests/writer.go", {}, "medium", "same test directory"},
      {"pkg/io/reader.go", "pkg/tests/writer.go", {}, "", ""},
      // At the project root neither rule applies.
      {"main.py", "test_cli.py", {}, "", ""},
      {"main.py", "tests/test_cli.py", {}, "", ""},
      {"src/api/client.ts", "e2e/tests/flow.test.ts", {"../../src/api/client"}, "high", "test imports target module"},
      {"src/api/index.ts", "e2e/tests/flow.test.ts", {"../../src/api"}, "high", "test imports target module"},
      // A dotted Python module does not contain a slash path.
      {"src/api/client.py", "tests/test_flow.py", {"src.api.client"}, "", ""},
      // "Test" alone and "test_" alone have no bare name of their own.
      {"src/Test.py", "tests/Test.py", {}, "high", "exact filename match"},
      {"src/flow.py", "tests/Test.py", {}, "", ""},
  };
  for (const Case& c : cases) {
    GraphBuilder b;
    b.file(c.target).file(c.test, c.test_imports);
    std::vector<TestMatch> matches = find_related_tests({c.target}, b.graph, no_repo_root());
    std::string where = c.target + " / " + c.test;
    // Cases without an expected match stop here, since the code below needs exactly one match to
    // index.
    if (c.confidence.empty()) {
      EXPECT_TRUE(matches.empty()) << where << ": " << (matches.empty() ? "" : matches[0].reason);
      continue;
    }
    ASSERT_EQ(matches.size(), 1u) << where;
    EXPECT_EQ(matches[0], (TestMatch{c.test, c.target, c.confidence, c.reason})) << where;
  }
}

TEST(RelatedTests, GraphReferencesNameTheTargetSymbol) {
  GraphBuilder b;
  b.file("src/engine.py").file("tests/check_flow.py").file("docs/other.py");
  std::string run = b.symbol("src/engine.py", "run", 3);
  std::string stop = b.symbol("src/engine.py", "stop", 9);
  std::string helper = b.symbol("tests/check_flow.py", "helper", 1);
  std::string check = b.symbol("tests/check_flow.py", "check", 5);
  // The edge of helper leads to a file that is not the target and must be passed over. Of the two
  // edges of check, the import to stop was added before the call to run, so stop is the symbol
  // named in the reason.
  b.edge(helper, "docs/other.py::x::1").edge(check, stop, "import").edge(check, run);
  std::vector<TestMatch> matches = find_related_tests({"src/engine.py"}, b.graph, no_repo_root());
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].reason, "test references stop");  // first edge in symbol then edge order, any kind
  EXPECT_EQ(matches[0].confidence, "medium");

  // An edge to an id the target lists but the symbol map lacks names "?".
  GraphBuilder c;
  c.file("src/engine.py").file("tests/check_flow.py");
  c.graph.file_symbols.at("src/engine.py").push_back("src/engine.py::ghost::20");
  c.edge(c.symbol("tests/check_flow.py", "probe", 2), "src/engine.py::ghost::20");
  EXPECT_EQ(find_related_tests({"src/engine.py"}, c.graph, no_repo_root())[0].reason, "test references ?");
}

// tests/conftest.py shares its name with the target src/conftest.py, yet it is not reported, while
// tests/test_conftest.py is. Boilerplate is thus skipped as a test but still accepted as a target.
TEST(RelatedTests, BoilerplateIsSkippedAndRepeatedTargetsGiveOnePair) {
  GraphBuilder b;
  b.file("src/conftest.py").file("tests/__init__.py").file("tests/conftest.py").file("tests/test_conftest.py");
  b.file("src/app.py").file("tests/test_app.py");
  std::vector<TestMatch> matches =
      find_related_tests({"src/conftest.py", "src/app.py", "src/conftest.py"}, b.graph, no_repo_root());
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(matches[0], (TestMatch{"tests/test_conftest.py", "src/conftest.py", "high", "exact filename match"}));
  EXPECT_EQ(matches[1], (TestMatch{"tests/test_app.py", "src/app.py", "high", "exact filename match"}));

  GraphBuilder none;
  none.file("src/app.py");
  EXPECT_TRUE(find_related_tests({"src/app.py"}, none.graph, no_repo_root()).empty());
  // The JSON is compared as text, so key order and spacing matter as well as the values.
  EXPECT_EQ(json_dumps(to_json(matches[1])),
            R"({"testFile": "tests/test_app.py", "targetFile": "src/app.py", "confidence": "high", )"
            R"("reason": "exact filename match"})");
}

// `times` commits that change `test` and `target` together.
void commit_together(const GitRepo& repo, const TempProject& p, const std::string& test, const std::string& target,
                     int times) {
  // The counter changes the content of both files on each pass, so git records both of them in
  // every commit.
  for (int i = 0; i < times; ++i) {
    p.write(test, "# " + std::to_string(i) + "\n");
    p.write(target, "# " + test + std::to_string(i) + "\n");
    repo.commit_all("together " + std::to_string(i));
  }
}

TEST(RelatedTests, HistoryNeedsThreeSharedCommitsInAProjectBelowTheTop) {
  TempProject p;
  GitRepo repo(p.root());
  // Neither the names nor the folders of these files relate them, so history is the only thing
  // that can pair them. Three shared commits are enough and two are not.
  commit_together(repo, p, "app/tests/flow_check.py", "app/core/engine.py", 3);
  commit_together(repo, p, "app/tests/other_check.py", "app/core/engine.py", 2);
  clear_co_change_cache();
  // The graph speaks project-relative paths; the history is keyed by top-level paths ("app/...").
  GraphBuilder g;
  g.file("core/engine.py").file("tests/flow_check.py").file("tests/other_check.py");
  std::vector<TestMatch> matches = find_related_tests({"core/engine.py"}, g.graph, p.root() + "/app");
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0], (TestMatch{"tests/flow_check.py", "core/engine.py", "medium", "git co-changed 3 times"}));
  // The score is still 2 for the pair left out above, which shows that the commits were read and
  // the pair fell below the threshold. Paths here are relative to the repository top even though
  // the root passed in is the app folder.
  EXPECT_EQ(get_co_change_score(p.root() + "/app", "app/core/engine.py", "app/tests/other_check.py"), 2);
}

TEST(CoChange, PairsCountSharedCommitsAndNeighboursRankByCount) {
  clear_co_change_cache();
  // Newest first: {a, b, c}, {a, b}, {d} (a single file adds no pair), {c, b}.
  HistoryRunner runner("a\nb\nc\n\na\nb\n\nd\n\nc\nb\n");
  // a and b share the first two commits, while b and c share the first and the last. The count is
  // the same whichever file is named first.
  EXPECT_EQ(get_co_change_score("/p", "a", "b", 30, &runner), 2);
  EXPECT_EQ(get_co_change_score("/p", "b", "a", 30, &runner), 2);
  EXPECT_EQ(get_co_change_score("/p", "b", "c", 30, &runner), 2);
  EXPECT_EQ(get_co_change_score("/p", "d", "a", 30, &runner), 0);
  EXPECT_EQ(runner.requests, 2);  // one load: top level and log
  EXPECT_EQ(get_co_change_neighbors("/p", "b", 5, 30, &runner), (Neighbours{{"a", 2}, {"c", 2}}));
  EXPECT_EQ(get_co_change_neighbors("/p", "c", 5, 30, &runner), (Neighbours{{"b", 2}, {"a", 1}}));
  // The third argument caps the list after ranking, so the neighbour with the higher count is the
  // one kept.
  EXPECT_EQ(get_co_change_neighbors("/p", "c", 1, 30, &runner), (Neighbours{{"b", 2}}));
  EXPECT_TRUE(get_co_change_neighbors("/p", "d", 5, 30, &runner).empty());
  EXPECT_EQ(runner.requests, 2);
}

TEST(CoChange, TiesKeepTheOrderPairsWereFirstCountedAndRepeatsCountEachTime) {
  clear_co_change_cache();
  // Newest first: {x, f, y}, {z, f}, {f, y, y}: z and x tie with one commit each; y is listed twice in one commit.
  HistoryRunner runner("x\nf\ny\n\nz\nf\n\nf\ny\ny\n");
  // y gets one from the first commit and two from the last, where it is listed twice, making 3. x
  // and z have one each, and x comes first because its commit is read first.
  EXPECT_EQ(get_co_change_neighbors("/p", "f", 5, 30, &runner), (Neighbours{{"y", 3}, {"x", 1}, {"z", 1}}));
  EXPECT_EQ(get_co_change_score("/p", "y", "f", 30, &runner), 3);
  // A file is never its own partner, even when one commit lists it twice.
  EXPECT_EQ(get_co_change_score("/p", "y", "y", 30, &runner), 0);
}

TEST(CoChange, ACommitOfAWholeProjectIsCountedWithoutPairingEveryFile) {
  clear_co_change_cache();
  // 20,000 files in one commit would be 200 million pairs; the answers need only the commits of the files asked.
  std::string log;
  for (int i = 0; i < 20000; ++i) log += "src/f" + std::to_string(i) + ".py\n";
  // The leading newline leaves a blank line after the big commit, which is what separates it from
  // this second one.
  log += "\nsrc/f1.py\nsrc/f2.py\n";
  HistoryRunner runner(log);
  EXPECT_EQ(get_co_change_score("/p", "src/f1.py", "src/f2.py", 30, &runner), 2);
  EXPECT_EQ(get_co_change_score("/p", "src/f1.py", "src/f19999.py", 30, &runner), 1);
  // f1 shares both commits with f2. The other 19,998 files tie at one, and f0 wins the second
  // place because it is listed first.
  EXPECT_EQ(get_co_change_neighbors("/p", "src/f2.py", 2, 30, &runner),
            (Neighbours{{"src/f1.py", 2}, {"src/f0.py", 1}}));
}

TEST(CoChange, TheTableKeepsThe32MostRecentlyUsedWindows) {
  clear_co_change_cache();
  HistoryRunner runner("a\nb\n");
  // The number of days is part of the cache key, so 32 different windows mean 32 loads of two
  // requests each, 64 in all.
  for (int days = 1; days <= 32; ++days) get_co_change_score("/p", "a", "b", days, &runner);
  EXPECT_EQ(runner.requests, 64);
  get_co_change_score("/p", "a", "b", 1, &runner);  // a hit makes window 1 the most recent
  EXPECT_EQ(runner.requests, 64);
  get_co_change_score("/p", "a", "b", 33, &runner);  // evicts window 2, the least recently used
  EXPECT_EQ(runner.requests, 66);
  // Window 1 is the oldest by insertion but was used again just before the eviction. Were entries
  // dropped by age alone, this call would load again and the count would be 68.
  get_co_change_score("/p", "a", "b", 1, &runner);
  EXPECT_EQ(runner.requests, 66);
  get_co_change_score("/p", "a", "b", 2, &runner);
  EXPECT_EQ(runner.requests, 68);
}

// No runner is passed, and a folder outside any repository gives a zero score and an empty list
// instead of an exception.
TEST(CoChange, WithoutARepositoryThereIsNothing) {
  clear_co_change_cache();
  EXPECT_EQ(get_co_change_score(no_repo_root(), "a", "b"), 0);
  EXPECT_TRUE(get_co_change_neighbors(no_repo_root(), "a").empty());
}

TEST(UntestedSymbols, MuchCalledSymbolsNoTestReaches) {
  GraphBuilder b;
  b.file("src/m.py").file("tests/test_m.py");
  std::string f = b.symbol("src/m.py", "f", 1);
  std::string init3 = b.symbol("src/m.py", "__init__", 5, "method");
  std::string init2 = b.symbol("src/m.py", "__init__", 9, "method");
  std::string covered = b.symbol("src/m.py", "covered", 12);
  std::string selector = b.symbol("src/m.py", ".btn", 15, "selector");
  std::string once = b.symbol("src/m.py", "once", 18);
  std::string imported = b.symbol("src/m.py", "imported", 21);
  std::string caller = b.symbol("src/m.py", "caller", 30);
  std::string test = b.symbol("tests/test_m.py", "test_it", 1);
  // Repeated edges from the same caller count each time here, unlike in call_counts, where a
  // caller counts once. Two edges to f therefore give it two incoming calls.
  auto calls = [&](const std::string& target, int n, const std::string& kind = "call") {
    for (int i = 0; i < n; ++i) b.edge(caller, target, kind);
  };
  calls(f, 2);
  calls(init3, 3);
  // By the formula used for the other __init__, this one comes to 2 x 0.35 x 5.0 = 3.5 and is not
  // listed, although f is listed with the same number of calls.
  calls(init2, 2);
  calls(covered, 4);
  calls(selector, 50);
  calls(once, 1);
  // Import edges are not calls, so five of them do not make this symbol much called.
  calls(imported, 5, "import");
  // One edge from a test is enough to count as reached, even an import, so covered is left out
  // despite its four calls.
  b.edge(test, covered, "import");
  b.edge(caller, test);  // test symbols are never listed

  std::vector<UntestedSymbol> rows = find_untested_symbols(b.graph);
  ASSERT_EQ(rows.size(), 2u);
  // Rows come with the highest risk first: f scores 2 x 5.0 = 10.0, ahead of 5.2.
  EXPECT_EQ(rows[0].symbol, "f");
  EXPECT_EQ(rows[0].risk_score, 10.0);
  EXPECT_EQ(rows[0].incoming_calls, 2);
  EXPECT_EQ(rows[1].symbol, "__init__");
  EXPECT_EQ(rows[1].line, 5);
  EXPECT_EQ(rows[1].risk_score, 5.2);  // 3 x 0.35 x 5.0 = 5.25, rounded half to even
  EXPECT_EQ(json_dumps(to_json(rows[1])), R"({"symbol": "__init__", "kind": "method", "file": "src/m.py", )"
                                          R"("line": 5, "incoming_calls": 3, "risk_score": 5.2})");
  // The last argument limits the number of rows, cutting the two found above to one.
  EXPECT_EQ(find_untested_symbols(b.graph, 2, 5.0, 1).size(), 1u);

  // No test symbols at all: nothing is reported.
  GraphBuilder plain;
  plain.file("src/m.py");
  std::string g = plain.symbol("src/m.py", "g", 1);
  std::string h = plain.symbol("src/m.py", "h", 2);
  // Three calls would put g above f in the first graph, so the empty result comes from the lack of
  // tests and not from a low score.
  plain.edge(h, g).edge(h, g).edge(h, g);
  EXPECT_TRUE(find_untested_symbols(plain.graph).empty());
}

}  // namespace
}  // namespace korvane
