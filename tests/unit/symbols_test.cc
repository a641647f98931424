/*
 * Checks what is extracted from parsed source text, language by language: the kind, name,
 * position, visibility, docstring, signature and id of symbols. A test hands its source to
 * extract(), which parses it with a shared adapter and passes the tree to extract_symbols. The
 * result is flattened by summary() for an exact, ordered comparison, or searched with find() when
 * single fields matter. Lines count from 1 and columns from 0, so a space or newline added to a
 * source literal shifts the expected strings. The summaries are compared as whole lists, so an
 * additional symbol fails a test just as a lost one does.
 */
#include "parse/symbols.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parse/adapter.h"

namespace korvane {
namespace {

// Built on the first call and kept until the process ends. The tests share this instance, so none
// may count on a fresh adapter.
const TreeSitterAdapter& adapter() {
  static TreeSitterAdapter instance;
  return instance;
}

// Takes the source by value and moves it into parse_owned, so callers can pass literals. The tree
// is local to this call while the symbols are used after it, so a Symbol must not refer into the
// tree.
std::vector<Symbol> extract(std::string_view lang, std::string source, std::string_view file = "src/f") {
  auto tree = adapter().parse_owned(std::move(source), lang);
  if (!tree) {
    // ASSERT_ macros need a function that returns void, so the failure is recorded here and the
    // caller goes on with an empty list.
    ADD_FAILURE() << "no tree for " << lang;
    return {};
  }
  return extract_symbols(adapter(), *tree, lang, file);
}

// "kind name line-end_line:col visibility", one per symbol, in result order.
std::vector<std::string> summary(const std::vector<Symbol>& symbols) {
  std::vector<std::string> out;
  for (const Symbol& s : symbols) {
    out.push_back(fmt::format("{} {} {}-{}:{} {}", s.kind, s.name, s.line, s.end_line, s.col, s.visibility));
  }
  return out;
}

// Returns the first match in result order, or null. The pointer refers into the vector, so the
// vector must outlive it and stay unchanged while the pointer is in use.
const Symbol* find(const std::vector<Symbol>& symbols, std::string_view name) {
  for (const Symbol& s : symbols) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

using Lines = std::vector<std::string>;

TEST(Symbols, PythonKindsVisibilityAndExtent) {
  auto symbols = extract("python",
                         "class A:\n"                  // 1
                         "    def __init__(self):\n"   // 2
                         "        pass\n"              // 3
                         "    @property\n"             // 4
                         "    def run(self):\n"        // 5
                         "        def inner():\n"      // 6
                         "            pass\n"          // 7
                         "        sq = lambda x: x\n"  // 8
                         "    def _step(self):\n"      // 9
                         "        pass\n"              // 10
                         "@decorator\n"                // 11
                         "def top():\n"                // 12
                         "    pass\n"                  // 13
                         "square = lambda x: x * x\n"  // 14
                         "class _Hidden:\n"            // 15
                         "    x = lambda: 0\n");       // 16
  // The enclosing scope decides the kind: inner sits in a method and is a plain function, while a
  // lambda assigned in a class body stays a lambda. One leading underscore makes a name private,
  // but __init__ counts as public. Symbols come in source order, with a container ahead of its
  // contents.
  EXPECT_EQ(summary(symbols), (Lines{
                                  "class A 1-10:6 public",
                                  "method __init__ 2-3:8 public",
                                  "method run 5-8:8 public",  // decorated: starts at the name, not the decorator
                                  "function inner 6-7:12 public",
                                  "lambda sq 8-8:8 public",
                                  "method _step 9-10:8 private",
                                  "function top 12-13:4 public",
                                  "lambda square 14-14:0 public",
                                  "class _Hidden 15-16:6 private",
                                  "lambda x 16-16:4 public",
                              }));
  // An id is the file, the name and the start line joined by "::", so two symbols with one name on
  // one line would share an id.
  EXPECT_EQ(symbols[0].id, "src/f::A::1");
  EXPECT_EQ(symbols[0].file, "src/f");
}

TEST(Symbols, PythonDocstringsAndSignatures) {
  auto symbols = extract("python",
                         "async def fetch(url: str, n=1) -> dict[str, int]:\n"
                         "    # leading comment\n"
                         "    '''  Fetch it.\n"
                         "    '''\n"
                         "def spread(a,\n"
                         "           b):\n"
                         "    x = 1\n"
                         "    \"late string\"\n"
                         "class K(Base):\n"
                         "    \"\"\"Doc of K.\"\"\"\n"
                         "f = lambda: 'not a docstring'\n");
  const Symbol* fetch = find(symbols, "fetch");
  ASSERT_TRUE(fetch);
  // The signature runs from async to the return type and leaves out the closing colon.
  EXPECT_EQ(fetch->signature, "async def fetch(url: str, n=1) -> dict[str, int]");
  // The comment ahead of the string does not stop it from being the docstring, and blanks and
  // newlines around the text are trimmed.
  EXPECT_EQ(fetch->docstring, "Fetch it.");
  const Symbol* spread = find(symbols, "spread");
  ASSERT_TRUE(spread);
  EXPECT_EQ(spread->signature, "");  // parameter list over two lines
  // The string is the second statement, after x = 1, and still counts as the docstring.
  EXPECT_EQ(spread->docstring, "late string");
  EXPECT_EQ(find(symbols, "K")->docstring, "Doc of K.");
  // A class has no signature, even with a base list.
  EXPECT_EQ(find(symbols, "K")->signature, "");
  // The string is the value the lambda returns, so it must not be taken for documentation.
  EXPECT_EQ(find(symbols, "f")->docstring, "");
}

TEST(Symbols, JavaScriptAndTypeScriptQuerySymbols) {
  const char* source =
      "/** Loads things. */\n"       // 1
      "function load(a, b) {\n"      // 2
      "}\n"                          // 3
      "// helper\n"                  // 4
      "const f = function () {};\n"  // 5
      "const g = async (x) => x;\n"  // 6
      "class C {\n"                  // 7
      "  // runs\n"                  // 8
      "  run() {}\n"                 // 9
      "}\n";                         // 10
  auto js = extract("javascript", source);
  // A variable that holds a function or an arrow is reported as a function under the variable's
  // name and column, unlike Python, where the kind is lambda.
  EXPECT_EQ(summary(js), (Lines{
                             "function load 2-3:9 public",
                             "function f 5-5:6 public",
                             "function g 6-6:6 public",
                             "class C 7-10:6 public",
                             "method run 9-9:2 public",
                         }));
  EXPECT_EQ(find(js, "load")->signature, "function load");  // the pattern stops before the parameters
  // The comment markers and the blanks inside them are removed.
  EXPECT_EQ(find(js, "load")->docstring, "Loads things.");
  EXPECT_EQ(find(js, "f")->docstring, "");  // `const` stands between the comment and the declarator
  EXPECT_EQ(find(js, "g")->signature, "");  // a declarator's text does not start with const
  // A line comment inside the class body belongs to the method it stands directly above.
  EXPECT_EQ(find(js, "run")->docstring, "runs");

  // TypeScript has no pattern for function expressions, and the variable owns the function.
  auto ts = extract("typescript", source);
  EXPECT_EQ(find(ts, "f"), nullptr);
  EXPECT_TRUE(find(ts, "load"));
  EXPECT_TRUE(find(ts, "C"));
}

TEST(Symbols, TsxGetsTypeScriptDocstringAndSignature) {
  auto symbols = extract("tsx",
                         "// Renders the app.\n"
                         "function App(): JSX.Element {\n"
                         "  return <div/>;\n"
                         "}\n");
  // Asserted rather than expected, because indexing an empty list below would be undefined
  // behaviour.
  ASSERT_EQ(symbols.size(), 1u);
  EXPECT_EQ(symbols[0].docstring, "Renders the app.");
  // As in JavaScript, the text ends before the parameters, so the return type is left out too.
  EXPECT_EQ(symbols[0].signature, "function App");
}

TEST(Symbols, LaterClassReplacesFunctionWithSameId) {
  auto symbols = extract("javascript", "function A() {} class A {}\n");
  EXPECT_EQ(summary(symbols), (Lines{"class A 1-1:22 public"}));
}

TEST(Symbols, JavaScriptFunctionExpressionPasses) {
  struct Case {
    const char* source;
    // An empty list means that the function is left out on purpose.
    Lines expected;
  };
  // Names made up for unnamed functions stand in angle brackets and carry the start line, as in
  // <items.forEach_callback@1>. A default export is reported twice, under two names and so two
  // ids. A callback on one line gives nothing, while the same call spread over two lines gives a
  // symbol. With a long receiver, map keeps its short name but other falls back to anonymous.
  // Functions under a plain or quoted object key are public methods placed at the key; computed
  // and numeric keys give nothing.
  const Case cases[] = {
      {"export default () => {\n};\n",
       {"anonymous_function <anonymous@1> 1-2:15 private",
        "anonymous_function <default_export_arrow_function@1> 1-2:15 private"}},
      {"export default x => x + 1;\n",
       {"anonymous_function <anonymous@1> 1-1:15 private",
        "anonymous_function <default_export_arrow_function@1> 1-1:15 private"}},
      {"export default function () {\n}\n",
       {"anonymous_function <anonymous@1> 1-2:15 private",
        "anonymous_function <default_export_function@1> 1-2:15 private"}},
      {"module.exports = function () {\n};\n", {"anonymous_function <anonymous@1> 1-2:17 private"}},
      {"exports.load = function load() {\n};\n", {"anonymous_function load 1-2:15 private"}},
      {"items.forEach((item) => {\n});\n", {"anonymous_function <items.forEach_callback@1> 1-2:14 private"}},
      {"items.forEach(item => {\n});\n", {"anonymous_function <items.forEach_callback@1> 1-2:14 private"}},
      {"items.forEach((item) => { use(item); });\n", {}},
      {"const handler = useCallback(() => {\n}, []);\n", {}},
      {"const el = <button onClick={() => {\n}}>x</button>;\n",
       {"anonymous_function <onClick_handler@1> 1-2:28 private"}},
      {"aVeryLongReceiverName.withAnotherLongMember.map((x) => {\n});\n",
       {"anonymous_function <map_callback@1> 1-2:48 private"}},
      {"aVeryLongReceiverName.withAnotherLongMember.other((x) => {\n});\n",
       {"anonymous_function <anonymous@1> 1-2:50 private"}},
      {"setTimeout(function named() {\n});\n", {}},
      {"new Promise((resolve) => {\n});\n", {"anonymous_function <anonymous@1> 1-2:12 private"}},
      {"register({\n  save: () => {\n  },\n});\n", {"method save 2-3:2 public"}},
      {"const o = {\n"
       "  save: function () {},\n"
       "  'quoted-key': () => {},\n"
       "  [computed]: () => {},\n"
       "  42: () => {},\n"
       "};\n",
       {"method save 2-2:2 public", "method quoted-key 3-3:2 public"}},
  };
  for (const Case& c : cases) {
    // The rows share this one assertion, so the source is printed to tell which of them failed.
    EXPECT_EQ(summary(extract("javascript", c.source)), c.expected) << c.source;
  }
}

TEST(Symbols, PassSignaturesAndIds) {
  auto symbols = extract("javascript",
                         "module.exports = {\n"
                         "  start: async function start(a) {\n"
                         "  },\n"
                         "};\n",
                         "lib/m.js");
  // The assignment is the function's third ancestor, so the exported pass names it first and the object-literal
  // method with the same id (same name, same line) is dropped.
  EXPECT_EQ(summary(symbols), (Lines{"anonymous_function start 2-3:9 private"}));
  // The text starts at async, behind the key, and stops before the parameter list.
  EXPECT_EQ(symbols[0].signature, "async function start");
  EXPECT_EQ(symbols[0].id, "lib/m.js::start::2");
}

TEST(Symbols, OtherLanguageKinds) {
  struct Case {
    const char* lang;
    const char* source;
    Lines expected;
  };
  const Case cases[] = {
      {"go",
       "// Run does it.\nfunc (s *S) Run(x int) (int, error) {\n}\ntype S struct{}\ntype I interface{}\n",
       {"method Run 2-3:12 public", "struct S 4-4:5 public", "interface I 5-5:5 public"}},
      {"rust",
       "/// Point.\nstruct Point;\nimpl Display for Point {}\nimpl<T> Stack<T> {}\ntrait T { fn m(&self); }\n"
       "mod inner {}\n",
       {"struct Point 2-2:7 public", "impl Point 3-3:17 public", "trait T 5-5:6 public", "trait_method m 5-5:13 public",
        "module inner 6-6:4 public"}},
      {"cpp", "class Foo {};\nvoid Foo::bar() {}\n", {"class Foo 1-1:6 public", "function Foo::bar 2-2:5 public"}},
      {"c",
       "struct s { int a; };\nint main(void) { return 0; }\n",
       {"struct s 1-1:7 public", "function main 2-2:4 public"}},
      {"java",
       "class A {\n  A() {}\n  void run() {}\n}\n",
       {"class A 1-4:6 public", "method A 2-2:2 public", "method run 3-3:7 public"}},
      {"ruby",
       "module M\n  class K\n    def go; end\n  end\nend\n",
       {"module M 1-5:7 public", "class K 2-4:8 public", "method go 3-3:8 public"}},
  };
  for (const Case& c : cases) {
    // Rows for a language that has no parser are passed over, because extract() records a failure
    // when it gets no tree.
    if (!adapter().has_parser(c.lang)) continue;
    EXPECT_EQ(summary(extract(c.lang, c.source)), c.expected) << c.lang;
  }
}

TEST(Symbols, GoAndRustSignaturesAndDocstrings) {
  auto go = extract("go", "// Run does it.\nfunc (s *S) Run(x int) (int, error) {\n}\n");
  ASSERT_EQ(go.size(), 1u);
  EXPECT_EQ(go[0].docstring, "Run does it.");
  // Go signatures keep the receiver, the parameters and the results and end before the brace,
  // where the JavaScript ones stop at the name.
  EXPECT_EQ(go[0].signature, "func (s *S) Run(x int) (int, error)");

  auto rust = extract("rust",
                      "/// Adds.\npub fn add<T>(a: T) -> T {\n}\n"
                      "#[test]\nfn t() {}\n");
  ASSERT_EQ(rust.size(), 2u);
  EXPECT_EQ(rust[0].docstring, "Adds.");
  // Visibility and type parameters belong to the signature; the brace and the blank before it do
  // not.
  EXPECT_EQ(rust[0].signature, "pub fn add<T>(a: T) -> T");
  EXPECT_EQ(rust[1].docstring, "");  // an attribute stands between
}

TEST(Symbols, HtmlElements) {
  auto symbols = extract("html", "<ul><li>a</li><li>b</li><br/>\n<li>c</li></ul>\n", "page.html");
  EXPECT_EQ(summary(symbols), (Lines{
                                  "element <ul> 1-2:0 public",
                                  "element <li> 1-1:4 public",
                                  "element <li>#2 1-1:14 public",
                                  "element <li> 2-2:0 public",
                              }));
  EXPECT_EQ(symbols[2].id, "page.html::<li>#2::1");
  // For elements the signature carries the number too, whereas the CSS and JSON tests expect it
  // without one.
  EXPECT_EQ(symbols[2].signature, "<li>#2");
}

TEST(Symbols, CssSelectors) {
  auto symbols = extract("css", ".btn, #main, a:hover, a {}\ndiv.active { & .x {} }\n");
  // The pseudo-class is dropped, so a:hover is named a and the plain a after it becomes a#2. A
  // compound selector gives two symbols at one position, first div and then div.active.
  EXPECT_EQ(summary(symbols), (Lines{
                                  "class_selector .btn 1-1:0 public",
                                  "id_selector #main 1-1:6 public",
                                  "selector a 1-1:13 public",
                                  "selector a#2 1-1:22 public",
                                  "selector div 2-2:0 public",
                                  "selector div.active 2-2:0 public",
                                  "selector & 2-2:13 public",
                                  "class_selector .x 2-2:15 public",
                              }));
  EXPECT_EQ(symbols[3].signature, "a");
}

TEST(Symbols, JsonKeys) {
  auto symbols = extract("json", "{\"name\": 1, \"b\": {\"name\": 2},\n \"name\": 3, \"\": 4}\n");
  EXPECT_EQ(summary(symbols), (Lines{
                                  "json_key name 1-1:1 public",
                                  "json_key b 1-1:12 public",
                                  "json_key name#2 1-1:18 public",
                                  "json_key name 2-2:1 public",
                              }));
  EXPECT_EQ(symbols[2].signature, "\"name\"");

  // A key that is literally "a#2" meets the numbered repeat of "a": one id, the later symbol keeps it.
  EXPECT_EQ(summary(extract("json", "{\"a\": 1, \"a\": 2, \"a#2\": 3}")),
            (Lines{"json_key a 1-1:1 public", "json_key a#2 1-1:17 public"}));
}

TEST(Symbols, UnknownLanguagesAndBrokenInputGiveNoCrash) {
  // The result is ignored; what counts is that the call returns and that a tree exists, since
  // extract() reports a lost one.
  extract("python", "def (:\n  class\n");
  for (const char* lang : {"javascript", "typescript", "tsx", "css", "html", "json", "rust", "go"}) {
    // Mixes unmatched brackets, a string that is never closed and two bytes that cannot occur in
    // UTF-8.
    extract(lang, "}{ ) <div = => function ( \"\n\xff\xfe");
  }
  // Parsed without extract(), which would use one language name for both steps. Here the tree is a
  // valid Python one and only the name given to the extraction is unknown.
  auto tree = adapter().parse("x = 1\n", "python");
  ASSERT_TRUE(tree);
  EXPECT_TRUE(extract_symbols(adapter(), *tree, "klingon", "f").empty());
}

}  // namespace
}  // namespace korvane
