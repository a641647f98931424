/*
 * Checks how return types and parameter lists are read from a parsed source into symbols that
 * already exist. Each test builds its symbols by hand with a kind and a line, then passes them
 * with a source to one helper, which parses the text and lets the extractor fill the symbols in
 * place. The tests compare both the filled fields and the returned count, which counts fields
 * rather than symbols. The cases also cover truncated sources, languages that yield nothing, and
 * nesting beyond the depth the extractor walks.
 */
#include "parse/type_annotations.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "parse/adapter.h"

namespace korvane {
namespace {

// The instance is built on the first call and then reused, so the many parses in these tests share
// one adapter.
const TreeSitterAdapter& adapter() {
  static TreeSitterAdapter instance;
  return instance;
}

// Leaves return_type and params untouched, so an empty value after a run means the extractor did
// not fill that field.
Symbol make_symbol(std::string name, std::string kind, int line) {
  Symbol s;
  s.name = std::move(name);
  s.kind = std::move(kind);
  s.line = line;
  return s;
}

// Runs the extractor over `source` and returns the count; `symbols` is updated in place.
int run(std::string_view lang, const std::string& source, std::vector<Symbol>& symbols) {
  std::optional<SyntaxTree> tree = adapter().parse(source, lang);
  // A fatal ASSERT cannot be used in a function that returns a value, so a failed parse is
  // recorded here and -1 is returned below. No caller accepts -1 as a count, so its own check
  // fails too.
  EXPECT_TRUE(tree) << lang;
  return tree ? extract_types_for_file(*tree, lang, symbols) : -1;
}

struct TypeCase {
  const char* label;
  const char* lang;
  const char* source;
  const char* kind;
  int line;
  // Source text, not a resolved type: a C++ trailing return still gives "auto", and a Go result
  // list loses its parentheses. An empty string means the field must stay unfilled.
  const char* return_type;
  // The text between the parentheses, defaults included. Python's self and Rust's &self are part
  // of it, but a Go receiver is not, since it stands in its own list before the name.
  const char* params;
};

TEST(TypeAnnotations, ReturnTypesAndParametersPerLanguage) {
  const TypeCase cases[] = {
      {"python annotated", "python", "def load(path: str, *, strict: bool = False) -> dict[str, Any]:\n    pass\n",
       "function", 1, "dict[str, Any]", "path: str, *, strict: bool = False"},
      {"python method keeps self, unannotated has no return type", "python",
       "class A:\n    def run(self, x, *args, **kw):\n        pass\n", "method", 2, "", "self, x, *args, **kw"},
      {"typescript function", "typescript", "function sum(a: number, b: number): number { return a + b; }\n",
       "function", 1, "number", "a: number, b: number"},
      {"typescript arrow bound to a name", "typescript", "const f = async (id: string): Promise<User> => load(id);\n",
       "function", 1, "Promise<User>", "id: string"},
      {"typescript method", "typescript",
       "class S {\n  get(id: string, opts?: Opts): User | null { return null; }\n}\n", "method", 2, "User | null",
       "id: string, opts?: Opts"},
      {"typescript function expression", "typescript", "const g = function (n: number): string { return ''; };\n",
       "function", 1, "string", "n: number"},
      {"tsx component", "tsx", "function App(props: Props): JSX.Element { return <div />; }\n", "function", 1,
       "JSX.Element", "props: Props"},
      {"go method with result list", "go",
       "package s\nfunc (s *Store) Get(id string) (*Row, error) { return nil, nil }\n", "method", 2, "*Row, error",
       "id string"},
      {"go qualified result type is not read", "go", "package s\nfunc (s *Store) One(id string) db.Row { return x }\n",
       "method", 2, "", "id string"},
      {"go function", "go", "package s\nfunc Sum(a, b int) map[string]int { return nil }\n", "function", 2,
       "map[string]int", "a, b int"},
      {"rust function", "rust", "pub fn parse(input: &str) -> Result<Ast, Error> { todo!() }\n", "function", 1,
       "Result<Ast, Error>", "input: &str"},
      {"rust method", "rust", "impl P {\n    fn len(&self, k: u8) -> usize { 0 }\n}\n", "function", 2, "usize",
       "&self, k: u8"},
      {"java method", "java", "class A {\n  public List<String> names(int n, String s) { return null; }\n}\n", "method",
       2, "List<String>", "int n, String s"},
      {"java constructor has no return type", "java", "class A {\n  A(int x) {}\n}\n", "method", 2, "", "int x"},
      {"java annotation on the line above: no types", "java",
       "class A {\n  @Override\n  public String toString() { return \"\"; }\n}\n", "method", 3, "", ""},
      {"kotlin extension function: receiver is not the return type", "kotlin",
       "fun String.shout(times: Int): String? = this\n", "function", 1, "String?", "times: Int"},
      {"kotlin without return type", "kotlin", "fun log(msg: String, level: Level) {}\n", "function", 1, "",
       "msg: String, level: Level"},
      {"swift: attributes and default values stay with their parameter", "swift",
       "func greet(_ name: String, times: Int = 2, @escaping cb: () -> Void) throws -> String? {\n}\n", "function", 1,
       "String?", "_ name: String, times: Int = 2, @escaping cb: () -> Void"},
      {"swift without return type", "swift", "func tick(n: Int) {}\n", "function", 1, "", "n: Int"},
      {"c_sharp keyword type", "c_sharp", "class A {\n  public int Get(int a, string b = \"x\") { return 1; }\n}\n",
       "method", 2, "int", "int a, string b = \"x\""},
      {"c_sharp generic type", "c_sharp", "class A {\n  public List<User> All() { return null; }\n}\n", "method", 2,
       "List<User>", ""},
      {"c_sharp constructor", "c_sharp", "class A {\n  public A(int x) {}\n}\n", "method", 2, "", "int x"},
      {"cpp qualified return type", "cpp", "std::string name(int a, char* b) { return \"\"; }\n", "function", 1,
       "std::string", "int a, char* b"},
      {"cpp auto with trailing return", "cpp", "auto tr(int a) -> int { return a; }\n", "function", 1, "auto", "int a"},
      {"cpp out-of-class method", "cpp", "unsigned long A::m(int q) const { return q; }\n", "function", 1,
       "unsigned long", "int q"},
  };
  for (const TypeCase& c : cases) {
    // Every symbol is called "s" whatever the source defines, so a match has to come from the line
    // and kind, not from the name.
    std::vector<Symbol> symbols = {make_symbol("s", c.kind, c.line)};
    int filled = run(c.lang, c.source, symbols);
    EXPECT_EQ(symbols[0].return_type, c.return_type) << c.label;
    EXPECT_EQ(symbols[0].params, c.params) << c.label;
    // One for each non-empty expectation: the annotated Python case gives 1 + 1 = 2, the Java
    // constructor 0 + 1 = 1, and the Java annotation case 0.
    EXPECT_EQ(filled, (*c.return_type ? 1 : 0) + (*c.params ? 1 : 0)) << c.label;

    // Cut short, the same source parses into error nodes and missing children; reading it must stay safe.
    std::string source(c.source);
    // A 30-byte source would be cut to 10, 15 and 27 bytes. A new case needs at least 3 bytes,
    // because size() - 3 is unsigned and would wrap, making substr return the whole text.
    for (size_t cut : {source.size() / 3, source.size() / 2, source.size() - 3}) {
      std::vector<Symbol> partial = {make_symbol("s", c.kind, c.line)};
      int count = run(c.lang, source.substr(0, cut), partial);
      // What survives a cut depends on the parser's error recovery, so only the range is checked:
      // one symbol has two fields to fill, and -1 would mean that no tree came back.
      EXPECT_TRUE(count >= 0 && count <= 2) << c.label;
    }
  }
}

TEST(TypeAnnotations, WhichSymbolsAreFilled) {
  const std::string source = "def first(a: int) -> int:\n    pass\n\ndef second(b):\n    pass\n";
  std::vector<Symbol> symbols = {
      make_symbol("C", "class", 1),          // not a function kind: never filled
      make_symbol("first", "function", 1),   // replaced by the later symbol on its line
      make_symbol("later", "method", 1),     // the candidate of line 1
      make_symbol("second", "function", 4),  // already typed: left unchanged
      make_symbol("ghost", "function", 9),   // no function node on its line
  };
  symbols[3].return_type = "preset";
  EXPECT_EQ(run("python", source, symbols), 2);
  EXPECT_EQ(symbols[0].params, "");
  EXPECT_EQ(symbols[1].params, "");
  EXPECT_EQ(symbols[2].return_type, "int");
  EXPECT_EQ(symbols[2].params, "a: int");
  EXPECT_EQ(symbols[3].return_type, "preset");
  EXPECT_EQ(symbols[3].params, "");
  EXPECT_EQ(symbols[4].params, "");
}

TEST(TypeAnnotations, LanguagesWithoutTypesAndEmptyInputs) {
  std::vector<Symbol> symbols = {make_symbol("f", "function", 1)};
  EXPECT_EQ(run("javascript", "function f(a, b) { return a; }\n", symbols), 0);
  EXPECT_EQ(symbols[0].params, "");
  // The same symbol can be used again because the JavaScript run left it empty. C gives 0 even
  // though its source spells out a return type and a parameter type.
  EXPECT_EQ(run("c", "int f(int a) { return a; }\n", symbols), 0);
  EXPECT_EQ(symbols[0].params, "");

  std::vector<Symbol> none;
  // The source does hold a function with a parameter, but the extractor only fills symbols it is
  // given and adds none, so the count is 0.
  EXPECT_EQ(run("python", "def f(a):\n    pass\n", none), 0);
}

// Each nested Python def sits two levels below the previous one (the def, then its block), so the 15th def is at
// depth 29 and still read, while the 16th, at depth 31, is beyond the walk.
TEST(TypeAnnotations, DeeplyNestedFunctionsAreNotVisited) {
  std::string source;
  std::vector<Symbol> symbols;
  for (int i = 0; i < 16; ++i) {
    // Def number i is indented by 4 * i spaces and stands on line i + 1, matching its symbol. The
    // parameter names differ, so a list read from the wrong level would show up.
    source += std::string(4 * i, ' ') + "def f" + std::to_string(i) + "(p" + std::to_string(i) + "):\n";
    symbols.push_back(make_symbol("f" + std::to_string(i), "function", i + 1));
  }
  // Gives the innermost def, indented by 60 spaces, a body at 64; without it the source would end
  // in a syntax error.
  source += std::string(4 * 16, ' ') + "pass\n";
  // No def has a return annotation, so each one that is reached adds just its parameter list: f0
  // to f14 make 15.
  EXPECT_EQ(run("python", source, symbols), 15);
  EXPECT_EQ(symbols[14].params, "p14");
  EXPECT_EQ(symbols[15].params, "");
}

}  // namespace
}  // namespace korvane
