/*
 * Checks how symbol search turns text into tokens, which tokens a symbol contributes to its
 * document, how BM25 and the keyword fallback score them, and how results are printed. The index
 * tests build symbols with make_symbol, gather them with map_of and compare the (id, score) pairs
 * a SymbolSearchIndex returns. Expected ids can be written out by hand because an id is only file,
 * name and line, as in "src/m.py::a_b::1". The default kind "function" is itself a token, so it
 * counts in document lengths and therefore in the expected scores.
 */
#include "topic/search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "report/search_report.h"

namespace korvane {
namespace {

// The file is fixed, so name and line alone keep ids apart. With end_line left at 0 a symbol does
// not count as large, and the report prints no line range for it.
Symbol make_symbol(const std::string& name, int line = 1, const std::string& kind = "function", int end_line = 0) {
  Symbol s;
  s.file = "src/m.py";
  s.name = name;
  s.kind = kind;
  s.line = line;
  s.end_line = end_line;
  s.id = s.file + "::" + name + "::" + std::to_string(line);
  return s;
}

// The order of the vector matters: symbols with equal scores are expected back in the order they
// were inserted here.
SymbolMap map_of(const std::vector<Symbol>& symbols) {
  SymbolMap map;
  for (const Symbol& s : symbols) map.insert_or_assign(s);
  return map;
}

using Scores = std::vector<std::pair<std::string, double>>;

TEST(SymbolSearch, Tokenize) {
  // A token that starts with a letter or underscore may go on with digits, but one that starts
  // with a digit ends at the first letter: "get_user2" stays whole while "3abc" gives "3" and
  // "abc".
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"Parse the CONFIG file", {"parse", "the", "config", "file"}},
      {"get_user2(x, 42)", {"get_user2", "x", "42"}},
      {"__init__ 3abc", {"__init__", "3", "abc"}},
      {"!!! ... ???", {}},
      {"", {}},
      {"café naïve", {"caf", "na", "ve"}},                            // non-ASCII letters are dropped
      {"x\u0663\u0664 (.*)+[a-z]", {"x", "\u0663\u0664", "a", "z"}},  // Arabic-Indic digits form a digit run
      {"\u212Aelvin", {"kelvin"}},                                    // lower-casing the Kelvin sign gives an ASCII k
  };
  for (const auto& [text, tokens] : cases) EXPECT_EQ(tokenize(text), tokens) << text;
}

TEST(SymbolSearch, DocumentOfASymbol) {
  Symbol s = make_symbol("get_user2");
  s.signature = "def get_user2(user_id: int)";
  s.docstring = "Load a user.";
  s.return_type = "User";
  s.params = "user_id: int";
  // The parts follow in a fixed order: split name, signature, docstring, return type, parameters,
  // kind. Only the name is split at underscores and before digits; the signature keeps "get_user2"
  // whole. Repeats such as "user" stay, since BM25 counts how often a token occurs.
  EXPECT_EQ(symbol_to_document(s),
            (std::vector<std::string>{"get", "user", "2", "def", "get_user2", "user_id", "int", "load", "a", "user",
                                      "user", "user_id", "int", "function"}));
  // Camel case is not split, so this name can be found only as "getusername".
  EXPECT_EQ(symbol_to_document(make_symbol("getUserName", 1, "Method")),
            (std::vector<std::string>{"getusername", "method"}));
}

TEST(SymbolSearch, LargeSymbolsGetChunkTokens) {
  const Symbol big = make_symbol("run", 10, "function", 260);
  ASSERT_TRUE(symbol_is_large(big));
  // A symbol is large when end_line - line exceeds 100: 110 - 10 is just the limit, 111 - 10 is
  // over it.
  EXPECT_FALSE(symbol_is_large(make_symbol("run", 10, "function", 110)));
  EXPECT_TRUE(symbol_is_large(make_symbol("run", 10, "function", 111)));
  EXPECT_FALSE(symbol_is_large(make_symbol("run", 10, "function", 0)));
  std::vector<std::string> expected = {"run", "function"};
  for (const char* slice : {"l10-l110", "l110-l210", "l210-l260"}) {
    // "src/m.py::run::10#chunk:L10-L110" -> src, m, py, run, 10, chunk, l10, l110
    std::vector<std::string> tokens = tokenize(std::string("src/m.py::run::10#chunk:") + slice);
    // Each slice repeats the path and name tokens, 8 per slice, so the document has 2 + 3 x 8 = 26
    // tokens.
    expected.insert(expected.end(), tokens.begin(), tokens.end());
  }
  EXPECT_EQ(symbol_to_document(big), expected);
  EXPECT_EQ(create_chunk_symbol_id("a.py::f::1", 1, 101), "a.py::f::1#chunk:L1-L101");
}

// Documents: a_b -> (a, b, function); a_a_c -> (a, a, c, function); c -> (c, function). N = 3, average length 3.
// idf(a) = idf(c) = ln(1 + (3 - 2 + 0.5) / (2 + 0.5)) = ln 1.6 = 0.470004.
//   "a": a_b: tf 1, length ratio 1 -> idf x 2.5 / (1 + 1.5) = 0.470004
//        a_a_c: tf 2, ratio 4/3 -> idf x 5 / (2 + 1.5 x (0.25 + 1)) = idf x 5 / 3.875 = 0.606456
//   "a c": a_a_c adds c: idf x 2.5 / (1 + 1.875) = 0.408699, total 1.015155;
//          c: tf 1, ratio 2/3 -> idf x 2.5 / (1 + 1.5 x 0.75) = 0.552945
TEST(SymbolSearch, Bm25MatchesAHandComputedExample) {
  SymbolSearchIndex index(map_of({make_symbol("a_b"), make_symbol("a_a_c"), make_symbol("c")}));
  ASSERT_TRUE(index.built());
  Scores a = index.search("a");
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].first, "src/m.py::a_a_c::1");
  EXPECT_NEAR(a[0].second, 0.6064562958009492, 1e-12);
  EXPECT_EQ(a[1].first, "src/m.py::a_b::1");
  EXPECT_NEAR(a[1].second, std::log(1.6), 1e-12);
  // The query passes through the same tokenizer, so case and punctuation drop out and it searches
  // for a and c.
  Scores ac = index.search("A, c!");
  ASSERT_EQ(ac.size(), 3u);
  EXPECT_EQ(ac[0].first, "src/m.py::a_a_c::1");
  EXPECT_NEAR(ac[0].second, 1.0151551038407192, 1e-12);
  EXPECT_EQ(ac[1].first, "src/m.py::c::1");
  EXPECT_NEAR(ac[1].second, 0.5529454461714537, 1e-12);
  EXPECT_EQ(ac[2].first, "src/m.py::a_b::1");
}

TEST(SymbolSearch, IdfNeverNegativeEvenForATokenInEveryDocument) {
  // Both documents hold "function", so N = 2 and idf = ln(1 + 0.5 / 2.5) = 0.182. Without the
  // added 1 it would be ln 0.2, which is below zero.
  SymbolSearchIndex index(map_of({make_symbol("x"), make_symbol("y")}));
  Scores found = index.search("function");  // the kind token of both
  ASSERT_EQ(found.size(), 2u);
  EXPECT_GT(found[1].second, 0.0);
}

TEST(SymbolSearch, TiesKeepSymbolMapOrderAndTopKLimits) {
  SymbolSearchIndex index(map_of({make_symbol("load", 3), make_symbol("load", 1), make_symbol("load", 2)}));
  Scores found = index.search("load", 2);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].first, "src/m.py::load::3");
  EXPECT_EQ(found[1].first, "src/m.py::load::1");
  EXPECT_EQ(found[0].second, found[1].second);
  for (int top_k : {0, -5}) EXPECT_TRUE(index.search("load", top_k).empty()) << top_k;
}

TEST(SymbolSearch, QueriesWithoutKnownTokensFindNothing) {
  SymbolSearchIndex index(map_of({make_symbol("parse_config")}));
  // The last query looks like a pattern but is plain text: it gives a, z and d, none of which is
  // in the document.
  for (const std::string& query : {std::string("?!.,;"), std::string(""), std::string("zzz"), std::string(10000, '('),
                                   std::string("[a-z]+ (.*) \\d")}) {
    EXPECT_TRUE(index.search(query).empty()) << query.substr(0, 20);
    EXPECT_TRUE(index.fallback_search(query).empty()) << query.substr(0, 20);
  }
  EXPECT_FALSE(index.search(std::string(10000, 'p') + " parse").empty());
}

TEST(SymbolSearch, KeywordFallbackCountsDistinctTokens) {
  // The fallback score is the share of distinct query tokens a document holds: parse_config has 2
  // of 2, parse has 1 of 2. parseConfig is the single token "parseconfig", matches neither and is
  // left out.
  SymbolSearchIndex index(map_of({make_symbol("parseConfig"), make_symbol("parse_config"), make_symbol("parse")}));
  Scores found = index.fallback_search("parse config");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], (std::pair<std::string, double>{"src/m.py::parse_config::1", 1.0}));
  EXPECT_EQ(found[1], (std::pair<std::string, double>{"src/m.py::parse::1", 0.5}));
  EXPECT_EQ(index.fallback_search("parse parse"), index.fallback_search("parse"));
  EXPECT_EQ(index.fallback_search("parse parse")[0].second, 1.0);
}

TEST(SymbolSearch, EmptyGraphGivesAnUnbuiltEmptyIndex) {
  SymbolSearchIndex index{SymbolMap{}};
  EXPECT_FALSE(index.built());
  EXPECT_TRUE(index.search("anything").empty());
}

TEST(SearchReport, ResultLinesAndHotspotFallback) {
  Symbol big = make_symbol("run_all", 10, "function", 260);
  big.pagerank = 0.01234;
  big.signature = "def run_all()";
  big.return_type = "None";
  Symbol small = make_symbol("helper", 300);
  // Scores print with two decimals and pagerank times 1000 with one, so 0.01234 shows as 12.3.
  // Empty return types and signatures get no line.
  EXPECT_EQ(render_search_results("run", "BM25", {{&big, 2.345}, {&small, 1.0}}),
            "Found 2 symbols (backend: BM25)\n\n"
            "## Search results for `run`\n\n"
            "- **run_all** (function) `src/m.py:10` (L10-L260) score=2.35 PR=12.3\n"
            "  - returns: `None`\n"
            "  - sig: `def run_all()`\n"
            "- **helper** (function) `src/m.py:300` score=1.00 PR=0.0");
  EXPECT_EQ(render_search_hotspot_fallback("??", {{"a.py", 12, 11.5, "medium"}}),
            "(fallback — no direct matches found)\n\n"
            "## Hotspot files (no symbol matches for `??`)\n\n"
            "- `a.py` — 12 symbols, semantic density: 11.5");
}

}  // namespace
}  // namespace korvane
