/*
 * Runs the tree-sitter adapter from language lookup through parsing and queries to the helpers
 * that read nodes. Each language has a sample source that is parsed and queried, and the captures
 * are compared with a table; the joined query is then held against the queries run one by one.
 * Other cases cover the guards that refuse an input, the fallback and failure paths, lazy
 * preparation and use from several threads. Log lines are part of the contract here, so many tests
 * capture them and count exact messages. Most tests share one adapter, while those that check
 * loading, or replace grammars and query texts, build their own.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "parse/adapter.h"
#include "parse/languages.h"
#include "parse/queries.h"
#include "util/log.h"
#include "util/text.h"

// The grammars are C code, so these need C linkage to be found by the linker. They are declared
// here because some tests hand a grammar directly to the query compiler or to the adapter options.
extern "C" const TSLanguage* tree_sitter_javascript(void);
extern "C" const TSLanguage* tree_sitter_typescript(void);
extern "C" const TSLanguage* tree_sitter_go(void);

namespace korvane {
namespace {

// Collects the lines written to the logs while alive, at the given lowest level.
class LogCapture {
 public:
  // The sink holds a pointer to this object, so a capture must stay where it was constructed.
  explicit LogCapture(LogLevel level = LogLevel::kInfo) {
    set_log_level(level);
    set_log_sink([this](std::string_view line) { lines_.emplace_back(line); });
  }
  // Removes the sink before lines_ is destroyed; a later log line would otherwise write into a
  // dead object. It resets to no sink and info level rather than to the earlier state, so captures
  // must not overlap: the end of one would silence the other.
  ~LogCapture() {
    set_log_sink({});
    set_log_level(LogLevel::kInfo);
  }
  // Lines containing `needle`.
  size_t count(std::string_view needle) const {
    // Counts lines, not occurrences: a line holding the needle twice counts once.
    return std::count_if(lines_.begin(), lines_.end(),
                         [&](const std::string& l) { return l.find(needle) != std::string::npos; });
  }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

// A file that cannot be opened gives an empty string and no error, so a caller has to check for
// that. Binary mode keeps the bytes unchanged, and with them the offsets of the nodes.
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(KORVANE_SOURCE_DIR) + "/tests/fixtures/languages/" + name, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Matches the capture name exactly and keeps the order of the captures. The texts are copied, so
// the result does not depend on the source staying alive.
std::vector<std::string> texts_of(const std::vector<Capture>& captures, std::string_view name, std::string_view src) {
  std::vector<std::string> out;
  for (const Capture& c : captures) {
    if (c.name == name) out.emplace_back(node_text(c.node, src));
  }
  return out;
}

const TreeSitterAdapter& shared_adapter() {
  // Built on first use and kept until the program ends, so the grammars and queries prepared by
  // one test serve the next. A test that counts loads or compile messages needs its own adapter.
  static TreeSitterAdapter adapter;
  return adapter;
}

// ---------------------------------------------------------------------------------------------------------------

TEST(ParseLanguages, ExtensionTable) {
  EXPECT_EQ(EXT_TO_LANG.size(), 31u);
  std::set<std::string_view> extensions;
  for (const auto& [ext, lang] : EXT_TO_LANG) {
    extensions.insert(ext);
    EXPECT_TRUE(language_index(lang)) << lang;
  }
  // The table and the set of its extensions have the same size, so no extension is listed twice.
  EXPECT_EQ(extensions.size(), 31u);

  struct Case {
    const char* path;
    const char* lang;  // "" = none
  };
  // Only the last extension counts and its case does not, so "a/b.tar.RB" is Ruby. A leading dot
  // alone starts no extension: ".bashrc" has none, while ".hidden.go" does. A dot in a folder
  // name, as in "pkg.d/Makefile", is ignored.
  const Case cases[] = {
      {"src/App.jsx", "javascript"},
      {"src/App.tsx", "tsx"},
      {"lib/mod.mts", "typescript"},
      {"lib/mod.cts", "typescript"},
      {"include/x.h", "c"},
      {"x.hh", "cpp"},
      {"README.md", ""},
      {"notes.txt", ""},
      {"MAIN.PY", "python"},
      {"a/b.tar.RB", "ruby"},
      {".bashrc", ""},
      {"dir/.hidden.go", "go"},
      {"Makefile", ""},
      {"pkg.d/Makefile", ""},
      {"types.pyi", "python"},
      {"page.PHTML", "php"},
      {"build.gradle.kts", "kotlin"},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> lang = language_for_path(c.path);
    EXPECT_EQ(lang.value_or(""), c.lang) << c.path;
  }
}

TEST(ParseAdapter, AllLanguagesLoadAndEveryQueryCompiles) {
  // Installed before the adapter is made, so that a warning from loading or compiling is caught
  // too.
  LogCapture log;
  TreeSitterAdapter adapter;
  std::vector<std::string> expected(kLanguageIds.begin(), kLanguageIds.end());
  // loaded_languages() returns sorted names, while kLanguageIds has an order of its own.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(adapter.loaded_languages(), expected);

  ASSERT_EQ(QUERIES.size(), kLanguageIds.size());
  for (size_t i = 0; i < QUERIES.size(); ++i) {
    const auto& [lang, texts] = QUERIES[i];
    // QUERIES has to follow the order of kLanguageIds, as both are used by index.
    EXPECT_EQ(lang, kLanguageIds[i]);
    for (size_t k = 0; k < QUERY_KINDS.size(); ++k) {
      const CompiledQuery* query = adapter.query(lang, QUERY_KINDS[k]);
      // A query is absent exactly when its text is empty. A null result for a text that is not
      // empty would mean that it failed to compile.
      EXPECT_EQ(query != nullptr, !(*texts)[k].empty()) << lang << "/" << QUERY_KINDS[k];
    }
  }
  EXPECT_EQ(log.count("Query compile failed"), 0u);

  // Table shape the extractors rely on.
  EXPECT_EQ(queries_for("tsx"), queries_for("typescript"));
  for (std::string_view lang : {"html", "css", "json"}) {
    for (std::string_view kind : QUERY_KINDS) EXPECT_EQ(query_text(lang, kind), "") << lang;
  }
  std::set<std::string_view> with_routes;
  for (const auto& [lang, texts] : QUERIES) {
    // The enum value serves as an index into the texts, so QueryKind and QUERY_KINDS must keep the
    // same order.
    if (!(*texts)[static_cast<size_t>(QueryKind::kHttpRoute)].empty()) with_routes.insert(lang);
  }
  EXPECT_EQ(with_routes, (std::set<std::string_view>{"python", "javascript", "typescript", "tsx", "rust"}));
  EXPECT_EQ(adapter.query("python", "nonsense"), nullptr);
  EXPECT_EQ(adapter.query("markdown", "function"), nullptr);
}

// One small source per language: the "function"/"class" queries yield every symbol kind of the language, each
// name gets the kind of its smallest enclosing definition capture, and imports and calls are caught.
struct LanguageCase {
  // Also the suffix of the test name, so it may hold only letters, digits and underscores and must
  // be unique in the table.
  const char* lang;
  const char* fixture;
  std::set<std::string> kinds;                    // all definition kinds captured
  std::map<std::string, std::string> name_kinds;  // name -> kind of its smallest enclosing definition
  std::vector<std::string> imports;               // @name/@path/@source texts of "import", in order
  std::vector<std::string> calls;                 // some @name texts of "call"
};

// The kinds and imports of each row must be complete, since they are compared as a whole;
// name_kinds and calls may list just some of what the fixture holds. Import texts are those of the
// source, so string paths keep their quotes and C headers their angle brackets. Editing a fixture
// usually means editing its row.
const LanguageCase kLanguageCases[] = {
    {"python",
     "sample.py",
     {"function", "method", "lambda", "class"},
     {{"Worker", "class"}, {"top", "function"}, {"square", "lambda"}, {"run", "function"}},
     {"os", "numpy", ".util", "pkg.sub"},
     {"helper", "getcwd", "square"}},
    {"javascript",
     "sample.js",
     {"function", "method", "class"},
     {{"main", "function"}, {"arrow", "function"}, {"expr", "function"}, {"render", "method"}, {"View", "class"}},
     {"React", "useState", "\"react\"", "get", "\"./api\""},
     {"get", "then", "draw"}},
    {"typescript",
     "sample.ts",
     {"function", "method", "class"},
     {{"load", "function"}, {"handler", "function"}, {"fetch", "method"}, {"Service", "class"}},
     {"Injectable", "\"./di\""},
     {"parse", "get", "post"}},
    {"tsx",
     "sample.tsx",
     {"function", "method", "class"},
     {{"App", "function"}, {"fetch", "method"}, {"Service", "class"}},
     {"Injectable", "\"./di\""},
     {"parse", "load"}},
    {"go",
     "sample.go",
     {"function", "method", "struct", "interface"},
     {{"main", "function"}, {"Start", "method"}, {"Server", "struct"}, {"Handler", "interface"}},
     {"\"fmt\"", "\"net/http\""},
     {"ListenAndServe", "Println"}},
    {"rust",
     "sample.rs",
     {"function", "trait_method", "struct", "enum", "trait", "impl", "type", "module"},
     {{"main", "function"}, {"Shape", "enum"}, {"Draw", "trait"}, {"Map", "type"}, {"inner", "module"}},
     {"serde", "alloc"},
     {"new", "route", "get", "helper"}},
    {"c",
     "sample.c",
     {"function", "struct", "union", "enum"},
     {{"add", "function"}, {"point", "struct"}, {"value", "union"}, {"color", "enum"}},
     {"<stdio.h>", "\"local.h\""},
     {"printf", "add"}},
    {"cpp",
     "sample.cpp",
     {"function", "class", "struct", "enum"},
     {{"Widget::draw", "function"}, {"helper", "function"}, {"Widget", "class"}, {"Size", "struct"}, {"Mode", "enum"}},
     {"<vector>", "\"widget.h\""},
     {"std::sort", "compute"}},
    {"java",
     "Sample.java",
     {"method", "class", "interface", "enum"},
     {{"run", "method"}, {"go", "method"}, {"Runner", "interface"}, {"Level", "enum"}},
     {"java.util.List", "com.acme.model.Order"},
     {"process", "of"}},
    {"kotlin",
     "sample.kt",
     {"function", "class", "object", "interface"},
     {{"load", "function"}, {"shout", "function"}, {"Repo", "class"}, {"Registry", "object"}, {"Store", "interface"}},
     {"kotlinx.coroutines.launch", "com.acme.model.Order"},
     {"println", "uppercase", "load"}},  // member calls give the method, not the receiver
    {"swift",
     "sample.swift",
     {"function", "class", "struct", "enum", "protocol"},
     {{"helper", "function"},
      {"Controller", "class"},
      {"Point", "struct"},
      {"Direction", "enum"},
      {"Drawable", "protocol"}},
     {"Foundation", "UIKit"},
     {"setup", "layoutIfNeeded"}},
    {"c_sharp",
     "sample.cs",
     {"method", "function", "class", "interface", "struct", "enum"},
     {{"Run", "method"},
      {"Local", "function"},
      {"Service", "class"},
      {"IRunner", "interface"},
      {"Point", "struct"},
      {"Level", "enum"}},
     {"System", "System.Collections.Generic", "Newtonsoft.Json"},
     {"WriteLine", "Local", "Helper"}},
    {"php",
     "sample.php",
     {"function", "method", "class", "interface", "trait", "enum"},
     {{"helper", "function"},
      {"show", "method"},
      {"UserController", "class"},
      {"Repository", "interface"},
      {"Loggable", "trait"},
      {"Status", "enum"}},
     {"App\\Models\\User", "Illuminate\\Support\\Facades\\Route"},
     {"strlen", "find"}},
    {"ruby",
     "sample.rb",
     {"method", "class", "module"},
     {{"total", "method"}, {"build", "method"}, {"Invoice", "class"}, {"Billing", "module"}},
     {"\"json\"", "\"lib/util\""},
     {"compute_sum", "puts"}},
};

// GoogleTest finds this by the type of its argument and prints the language in a failure message
// instead of the raw bytes of the struct. It has to stay in the namespace of LanguageCase.
void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.lang; }

class LanguageFixture : public ::testing::TestWithParam<LanguageCase> {};

// The kinds an extractor may give a name node: those of the smallest definition captures of the same query that
// contain it. More than one kind means the same definition is reported twice.
std::set<std::string> smallest_definition_kinds(const std::vector<Capture>& captures, TSNode name) {
  // Orders nodes by rows spanned, then by column difference, then by position. The column
  // difference is signed because a node over several lines can end further left than it starts:
  // from column 8 to column 1 gives -7, which would wrap around in unsigned arithmetic.
  auto extent = [](TSNode n) {
    TSPoint s = ts_node_start_point(n), e = ts_node_end_point(n);
    return std::make_tuple(e.row - s.row, static_cast<int64_t>(e.column) - s.column, s.row, s.column);
  };
  std::set<std::string> kinds;
  std::optional<decltype(extent(name))> best;
  for (const Capture& c : captures) {
    if (c.name.find("definition") == std::string_view::npos || !within(name, c.node)) continue;
    // A larger definition is skipped, a strictly smaller one discards the kinds found so far, and
    // one of equal extent adds its kind. For render in the JavaScript sample both the class and
    // the method contain the name; the method spans less, so only "method" is left.
    if (best && extent(c.node) > *best) continue;
    if (!best || extent(c.node) < *best) kinds.clear();
    best = extent(c.node);
    // Keeps the part after the last dot, so "definition.method" gives "method".
    kinds.emplace(c.name.substr(c.name.rfind('.') + 1));
  }
  return kinds;
}

TEST_P(LanguageFixture, QueriesCaptureEveryKind) {
  const LanguageCase& c = GetParam();
  const TreeSitterAdapter& adapter = shared_adapter();
  std::string source = read_fixture(c.fixture);
  ASSERT_FALSE(source.empty()) << c.fixture;
  std::optional<SyntaxTree> tree = adapter.parse(source, c.lang);
  ASSERT_TRUE(tree);
  // Error nodes could hide definitions from the queries, so a fixture that does not parse cleanly
  // fails here and not later with a confusing difference.
  EXPECT_FALSE(ts_node_has_error(tree->root())) << c.fixture << " has syntax errors";

  std::set<std::string> kinds;
  std::map<std::string, std::set<std::string>> name_kinds;
  // Each query is judged by its own captures, but the kinds found for a name are merged over both.
  // A name that the two queries classify differently ends up with two kinds and fails below.
  for (std::string_view kind : {"function", "class"}) {
    std::vector<Capture> captures = adapter.run_query(adapter.query(c.lang, kind), *tree);
    for (const Capture& capture : captures) {
      if (capture.name.find("definition") != std::string_view::npos) {
        kinds.emplace(capture.name.substr(capture.name.rfind('.') + 1));
      } else if (capture.name == "name") {
        name_kinds[std::string(tree->text(capture.node))].merge(smallest_definition_kinds(captures, capture.node));
      }
    }
  }
  EXPECT_EQ(kinds, c.kinds);
  for (const auto& [name, kind] : c.name_kinds) {
    // Looking up a name that was never captured creates an empty set, so a missing name fails this
    // comparison as well.
    EXPECT_EQ(name_kinds[name], std::set<std::string>{kind}) << name;
  }

  std::vector<std::string> imports;
  for (const Capture& capture : adapter.run_query(adapter.query(c.lang, "import"), *tree)) {
    if (capture.name == "name" || capture.name == "path" || capture.name == "source") {
      imports.emplace_back(tree->text(capture.node));
    }
  }
  // Both lists are sorted, so the order in the table does not matter, but duplicates do: an import
  // captured twice fails.
  std::sort(imports.begin(), imports.end());
  std::vector<std::string> expected_imports = c.imports;
  std::sort(expected_imports.begin(), expected_imports.end());
  EXPECT_EQ(imports, expected_imports);

  std::vector<Capture> calls = adapter.run_query(adapter.query(c.lang, "call"), *tree);
  std::vector<std::string> call_names = texts_of(calls, "name", tree->source());
  for (const std::string& call : c.calls) {
    EXPECT_NE(std::find(call_names.begin(), call_names.end(), call), call_names.end()) << call;
  }
  // A call needs a capture for the whole expression besides the one for its name.
  EXPECT_FALSE(texts_of(calls, "reference.call", tree->source()).empty());
}

// One walk of the joined query gives every kind exactly the matches of that kind's query run alone, in the same
// order, and its captures in the order a capture-by-capture run yields them.
TEST_P(LanguageFixture, JoinedQueryMatchesEachKindAlone) {
  const LanguageCase& c = GetParam();
  const TreeSitterAdapter& adapter = shared_adapter();
  std::string source = read_fixture(c.fixture);
  std::optional<SyntaxTree> tree = adapter.parse(source, c.lang);
  ASSERT_TRUE(tree);
  // Writes the captures of a match as names with byte ranges, for example "name@4-8", so that
  // nodes of two separate runs can be compared as text.
  auto describe = [&](const CaptureMap& match) {
    std::string text;
    for (const auto& [name, nodes] : match) {
      for (TSNode node : nodes)
        text += fmt::format("{}@{}-{} ", name, ts_node_start_byte(node), ts_node_end_byte(node));
    }
    return text;
  };
  QueryMatches joined = adapter.run_queries(c.lang, *tree);
  size_t total = 0;
  for (size_t k = 0; k < QUERY_KINDS.size(); ++k) {
    auto kind = static_cast<QueryKind>(k);
    const CompiledQuery* alone = adapter.query(c.lang, kind);
    // Some languages lack a kind, such as http_route in Go. Then both sides must report no query,
    // and the lists compared below must still agree.
    ASSERT_EQ(alone == nullptr, joined.query(kind) == nullptr) << QUERY_KINDS[k];
    std::vector<std::string> expected, actual;
    for (const CaptureMap& match : adapter.run_query_matches(alone, *tree)) expected.push_back(describe(match));
    for (const CaptureMap& match : joined.capture_maps(kind)) actual.push_back(describe(match));
    EXPECT_EQ(actual, expected) << QUERY_KINDS[k];
    total += actual.size();

    std::vector<std::string> expected_captures, actual_captures;
    for (const Capture& capture : adapter.run_query(alone, *tree)) {
      expected_captures.push_back(fmt::format("{}@{}", capture.name, ts_node_start_byte(capture.node)));
    }
    // The joined run collects captures by match, so the order of a capture-by-capture run has to
    // be restored by this call.
    for (const Capture& capture : joined.document_order_captures(kind)) {
      actual_captures.push_back(fmt::format("{}@{}", capture.name, ts_node_start_byte(capture.node)));
    }
    EXPECT_EQ(actual_captures, expected_captures) << QUERY_KINDS[k];
  }
  // Guards against a hollow pass, in which both runs find nothing and the empty lists agree.
  EXPECT_GT(total, 0u);
}

INSTANTIATE_TEST_SUITE_P(Languages, LanguageFixture, ::testing::ValuesIn(kLanguageCases),
                         [](const auto& info) { return std::string(info.param.lang); });

// Predicates belong to their pattern: a match whose predicates fail is dropped with all its captures, in both
// runners.
TEST(ParseAdapter, PredicatesFilterMatches) {
  struct Case {
    const char* lang;
    const char* kind;
    const char* source;
    const char* capture;
    std::vector<std::string> expected;
  };
  // The sources pair a call that should match with a close neighbour: the wrong function (puts),
  // the wrong method (layer, fetch) or the wrong receiver (cache). The neighbours have the same
  // syntax, so only a predicate can tell them apart.
  const Case cases[] = {
      {"ruby", "import", "puts \"hi\"\nrequire \"json\"\nload \"x.rb\"\n", "path", {"\"json\"", "\"x.rb\""}},
      {"rust", "http_route", "fn main() { app.layer(\"/x\", get(h)); }", "path", {}},
      {"rust", "http_route", "fn main() { app.route(\"/x\", get(h)); }", "path", {"\"/x\""}},
      {"rust", "http_route", "fn main() { app.route(\"/x\", fetch(h)); }", "path", {}},
      {"python",
       "http_route",
       "@cache.get('/a')\ndef a(): pass\n@router.post('/b')\ndef b(): pass\n",
       "path",
       {"'/b'"}},
      {"javascript",
       "http_route",
       "cache.get('/a', h);\napp.get('/b', h);\nrouter.fetch('/c', h);\n",
       "path",
       {"'/b'"}},
      {"tsx", "http_route", "router.delete('/d', (req) => 1);\n", "handler", {"(req) => 1"}},
  };
  const TreeSitterAdapter& adapter = shared_adapter();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + ": " + c.source);
    std::optional<SyntaxTree> tree = adapter.parse(c.source, c.lang);
    ASSERT_TRUE(tree);
    const CompiledQuery* query = adapter.query(c.lang, c.kind);
    ASSERT_TRUE(query);
    std::vector<Capture> captures = adapter.run_query(query, *tree);
    EXPECT_EQ(texts_of(captures, c.capture, tree->source()), c.expected);
    if (c.expected.empty()) {
      // Not just the tested capture but the whole match has to be gone.
      EXPECT_TRUE(captures.empty());
    }

    std::vector<std::string> from_matches;
    for (const CaptureMap& match : adapter.run_query_matches(query, *tree)) {
      from_matches.emplace_back(tree->text(first_capture(match, c.capture)));
    }
    EXPECT_EQ(from_matches, c.expected);
  }
}

// Two routes in one source give two matches, and each must hold its own path, method and handler.
// A flat list of captures would leave the caller to pair them up.
TEST(ParseAdapter, MatchesKeepEachRouteTogether) {
  const TreeSitterAdapter& adapter = shared_adapter();
  std::string source = "@app.get('/a')\ndef first(): pass\n\n@api.put('/b')\ndef second(): pass\n";
  std::optional<SyntaxTree> tree = adapter.parse(source, "python");
  ASSERT_TRUE(tree);
  std::vector<CaptureMap> matches = adapter.run_query_matches(adapter.query("python", "http_route"), *tree);
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(tree->text(first_capture(matches[0], "path")), "'/a'");
  EXPECT_EQ(tree->text(first_capture(matches[0], "handler")), "first");
  EXPECT_EQ(tree->text(first_capture(matches[1], "method")), "put");
  EXPECT_EQ(tree->text(first_capture(matches[1], "handler")), "second");
  // Asking for a name that is not in the match gives a null node, so callers test for that.
  EXPECT_TRUE(ts_node_is_null(first_capture(matches[1], "absent")));
}

TEST(ParseAdapter, PredicateForms) {
  // #eq? against another capture, and the negated forms.
  std::string error;
  // The source parsed below holds x(x) and x(y). Only the first has the same text in both
  // captures, so one match is left.
  auto same = CompiledQuery::compile(tree_sitter_javascript(),
                                     "((call_expression function: (identifier) @f arguments: (arguments "
                                     "(identifier) @a)) (#eq? @f @a))",
                                     &error);
  auto not_log = CompiledQuery::compile(
      tree_sitter_javascript(), "((call_expression function: (identifier) @f) (#not-match? @f \"^log\"))", &error);
  ASSERT_TRUE(same && not_log) << error;
  const TreeSitterAdapter& adapter = shared_adapter();
  std::optional<SyntaxTree> tree = adapter.parse("x(x); x(y); logger(z); run(q);", "javascript");
  ASSERT_TRUE(tree);
  EXPECT_EQ(texts_of(adapter.run_query(same.get(), *tree), "a", tree->source()), std::vector<std::string>{"x"});
  EXPECT_EQ(texts_of(adapter.run_query(not_log.get(), *tree), "f", tree->source()),
            (std::vector<std::string>{"x", "x", "run"}));

  // Four ways to fail: a broken regular expression, an unknown predicate, a predicate with too few
  // operands and an unclosed pattern.
  for (const char* bad : {"((identifier) @a (#match? @a \"(\"))", "((identifier) @a (#frobnicate? @a))",
                          "((identifier) @a (#eq? @a))", "(identifier @a"}) {
    // Without this the message of the previous round would satisfy the check below.
    error.clear();
    EXPECT_FALSE(CompiledQuery::compile(tree_sitter_javascript(), bad, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Guards

TEST(ParseAdapter, SizeGuardBoundary) {
  const TreeSitterAdapter& adapter = shared_adapter();
  // Exactly at the limit, which is still accepted; one byte more is refused. Spaces make the file
  // large without giving the parser any nesting.
  std::string content(MAX_PARSE_BYTES, ' ');
  {
    // This block ends the first capture before the second begins, as the destructor of a capture
    // removes the sink.
    LogCapture log;
    EXPECT_TRUE(adapter.parse(content, "json"));
    EXPECT_TRUE(log.lines().empty());
  }
  content.push_back(' ');
  LogCapture log;
  EXPECT_FALSE(adapter.parse(content, "json"));
  EXPECT_EQ(log.count("[WARNING] korvane: File too large for parsing (10485761 bytes > 10485760), skipping"), 1u);
}

TEST(ParseAdapter, NestingGuard) {
  // Fills the scanned part completely, so brackets placed after it are not seen and the depth
  // stays 0. The next two prefixes are as long or longer in bytes but hold fewer characters, so
  // the brackets behind them are still counted.
  std::string ascii_prefix(MAX_NESTING_SCAN_CHARS, 'a');
  std::string two_byte_prefix;
  for (int i = 0; i < 50000; ++i) two_byte_prefix += "\xC3\xA9";  // 50000 characters in 100000 bytes
  std::string invalid_prefix(MAX_NESTING_SCAN_CHARS, '\xFF');     // dropped bytes are no characters
  struct Case {
    std::string content;
    int depth;
    bool refused;
  };
  // A depth of 1000 passes and 1001 is refused. Five closing brackets first bring the count to -5,
  // so 1001 opening ones reach only 996. In the last case the count goes to 1000, back to 999 and
  // then up to 1001.
  const Case cases[] = {
      {std::string(1001, '<'), 1001, true},
      {std::string(1000, '{'), 1000, false},
      {ascii_prefix + std::string(1001, '<'), 0, false},
      {two_byte_prefix + std::string(1001, '('), 1001, true},
      {invalid_prefix + std::string(1001, '['), 1001, true},
      {std::string(5, ')') + std::string(1001, '('), 996, false},  // the count may go negative first
      {std::string(999, '<') + "<>" + "<<", 1001, true},
  };
  const TreeSitterAdapter& adapter = shared_adapter();
  for (const Case& c : cases) {
    // Shows the start and the size only, since some of these inputs are too long to print.
    SCOPED_TRACE(c.content.substr(0, 20) + "... size " + std::to_string(c.content.size()));
    EXPECT_EQ(max_nesting_depth(c.content), c.depth);
    LogCapture log;
    EXPECT_EQ(adapter.parse(c.content, "python").has_value(), !c.refused);
    EXPECT_EQ(
        log.count(fmt::format(
            "[WARNING] korvane: Extreme nesting detected ({} levels), skipping file to prevent parser crash", c.depth)),
        c.refused ? 1u : 0u);
  }
}

// A small input that sends the TSX grammar's error recovery into minutes of work (a fuzzing find) is given up on
// after a bounded number of parser steps, with a warning, and the parser still works afterwards.
TEST(ParseAdapter, ParserWorkIsBounded) {
  std::ifstream in(std::string(KORVANE_SOURCE_DIR) + "/tests/fuzz_regressions/extract/tsx_parse_runaway",
                   std::ios::binary);
  ASSERT_TRUE(in);
  std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string content = read_file_with_encoding_fallback(input.substr(1)).text;  // byte 0 picks the language
  LogCapture log;
  const TreeSitterAdapter& adapter = shared_adapter();
  EXPECT_FALSE(adapter.parse(content, "tsx"));
  // The message gives the size of the decoded text that was handed to the parser, not that of the
  // file on disk.
  EXPECT_EQ(log.count(fmt::format("[WARNING] korvane: Parsing took too many steps ({} bytes of tsx), skipping file",
                                  content.size())),
            1u);
  EXPECT_TRUE(adapter.parse("const a = <div onClick={() => f()} />;\n", "tsx"));
}

TEST(ParseAdapter, UnknownOrMissingLanguagesAreNotParsed) {
  const TreeSitterAdapter& adapter = shared_adapter();
  EXPECT_FALSE(adapter.has_parser("markdown"));
  EXPECT_FALSE(adapter.parse("# title", "markdown"));
  EXPECT_FALSE(adapter.parse("x", ""));

  // Garbage still yields a tree (with error nodes) rather than nothing.
  std::optional<SyntaxTree> tree = adapter.parse(std::string("\x00\xff}{ def (", 10), "python");
  ASSERT_TRUE(tree);
  EXPECT_TRUE(ts_node_has_error(tree->root()));
}

TEST(ParseAdapter, TypeScriptFallsBackToJavaScript) {
  LogCapture log;
  TreeSitterAdapter::Options options;
  // Stands in for a build that has only the JavaScript grammar. A null grammar marks the language
  // as not available.
  options.grammar = [](std::string_view lang) -> const TSLanguage* {
    if (lang == "typescript" || lang == "tsx") return nullptr;
    return lang == "javascript" ? tree_sitter_javascript() : nullptr;
  };
  TreeSitterAdapter adapter(options);
  EXPECT_TRUE(adapter.has_parser("typescript"));
  EXPECT_EQ(adapter.language("typescript"), tree_sitter_javascript());
  // The fallback covers TypeScript only; TSX without its own grammar stays unparsed.
  EXPECT_FALSE(adapter.has_parser("tsx"));
  EXPECT_FALSE(adapter.parse("const x = 1;", "tsx"));
  EXPECT_TRUE(adapter.parse("const x = 1;", "typescript"));
  EXPECT_TRUE(adapter.query("typescript", "function"));  // TypeScript texts against the JavaScript grammar
  EXPECT_EQ(adapter.loaded_languages(), (std::vector<std::string>{"javascript", "typescript"}));
  // The warning appears once although TypeScript was asked for several times above.
  EXPECT_EQ(log.count("[WARNING] korvane: TypeScript parser unavailable, falling back to JavaScript parser. "
                      "TS-specific syntax (types, interfaces, enums) will not be extracted."),
            1u);

  // Without the TSX grammar, TypeScript still loads its own.
  options.grammar = [](std::string_view lang) -> const TSLanguage* {
    return lang == "typescript" ? tree_sitter_typescript() : nullptr;
  };
  TreeSitterAdapter no_tsx(options);
  EXPECT_EQ(no_tsx.language("typescript"), tree_sitter_typescript());
  EXPECT_FALSE(no_tsx.has_parser("tsx"));
  EXPECT_FALSE(no_tsx.has_parser("javascript"));
}

TEST(ParseAdapter, BrokenQueryLeavesOthersWorking) {
  LogCapture log;
  TreeSitterAdapter::Options options;
  options.query_text = [](std::string_view lang, std::string_view kind) {
    // The node type is misspelt on purpose, so exactly one query of one language fails to compile.
    if (lang == "python" && kind == "class") return std::string_view("(class_definitio name: (identifier) @name)");
    return query_text(lang, kind);
  };
  TreeSitterAdapter adapter(options);
  EXPECT_FALSE(adapter.query("python", "class"));
  // Asked for a second time to show that the failure is remembered: the count at the end of the
  // test allows a single warning, even after the joined run.
  EXPECT_FALSE(adapter.query("python", "class"));
  EXPECT_TRUE(adapter.query("python", "function"));
  EXPECT_TRUE(adapter.query("python", "http_route"));

  // The joined run leaves the broken kind out and still finds the others.
  std::optional<SyntaxTree> tree = adapter.parse("class A:\n    def f(self):\n        g()\n", "python");
  ASSERT_TRUE(tree);
  QueryMatches matches = adapter.run_queries("python", *tree);
  EXPECT_EQ(matches.query(QueryKind::kClass), nullptr);
  EXPECT_TRUE(matches.matches(QueryKind::kClass).empty());
  EXPECT_FALSE(matches.matches(QueryKind::kFunction).empty());
  EXPECT_FALSE(matches.matches(QueryKind::kCall).empty());
  EXPECT_EQ(log.count("[WARNING] korvane: Query compile failed [python/class]: Invalid node type class_definitio"), 1u);
}

TEST(ParseAdapter, PreparesLazilyOncePerLanguage) {
  std::map<std::string, int> grammar_calls;
  std::map<std::string, int> text_calls;
  // The callbacks below may run on several threads at once, and the maps they count in are not
  // protected otherwise.
  std::mutex mutex;
  TreeSitterAdapter::Options options;
  options.grammar = [&](std::string_view lang) {
    std::lock_guard<std::mutex> lock(mutex);
    ++grammar_calls[std::string(lang)];
    return lang == "go" ? tree_sitter_go() : nullptr;
  };
  options.query_text = [&](std::string_view lang, std::string_view kind) {
    std::lock_guard<std::mutex> lock(mutex);
    ++text_calls[std::string(lang)];
    return query_text(lang, kind);
  };
  TreeSitterAdapter adapter(options);
  // Constructing the adapter loads no grammar; that waits until a language is first asked for.
  EXPECT_TRUE(grammar_calls.empty());

  EXPECT_TRUE(adapter.has_parser("go"));
  EXPECT_TRUE(text_calls.empty());  // a parser check compiles no query

  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&adapter] {
      EXPECT_TRUE(adapter.query("go", "function"));
      // Rust has no grammar here. The missing result is kept too, so eight threads cause one
      // request for the grammar and none for its query texts.
      EXPECT_FALSE(adapter.query("rust", "function"));
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(grammar_calls, (std::map<std::string, int>{{"go", 1}, {"rust", 1}}));
  // Go has no http_route query, but its text is still asked for, which makes five. These maps are
  // read without the lock because the threads have been joined.
  EXPECT_EQ(text_calls, (std::map<std::string, int>{{"go", 5}}));  // one per kind, once
}

TEST(ParseAdapter, ParsesAndQueriesFromManyThreads) {
  TreeSitterAdapter adapter;  // fresh: the first uses race to prepare
  const std::string sources[] = {read_fixture("sample.py"), read_fixture("sample.rs"), read_fixture("sample.ts")};
  const char* langs[] = {"python", "rust", "typescript"};
  std::vector<size_t> expected;
  for (int i = 0; i < 3; ++i) {
    // The expected counts come from a separate adapter on one thread, so the adapter under test
    // has prepared nothing when the threads start.
    TreeSitterAdapter reference;
    auto tree = reference.parse(sources[i], langs[i]);
    expected.push_back(reference.run_query(reference.query(langs[i], "call"), *tree).size());
    // A count of zero would let a run that finds nothing pass as correct.
    ASSERT_GT(expected.back(), 0u);
  }
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        // Shifts the language by thread, so in round 0 each of the three is first requested by two
        // threads at the same time, and every thread changes language from round to round.
        int i = (t + round) % 3;
        auto tree = adapter.parse(sources[i], langs[i]);
        if (!tree || adapter.run_query(adapter.query(langs[i], "call"), *tree).size() != expected[i]) ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(ParseAdapter, QueryRunErrorWarnsOnce) {
  // Debug level is needed because only the first run error is logged as a warning; later ones go
  // to debug.
  LogCapture log(LogLevel::kDebug);
  TreeSitterAdapter adapter;
  const CompiledQuery* query = adapter.query("python", "call");
  ASSERT_TRUE(query);
  // A valid query on a null node is the error here. It gives an empty result and does not throw,
  // and the second runner shares the first-occurrence state.
  EXPECT_TRUE(adapter.run_query(query, TSNode{}, "").empty());
  EXPECT_TRUE(adapter.run_query_matches(query, TSNode{}, "").empty());
  EXPECT_EQ(log.count("[WARNING] korvane: Query run error (first occurrence): "), 1u);
  EXPECT_EQ(log.count("[DEBUG] korvane: Query run error: "), 1u);
  EXPECT_TRUE(adapter.run_query(nullptr, TSNode{}, "").empty());  // an absent query is not an error
  EXPECT_EQ(log.count("Query run error"), 2u);
}

// ---------------------------------------------------------------------------------------------------------------
// Trees and node helpers

TEST(ParseAdapter, OwnedSourceTravelsWithTheTree) {
  const TreeSitterAdapter& adapter = shared_adapter();
  // The argument is a temporary, so the tree has to keep the text itself. Moving the tree may also
  // move a short string's bytes, and text() must still read the right ones afterwards.
  std::optional<SyntaxTree> tree = adapter.parse_owned(std::string("x = 1\n"), "python");
  ASSERT_TRUE(tree);
  SyntaxTree moved = std::move(*tree);
  EXPECT_EQ(moved.text(moved.root()), "x = 1\n");
}

TEST(ParseNodes, WalkTreeIsPreOrderAndLimited) {
  const TreeSitterAdapter& adapter = shared_adapter();
  std::optional<SyntaxTree> tree = adapter.parse("x = f(1)\ny = 2\n", "python");
  ASSERT_TRUE(tree);
  std::vector<std::string> types;
  for (TSNode node : walk_tree(tree->root())) types.emplace_back(ts_node_type(node));
  // Tokens such as "=" and "(" are listed too, since the walk includes anonymous nodes. A parent
  // comes before its children, and these in source order.
  const std::vector<std::string> expected = {"module", "expression_statement", "assignment",    "identifier", "=",
                                             "call",   "identifier",           "argument_list", "(",          "integer",
                                             ")",      "expression_statement", "assignment",    "identifier", "=",
                                             "integer"};
  EXPECT_EQ(types, expected);

  std::vector<TSNode> limited = walk_tree(tree->root(), 4);
  // The limit counts visited nodes, not depth: the first four are module, expression_statement,
  // assignment and identifier.
  ASSERT_EQ(limited.size(), 4u);
  EXPECT_STREQ(ts_node_type(limited[3]), "identifier");
  EXPECT_TRUE(walk_tree(tree->root(), 0).empty());
  EXPECT_TRUE(walk_tree(TSNode{}).empty());

  // A subtree walk stays inside the subtree.
  TSNode second = ts_node_named_child(tree->root(), 1);
  // The second statement has five nodes: the statement, the assignment, the name, "=" and the
  // number.
  EXPECT_EQ(walk_tree(second).size(), 5u);
}

TEST(ParseNodes, Helpers) {
  const TreeSitterAdapter& adapter = shared_adapter();
  std::string source = "const o = { 'k': 1, a };\nclass A extends B { m() {} }\n";
  std::optional<SyntaxTree> tree = adapter.parse(source, "javascript");
  ASSERT_TRUE(tree);
  std::string_view src = tree->source();
  TSNode root = tree->root();
  TSNode declaration = ts_node_named_child(root, 0);
  TSNode declarator = first_child_of_type(declaration, "variable_declarator");
  ASSERT_FALSE(ts_node_is_null(declarator));
  EXPECT_TRUE(ts_node_is_null(first_child_of_type(declaration, "class_declaration")));
  EXPECT_FALSE(ts_node_is_null(first_child_of_type(declaration, ";")));  // anonymous children count too

  // The last argument is the length of the field name in bytes and has to agree with the string, 5
  // for "value".
  TSNode object = ts_node_child_by_field_name(declarator, "value", 5);
  TSNode pair = first_child_of_type(object, "pair");
  TSNode key = ts_node_child_by_field_name(pair, "key", 3);
  EXPECT_EQ(string_literal_value(key, src), "k");
  EXPECT_EQ(identifier_text(key, src), std::nullopt);  // a string is no identifier
  EXPECT_EQ(identifier_text(first_child_of_type(object, "shorthand_property_identifier"), src), "a");
  EXPECT_EQ(identifier_text(ts_node_child_by_field_name(declarator, "name", 4), src), "o");
  EXPECT_EQ(identifier_text(TSNode{}, src), std::nullopt);

  TSNode klass = ts_node_named_child(root, 1);
  // Gives A, not B or m: those lie deeper, inside the heritage clause and the class body. The
  // shorthand "a" of the object below does not count as an identifier for this helper.
  EXPECT_EQ(last_identifier(klass, src), "A");
  EXPECT_EQ(last_identifier(object, src), std::nullopt);

  // A node counts as lying within itself, but a parent does not lie within its child.
  EXPECT_TRUE(within(key, pair));
  EXPECT_TRUE(within(pair, pair));
  EXPECT_FALSE(within(pair, key));
  EXPECT_FALSE(within(klass, declaration));
  EXPECT_EQ(node_text(TSNode{}, src), "");
  EXPECT_EQ(node_text(root, "short"), "");  // a range outside the given source reads as empty

  // The template string wraps two further kinds of quotes around x, and every layer is stripped.
  // The empty literal gives an empty value rather than being skipped.
  std::optional<SyntaxTree> strings = adapter.parse("a = `'\"x\"'`; b = '';", "javascript");
  ASSERT_TRUE(strings);
  std::vector<std::string> values;
  visit_tree(strings->root(), DEFAULT_WALK_LIMIT, [&](TSNode node) {
    std::string_view type = ts_node_type(node);
    if (type == "template_string" || type == "string") {
      values.emplace_back(string_literal_value(node, strings->source()));
    }
  });
  EXPECT_EQ(values, (std::vector<std::string>{"x", ""}));
}

}  // namespace
}  // namespace korvane
