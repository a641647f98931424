/*
 * Renders call chains and file details as Markdown and checks them together with the helpers that
 * group name matches and pick a symbol limit. Each test adds symbols to a Fixture, links them with
 * `call`, then renders from the same engine. Short reports are compared whole, while long ones are
 * checked by counting lines or looking for fragments. The limit helper runs before the file
 * report, which takes its result as an argument.
 */
#include "report/symbol_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine.h"
#include "support/graph_builder.h"
#include "support/temp_project.h"

namespace korvane {
namespace {

using testing_support::TempProject;

// An engine over a hand-made graph (nothing is parsed), so every line of a report is known in advance.
struct Fixture {
  TempProject project;
  KorvaneEngine engine{project.root()};

  // Returns the graph's own symbol by reference. Tests hold such references across later `add`
  // calls, so adding a symbol must not move the ones already stored.
  const Symbol& add(const std::string& file, const std::string& name, int line, const std::string& kind = "function",
                    double pagerank = 0.0, const std::string& signature = "") {
    Symbol s = testing_support::make_symbol(file, name, line, kind);
    s.pagerank = pagerank;
    s.signature = signature;
    return testing_support::list_symbol(engine.graph, std::move(s));
  }
  void call(const Symbol& source, const Symbol& target, const std::string& kind = "call") {
    engine.graph.add_edge(source.id, target.id, 0.5, kind);
  }
};

// Walks the text line by line. A last line without a newline still counts, because `end` falls
// back to the text size: in "- `f0`\n- `f1`" the lines start at 0 and 7, and the next start, 14,
// lies past the size of 13 and ends the loop.
size_t count_lines_starting(const std::string& text, const std::string& prefix) {
  size_t n = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, prefix.size(), prefix) == 0) ++n;
    at = end + 1;
  }
  return n;
}

TEST(SymbolMatchGroups, ExactNameAmongSubstringMatches) {
  Fixture f;
  f.add("a.ts", "parseArgs", 1);
  f.add("a.ts", "parse", 5);
  f.add("b.py", "_parse", 2);
  f.add("b.py", "Parse", 9);
  SymbolMatchGroups groups = group_symbol_matches(f.engine.analyzer().query_symbol("parse"), "parse");
  // An ASSERT rather than an EXPECT, since the next line indexes the first element.
  ASSERT_EQ(groups.exact.size(), 1u);
  EXPECT_EQ(groups.exact[0]->line, 5);
  std::vector<std::string> others;
  for (const Symbol* s : groups.other) others.push_back(s->name);
  // `Parse` differs only in case and still belongs here, not among the exact matches. The expected
  // order is the order of adding.
  EXPECT_EQ(others, (std::vector<std::string>{"parseArgs", "_parse", "Parse"}));
}

TEST(CallChainReport, SelectedLayoutWithCallersCallees) {
  Fixture f;
  // The report shows the rank times 1000 with one decimal, so 0.0123 becomes PR=12.3.
  const Symbol& save = f.add("store.py", "save", 10, "method", 0.0123, "def save(self)");
  const Symbol& handler = f.add("api.py", "handle", 3);
  const Symbol& write = f.add("db.py", "write", 7);
  f.call(handler, save);
  f.call(save, write);
  EXPECT_EQ(render_selected_call_chain(f.engine, save, 3),
            "## Call Chain — `save`\n\n"
            "- **Type**: method\n"
            "- **Location**: `store.py:10`\n"
            "- **Importance**: PR=12.3\n"
            "- **Signature**: `def save(self)`\n"
            "\n"
            "### Called by（1）\n\n"
            "- `handle` (function) — `api.py:3`\n"
            "\n### Calls（1）\n\n"
            "- `write` (function) — `db.py:7`");
}

TEST(CallChainReport, EntryPointLeafAndEngineLayout) {
  Fixture f;
  // With no edges at all, both sections fall back to a count of 0 and a placeholder line. It is
  // also the only symbol, so the partial name `lon` further down finds it without ambiguity.
  const Symbol& lone = f.add("a.py", "lone", 1);
  std::string selected = render_selected_call_chain(f.engine, lone, 3);
  EXPECT_NE(selected.find("### Called by（0）\n\n- (None — entry point)"), std::string::npos);
  EXPECT_NE(selected.find("### Calls（0）\n\n- (None — leaf function)"), std::string::npos);
  // The engine's layout: ASCII parentheses and an empty line where the signature would be.
  EXPECT_EQ(render_call_chain_report(f.engine, "lon"),
            "## Call Chain — `lone`\n\n- **Type**: function\n- **Location**: `a.py:1`\n- **Importance**: PR=0.0\n"
            "\n\n### Called by (0)\n\n- (None — entry point)\n\n### Calls (0)\n\n- (None — leaf function)");
  EXPECT_EQ(render_call_chain_report(f.engine, "missing"), "> Symbol `missing` not found");
}

TEST(CallChainReport, TwentyFiveCallersShowTwentyAndTheRestCounted) {
  Fixture f;
  const Symbol& target = f.add("t.py", "target", 1);
  for (int i = 0; i < 25; ++i) f.call(f.add("c.py", "caller" + std::to_string(i), 10 + i), target);
  std::string text = render_selected_call_chain(f.engine, target, 3);
  EXPECT_NE(text.find("### Called by（25）"), std::string::npos);
  // The prefix includes the backtick and the name, so the "... 5 more" line is not counted among
  // the 20. The heading still gives the full 25.
  EXPECT_EQ(count_lines_starting(text, "- `caller"), 20u);
  EXPECT_NE(text.find("- ... 5 more\n"), std::string::npos);
}

TEST(CallChainReport, OnlyCallEdgesCount) {
  Fixture f;
  const Symbol& target = f.add("t.py", "target", 1);
  f.call(f.add("a.py", "viaImport", 1), target, "import");
  // The kind has to be exactly `call`: a `method_call` edge adds no more to the count than an
  // `import` edge.
  f.call(f.add("b.py", "viaMethodCall", 1), target, "method_call");
  EXPECT_NE(render_selected_call_chain(f.engine, target, 3).find("### Called by（0）"), std::string::npos);
}

TEST(FileDetailLimit, AdaptsOnlyTheDefault) {
  // A given limit of 12 stays as it is up to 20 symbols, follows the symbol count from 21 on, and
  // stops at 50. Other values pass through, including 0 and negatives. Only the number is seen, so
  // a 12 passed on purpose is adapted too.
  struct Case {
    int given;
    size_t symbols;
    int expected;
  } cases[] = {{12, 5, 12},  {12, 20, 12}, {12, 21, 21}, {12, 30, 30}, {12, 50, 50},
               {12, 80, 50}, {5, 80, 5},   {0, 80, 0},   {-3, 30, -3}};
  for (const Case& c : cases) {
    EXPECT_EQ(adapt_file_detail_symbol_limit(c.given, c.symbols), c.expected) << c.given << " " << c.symbols;
  }
}

TEST(FileDetailReport, VisibleSymbolsAndHint) {
  // `limit` is the value before adaptation: 12 for 30 symbols becomes 30, so nothing is hidden and
  // no hint appears, while 12 for 80 becomes 50. A limit of 0 or below shows every symbol.
  struct Case {
    int symbols;
    int limit;
    size_t shown;
    bool hint;
  } cases[] = {{30, 12, 30, false}, {80, 12, 50, true}, {80, 5, 5, true}, {80, 0, 80, false}, {8, -1, 8, false}};
  for (const Case& c : cases) {
    Fixture f;
    for (int i = 0; i < c.symbols; ++i) f.add("big.py", "f" + std::to_string(i), i + 1);
    int limit = adapt_file_detail_symbol_limit(c.limit, static_cast<size_t>(c.symbols));
    // The final 0 turns off the character cut, which could otherwise remove symbol lines or the
    // hint.
    std::string text = render_file_detail_report(f.engine, "big.py", limit, 0);
    EXPECT_EQ(count_lines_starting(text, "- `f"), c.shown) << c.symbols << " " << c.limit;
    std::string hint = "Showing first " + std::to_string(c.shown) + " of " + std::to_string(c.symbols) +
                       " symbols; use `--max-symbols` to see more.";
    EXPECT_EQ(text.find(hint) != std::string::npos, c.hint) << c.symbols << " " << c.limit;
  }
}

TEST(FileDetailReport, EntriesInLineOrderWithCallersAndOutline) {
  Fixture f;
  // `add` takes no docstring or return type, so both are written into the stored symbol, which
  // must happen before rendering.
  Symbol& run = const_cast<Symbol&>(f.add("app/main.py", "run", 20, "function", 0.002, "def run()"));
  run.docstring = "Runs the app.";
  run.return_type = "int";
  // Added after `run` but on an earlier line, so the expected order can only come from line
  // numbers.
  const Symbol& setup = f.add("app/main.py", "setup", 4);
  f.call(f.add("cli.py", "entry", 1), run);
  // This call stays inside the file: it appears under "called by", but only the call from `cli.py`
  // counts as a cross-file reference.
  f.call(setup, run);
  // The second entry has only a line, which brings out the defaults: `?` for the name, an empty
  // kind and L0 for the end. The nested entry is printed with its parent's name in front, as
  // `A/m`.
  Json tree = Json::parse(R"j([{"name": "A", "kind_name": "class", "line": 1, "end_line": 9,
      "children": [{"name": "m", "kind_name": "method", "detail": "(x)", "line": 2, "end_line": 3}]},
      {"line": 11}])j");
  EXPECT_EQ(render_file_detail_report(f.engine, "main.py", 12, 0, tree),
            "## File Detail — `app/main.py`\n\n"
            "2  symbols\n"
            "Cross-file references: 1, exported symbols: 0\n\n"
            "- `setup` (function) — L4 PR=0.0\n\n"
            "- `run` (function) — L20 PR=2.0\n"
            "  - sig: `def run()`\n"
            "  - returns: `int`\n"
            "  - doc: Runs the app.\n"
            "  - called by: entry, setup\n\n"
            "## LSP Symbol Tree\n\n"
            "> From language server; nested structure reflects lexical scoping.\n\n"
            "- `A` (class) L1-L9\n"
            "  - `A/m` (method — (x)) L2-L3\n"
            "- `?` () L11-L0");
  EXPECT_EQ(render_file_detail_report(f.engine, "nothing.py"), "> File `nothing.py` not found or has no symbols");
}

TEST(FileDetailReport, CutToMaxChars) {
  Fixture f;
  for (int i = 0; i < 10; ++i) f.add("a.py", "function_" + std::to_string(i), i + 1);
  // The limit counts characters, not bytes: the heading with its blank line takes 25, the count
  // line with its newline 12, and "Cro" the last 3 of 40. The three-byte dash counts as one, and
  // the truncation marker comes on top of the limit.
  std::string text = render_file_detail_report(f.engine, "a.py", 12, 40);
  EXPECT_EQ(text, "## File Detail — `a.py`\n\n10  symbols\nCro\n\n[output truncated]");
}

}  // namespace
}  // namespace korvane
