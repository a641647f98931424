/*
 * Pins the rules that tie a topic query to files: keywords are expanded through a synonym table,
 * then matched against paths and symbol names, with weights that lower common words and less
 * telling files. Most tests are tables of inputs and exact results, so a changed constant or rule
 * order shows up as a failed row. Those that need symbols build a small RepoGraph by hand, where a
 * symbol goes into graph.symbols and its id into the file's list in graph.file_symbols. The last
 * test covers the lower-casing and splitting of text beyond ASCII.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "topic/roles.h"
#include "topic/words.h"

namespace korvane {
namespace {

using Words = std::vector<std::string>;

// "word" for a query word, "word<source" for a word brought in by `source`.
Words expansion(const Words& keywords) {
  Words out;
  for (const ExpandedKeyword& entry : expand_keywords(keywords)) {
    out.push_back(entry.source ? entry.word + "<" + *entry.source : entry.word);
  }
  return out;
}

TEST(TopicRoles, ExpandKeywordsKeepsFirstStatusOfEachWord) {
  // A synonym first brings in its table keyword, and that keyword brings in the other synonyms:
  // job leads to task, and task to run, process and execution. A word that is already present
  // keeps its first status, so in {job, task} the word task remains a query word and gets no
  // source. Each query word's group is finished before the next begins, which is why cancel, abort
  // and interrupt come ahead of auth. Repeated query words collapse into one.
  const std::vector<std::pair<Words, Words>> cases = {
      {{"job"}, {"job", "task<job", "run<task", "process<task", "execution<task"}},
      {{"cancel", "stop"}, {"cancel", "stop<cancel", "abort<cancel", "interrupt<cancel"}},
      {{"task", "job"}, {"task", "job<task", "run<task", "process<task", "execution<task"}},
      {{"job", "task"}, {"job", "task", "run<task", "process<task", "execution<task"}},
      {{"stop", "token"},
       {"stop", "token", "cancel<stop", "abort<cancel", "interrupt<cancel", "auth<token", "login<auth", "session<auth",
        "credential<auth"}},
      {{"widget", "widget"}, {"widget"}},
      {{}, {}},
  };
  for (const auto& [keywords, expected] : cases) {
    EXPECT_EQ(expansion(keywords), expected) << ::testing::PrintToString(keywords);
  }
}

TEST(TopicRoles, SynonymTableHasUniqueNonKeywordSynonyms) {
  std::vector<std::string_view> seen;
  // All keywords go in before any synonym is checked, so a clash is found wherever in the table
  // the keyword stands.
  for (const SynonymEntry& entry : synonym_table()) seen.push_back(entry.keyword);
  for (const SynonymEntry& entry : synonym_table()) {
    for (std::string_view synonym : entry.synonyms) {
      // A count of 0 means the synonym is neither a keyword nor listed earlier, so each synonym
      // leads back to a single keyword.
      EXPECT_EQ(std::count(seen.begin(), seen.end(), synonym), 0) << synonym;
      seen.push_back(synonym);
    }
  }
  // A guard against entries lost or added by accident; a deliberate change to the table has to
  // change this number.
  EXPECT_EQ(synonym_table().size(), 20u);
}

TEST(TopicRoles, SplitIdentifier) {
  // A run of capitals ends before the capital that starts the next word, so HTTPServer gives http
  // and server. Digits do not split, and a name made of separators alone gives an empty list.
  const std::vector<std::pair<std::string, Words>> cases = {
      {"VirtualKeyboard", {"virtual", "keyboard"}},
      {"queueInput", {"queue", "input"}},
      {"terminal_store", {"terminal", "store"}},
      {"foo::bar", {"foo", "bar"}},
      {"HTTPServer", {"http", "server"}},
      {"getURLForID", {"get", "url", "for", "id"}},
      {"x2y", {"x2y"}},
      {"kebab-case name", {"kebab", "case", "name"}},
      {"größeWert", {"gr", "e", "wert"}},  // non-ASCII letters are dropped
      {"a:b", {"a", "b"}},
      {"__", {}},
      {"", {}},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(split_identifier(name), expected) << name;
}

TEST(TopicRoles, TestAndNoiseFileRules) {
  // Directory names must match as a whole and in any case: Test counts, testing does not. The
  // suffix rules depend on the extension, so parser_test.py and a.test.ts are tests while
  // handler_test.go and app.test.js are not.
  const std::vector<std::pair<std::string, bool>> test_cases = {
      {"tests/helpers.py", true},     {"src/__tests__/App.jsx", true}, {"pkg/Test/Thing.java", true},
      {"test_parser.py", true},       {"src/TEST_util.go", true},      {"src/parser_test.py", true},
      {"src/a.spec.ts", true},        {"src/a.test.ts", true},         {"src/a.test.tsx", true},
      {"src/a.spec.tsx", true},       {"src/handler_test.go", false},  {"src/app.test.js", false},
      {"src/testing/util.py", false}, {"src/contest.py", false},
  };
  for (const auto& [path, expected] : test_cases) EXPECT_EQ(is_test_like_file(path), expected) << path;

  // Here too a directory has to match as a whole, regardless of case: Dist is noise, but builder
  // and the file distance.py are not.
  const std::vector<std::pair<std::string, bool>> noise_cases = {
      {"public/monaco-editor/x.js", true}, {"static/jquery.MIN.js", true}, {"app.bundle.js", true},
      {"api.generated.ts", true},          {"types/index.d.ts", true},     {"Dist/app.js", true},
      {"a/node_modules/b.js", true},       {"x/third-party/y.c", true},    {".next/server.js", true},
      {"src/distance.py", false},          {"src/builder/x.py", false},    {"src/app.ts", false},
  };
  for (const auto& [path, expected] : noise_cases) EXPECT_EQ(is_noise_file(path), expected) << path;
}

// Adds count symbols of one kind to a file. Numbering goes on from the symbols the file already
// has, so repeated calls for a file still give unique names, lines and ids; the first function in
// a.ts becomes a.ts::function0::1.
void add_symbols(RepoGraph& graph, const std::string& file, const std::string& kind, int count,
                 const std::string& visibility = "private") {
  for (int i = 0; i < count; ++i) {
    Symbol s;
    s.name = kind + std::to_string(graph.file_symbols.get(file).size());
    s.line = static_cast<int>(graph.file_symbols.get(file).size()) + 1;
    s.id = file + "::" + s.name + "::" + std::to_string(s.line);
    s.kind = kind;
    s.file = file;
    s.visibility = visibility;
    // Has to follow the lines above, which derive the name and line from the length of this list
    // before it grows.
    graph.file_symbols.at(file).push_back(s.id);
    graph.symbols.insert_or_assign(s);
  }
}

TEST(TopicRoles, ClassifyFileRoleByPath) {
  // The order of the rules shows in the first row: Button.test.tsx lies in a components folder,
  // yet the test rule wins over the UI rule. Folder names match in any case, as web/Pages shows.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"src/components/Button.test.tsx", "test"},
      {"src/components/Button.tsx", "frontend-ui"},
      {"web/Pages/Home.vue", "frontend-ui"},
      {"components/Button.tsx", "other"},  // the folder test needs a slash before the name
      {"src/stores/user.ts", "frontend-state"},
      {"src/hooks/useX.ts", "frontend-state"},
      {"app/api/users.py", "backend"},
      {"server/main.go", "backend"},
      {"src/routes/index.ts", "backend"},
      {"vite.config.ts", "config"},
      {"web/package.json", "config"},
      {"src/util.py", "other"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(classify_file_role(path), expected) << path;
}

TEST(TopicRoles, ClassifyFileRoleBySymbols) {
  // The counts sit on or near the limits: three exported functions make a core file and two do
  // not, and ten symbols are enough for core even if they are private selectors, while nine are
  // not.
  RepoGraph graph;
  add_symbols(graph, "a.ts", "function", 3, "exported");
  add_symbols(graph, "b.py", "class", 2);
  add_symbols(graph, "c.ts", "interface", 2);
  add_symbols(graph, "d.py", "function", 4);
  add_symbols(graph, "e.py", "method", 3);
  add_symbols(graph, "f.css", "selector", 10);
  add_symbols(graph, "g.css", "selector", 9);
  add_symbols(graph, "h.py", "function", 2, "exported");
  add_symbols(graph, "src/components/x.ts", "class", 2);  // path rules come first
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.ts", "core"},     {"b.py", "model"},   {"c.ts", "model"},
      {"d.py", "service"},  {"e.py", "service"}, {"f.css", "core"},
      {"g.css", "other"},   {"h.py", "other"},   {"src/components/x.ts", "frontend-ui"},
      {"none.py", "other"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(classify_file_role(path, &graph), expected) << path;
  EXPECT_EQ(classify_file_role("a.ts"), "other");  // no graph, no symbol rules
}

TEST(TopicRoles, KeywordWeightsDampWordsFoundAlmostEverywhere) {
  RepoGraph graph;
  std::vector<std::string> candidates;
  for (int i = 0; i < 10; ++i) candidates.push_back("src/f" + std::to_string(i) + ".py");
  // "alpha" in 9 paths, "beta" in 8, "gamma" in 5 - counting a symbol name as well as a path.
  for (int i = 0; i < 9; ++i) candidates[i] = "src/alpha" + std::to_string(i) + ".py";
  for (int i = 0; i < 7; ++i) candidates[i] += ".beta";
  // File 7 gets neither suffix from the loops around this line, so its path stays equal to the one
  // stored in the graph. Its symbol raises beta from 7 files to 8 and gamma from 4 to 5.
  add_symbols(graph, candidates[7], "function", 1);
  // Only the name changes. The id stays as it is, so the entry in the file's symbol list still
  // leads to this symbol.
  graph.symbols.begin().value().name = "loadBetaGamma";  // the only symbol: a file with beta and gamma
  for (int i = 0; i < 4; ++i) candidates[i] += ".gamma";

  KeywordWeights weights = compute_keyword_weights({"alpha", "beta", "gamma", "zeta"}, candidates, graph);
  // With 10 candidates, a word in 9 of them is cut to 0.2 and one in 8 to 0.5, while a word in 5
  // keeps its full weight. A word found nowhere, like zeta, is not lowered either.
  EXPECT_DOUBLE_EQ(weights.at("alpha"), 0.2);
  EXPECT_DOUBLE_EQ(weights.at("beta"), 0.5);
  EXPECT_DOUBLE_EQ(weights.at("gamma"), 1.0);
  EXPECT_DOUBLE_EQ(weights.at("zeta"), 1.0);
  EXPECT_EQ(weights.size(), 4u);

  KeywordWeights no_candidates = compute_keyword_weights({"job"}, {}, graph);
  // Without candidates there is no share to measure, so the words keep the neutral weight of 1.
  ASSERT_EQ(no_candidates.size(), 5u);  // the expanded words
  for (const auto& [word, weight] : no_candidates) EXPECT_DOUBLE_EQ(weight, 1.0) << word;
}

TEST(TopicRoles, TopicScoreCombinesPathStemAndSymbolHits) {
  RepoGraph graph;
  for (const std::string file : {"src/tasks/cancel_job.ts", "dist/tasks/cancel_job.ts", "src/tasks/cancel_job.test.ts",
                                 "src/stop/Runner.ts", "src/misc/x.ts"}) {
    Symbol s;
    // The file src/misc/x.ts gets a name that holds just a synonym of cancel, so its score comes
    // from the synonym rule for symbols alone.
    s.name = file == "src/misc/x.ts" ? "abortAll" : "cancelJob";
    s.file = file;
    s.id = file + "::" + s.name + "::1";
    graph.symbols.insert_or_assign(s);
    graph.file_symbols.at(file).push_back(s.id);
  }
  EXPECT_DOUBLE_EQ(topic_score("cancel", "src/tasks/cancel_job.ts", graph), 100.0);
  // The path differs from the one above only in dist, which lowers 100 to 5 but not to zero, and
  // the query matches in any case. The test file below keeps 55.
  EXPECT_DOUBLE_EQ(topic_score("CANCEL", "dist/tasks/cancel_job.ts", graph), 5.0);
  EXPECT_DOUBLE_EQ(topic_score("cancel", "src/tasks/cancel_job.test.ts", graph), 55.0);
  // "stop" (synonym) in a directory: 15; "cancel" in a symbol name: 15.
  EXPECT_DOUBLE_EQ(topic_score("cancel", "src/stop/Runner.ts", graph), 30.0);
  // Synonym only in a symbol name: 8.
  EXPECT_DOUBLE_EQ(topic_score("cancel", "src/misc/x.ts", graph), 8.0);
  // "process" brings in task (in a directory: 15) and task brings in job (file name: 15 x 2 + 12; symbol: 8).
  EXPECT_DOUBLE_EQ(topic_score("process", "src/tasks/cancel_job.ts", graph), 15.0 + 15.0 * 2 + 12 + 8);
  EXPECT_DOUBLE_EQ(topic_score("nothing here", "src/tasks/cancel_job.ts", graph), 0.0);
  EXPECT_DOUBLE_EQ(topic_score("", "src/tasks/cancel_job.ts", graph), 0.0);

  KeywordWeights weights;
  // The map holds cancel alone although the query also expands to stop, abort and interrupt, so
  // words without a weight have to be accepted. Halving the weight turns 100 into 50.
  weights.emplace("cancel", 0.5);
  EXPECT_DOUBLE_EQ(topic_score("cancel", "src/tasks/cancel_job.ts", graph, &weights), 50.0);
}

TEST(TopicRoles, SignalWeight) {
  struct Case {
    const char* kind;
    const char* name;
    const char* visibility;
    double weight;
  };
  // The kind is looked at first: an element called __init__ gets 0.002 and not the 0.35 of a
  // method with that name. The 0.85 needs both a leading underscore and private visibility; either
  // one alone leaves 1.
  const std::vector<Case> cases = {
      {"element", "__init__", "public", 0.002}, {"class_selector", "x", "public", 0.002},
      {"method", "__init__", "public", 0.35},   {"module", "__main__", "private", 0.35},
      {"function", "_parse", "private", 0.85},  {"function", "_parse", "public", 1.0},
      {"function", "parse", "private", 1.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(signal_weight(c.kind, c.name, c.visibility), c.weight) << c.name;
}

TEST(TopicRoles, FileStemAndMatchJson) {
  // Only the last extension is removed. A leading dot, a trailing dot and dots in directory names
  // do not start one.
  EXPECT_EQ(file_stem("a/b/cancel_job.test.ts"), "cancel_job.test");
  EXPECT_EQ(file_stem(".bashrc"), ".bashrc");
  EXPECT_EQ(file_stem("dir.d/Makefile"), "Makefile");
  EXPECT_EQ(file_stem("x/foo."), "foo.");
  // Compared as text, so the order of the keys and the blanks after colons and commas are fixed as
  // well.
  EXPECT_EQ(json_dumps(to_json(FileMatch{"a.py", "core", 42.5, {"path hit: a"}})),
            R"({"path": "a.py", "role": "core", "score": 42.5, "reasons": ["path hit: a"]})");
}

TEST(Words, LowerCaseAndWhitespaceAreUnicodeAware) {
  EXPECT_EQ(to_lower("MiXeD_Case-1"), "mixed_case-1");
  EXPECT_EQ(to_lower("ÄÖÜ ΑΒΓ Жук"), "äöü αβγ жук");
  // This capital lowers to two code points, i and a combining dot, so lower-casing can make a text
  // longer and byte offsets cannot be carried over.
  EXPECT_EQ(to_lower("İ"), "i\xCC\x87");
  EXPECT_EQ(to_lower("A\xFF\xC3"), "a\xFF\xC3");  // invalid bytes survive unchanged
  // The word searched for is given in lower case already; the text searched in is not.
  EXPECT_TRUE(contains_lowered("getUserName", "username"));
  EXPECT_TRUE(contains_lowered("ÜberParser", "überp"));
  EXPECT_FALSE(contains_lowered("usr", "user"));
  // The bytes C2 A0 and E3 80 80 are the no-break space and the ideographic space, which separate
  // words just as a tab does.
  EXPECT_EQ(split_whitespace("  task\tcancel\xC2\xA0job\xE3\x80\x80run\n"), (Words{"task", "cancel", "job", "run"}));
  EXPECT_EQ(split_whitespace(" \t "), Words{});
}

}  // namespace
}  // namespace korvane
