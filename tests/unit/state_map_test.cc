/*
 * Checks the state map: finding enum-like definitions, listing their values with the places that
 * use them, and rendering the result as Markdown. The scanner table needs no disk; it hands a
 * definition and its split text straight to the scanner for the language. The other file-based
 * tests write a TempProject, and the search for definitions also takes a graph from GraphBuilder.
 * Files and graph are filled separately, so a symbol may name a file that does not exist, and a
 * file may hold definitions the graph lacks. Line numbers count from 1 throughout.
 */
#include "state/state_map.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "report/state_map_report.h"
#include "support/graph_builder.h"
#include "support/temp_project.h"

namespace korvane {
namespace {

using testing_support::GraphBuilder;
using testing_support::TempProject;
using Names = std::vector<std::string>;

// The views point into `text`, so the string passed in must outlive them; a temporary would leave
// them dangling. Text that ends in a newline yields one more, empty line, and empty text yields a
// single empty line.
std::vector<std::string_view> lines_of(const std::string& text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(std::string_view(text).substr(start, nl - start));
  }
  lines.push_back(std::string_view(text).substr(start));
  return lines;
}

// Joins name and line, as in "A@2", so one vector comparison checks names, lines and order
// together.
Names names(const std::vector<StateValue>& values) {
  Names out;
  for (const StateValue& v : values) out.push_back(v.name + "@" + std::to_string(v.line));
  return out;
}

// `line` is where the definition starts, and the three lists hold the expected output of names().
struct ScanCase {
  std::string label;
  std::string file;
  std::string kind;
  std::string name;
  int line;
  std::string text;
  Names values, writers, readers;
};

// In the Rust rows a writer is a use of a listed value, while a reader is the trimmed text of a
// line that mentions the enum. One line can be both, and `K::Once` is a reader only, since `On`
// must end at a word boundary. The Python row puts each use in one list.
TEST(StateMap, Scanners) {
  // What counts as a value depends on the language. A Rust variant needs a comma after it and must
  // not carry fields or be a keyword, so `C` before the brace, `Tuple(u8)` and `pub` are not
  // listed. Python takes assignments in the class body, except names with a leading underscore, up
  // to the next unindented line. Go reads the first const block after the type and skips comments,
  // blank lines and `9bad`, which is no identifier.
  const std::vector<ScanCase> cases = {
      {"rust enum, last variant without comma",
       "s.rs",
       "enum",
       "Status",
       1,
       "pub enum Status {\n    A,\n    B,\n    C\n}\nfn f() {\n    let s = Status::A;\n    match s { Status::B => {} _ "
       "=> {} }\n}\n",
       {"A@2", "B@3"},
       {"Status::A@7", "Status::B@8"},
       {"let s = Status::A;@7", "match s { Status::B => {} _ => {} }@8"}},
      {"rust tuple and struct variants and keywords",
       "s.rs",
       "enum",
       "E",
       1,
       "enum E { First = 1,\n    Tuple(u8),\n    Struct { x: u8 },\n    pub,\n    Last = 3,\n}\n",
       {"First@1", "Last@5"},
       {},
       {}},
      {"rust one-line enum stops at its brace",
       "s.rs",
       "enum",
       "E",
       1,
       "enum E { A, B }\n    x,\nfn g() { E::B; }\n",
       {"A@1"},
       {},
       {"fn g() { E::B; }@3"}},
      {"rust writer needs a word boundary",
       "s.rs",
       "enum",
       "K",
       1,
       "enum K {\n    On,\n}\nlet a = K::Once;\nlet b = K::On;\n",
       {"On@2"},
       {"K::On@5"},
       {"let a = K::Once;@4", "let b = K::On;@5"}},
      {"typescript enum",
       "s.ts",
       "enum",
       "Status",
       1,
       "export enum Status {\n  A = 'a',\n  B = 'b',\n  C\n}\nconst x = 1,\n",
       {"A@2", "B@3"},
       {},
       {}},
      {"typescript one-line enum stops at its brace",
       "s.ts",
       "enum",
       "E",
       1,
       "const enum E { X, Y }\n  Z = 1,\n}\n",
       {},
       {},
       {}},
      {"typescript type of quoted values",
       "s.ts",
       "type",
       "Mode",
       1,
       "export type Mode = {\n  a: 'open',\n  b: \"closed\", c: 'x'\n};\n",
       {"open@2", "closed@3", "x@3"},
       {},
       {}},
      {"typescript class has no values", "s.ts", "class", "C", 1, "class C {\n  A = 1,\n}\n", {}, {}, {}},
      {"python enum class",
       "s.py",
       "class",
       "Status",
       1,
       "class Status(Enum):\n    ACTIVE = 1\n    _hidden = 2\n    NAME = 'n'\n    AUTO = auto()\n    # comment\n"
       "    ratio = 1.5\n\ndef f(s):\n    if s == Status.ACTIVE:\n        handle(Status.ACTIVE)\n    return "
       "Status.NAME\n",
       {"ACTIVE@2", "NAME@4", "AUTO@5", "ratio@7"},
       {"Status.ACTIVE@10", "Status.NAME@12"},
       {"Status.ACTIVE@11"}},
      {"python body ends at the next top-level line",
       "s.py",
       "class",
       "S",
       1,
       "class S:\n    A = 1\nB = 2\nclass T:\n    C = 3\n",
       {"A@2"},
       {},
       {}},
      {"python non-class kinds give nothing", "s.py", "enum", "S", 1, "class S:\n    A = 1\n", {}, {}, {}},
      {"go const block",
       "s.go",
       "type",
       "Status",
       1,
       "type Status int\n\nconst (\n\tStatusA Status = iota\n\t// note\n\n\tStatusB\n\t9bad\n)\nconst (\n\tOther\n)\n",
       {"StatusA@4", "StatusB@7"},
       {},
       {}},
      {"go without const block", "s.go", "type", "Status", 1, "type Status int\n", {}, {}, {}},
      {"definition line past the end", "s.rs", "enum", "E", 50, "enum E {\n  A,\n}\n", {}, {}, {}},
  };
  for (const ScanCase& c : cases) {
    // The value, writer and reader lists start empty; the scanner fills them in place.
    StateDefinition d{c.name, c.file, c.line, c.kind, {}, {}, {}};
    // The views stay valid during the scan because `cases` owns the text.
    const std::vector<std::string_view> lines = lines_of(c.text);
    // The extension alone picks the scanner. The kind is left to the scanner, which is why a
    // TypeScript "class" and a Python "enum" row expect nothing.
    if (c.file.ends_with(".rs")) scan_rust_state(d, lines);
    if (c.file.ends_with(".ts")) scan_ts_state(d, lines);
    if (c.file.ends_with(".py")) scan_python_state(d, lines);
    if (c.file.ends_with(".go")) scan_go_state(d, lines);
    EXPECT_EQ(names(d.values), c.values) << c.label;
    EXPECT_EQ(names(d.writers), c.writers) << c.label;
    EXPECT_EQ(names(d.readers), c.readers) << c.label;
  }
}

TEST(StateMap, ReadingFiles) {
  TempProject project("state-read");
  project.write("ok.rs", "enum E {\n  A,\n}\n");
  // The length is given because the literal holds a NUL, at which a string built from the bare
  // pointer would stop.
  project.write("bin.rs", std::string("enum E {\0\n  A,\n}\n", 17));
  // A NUL this far in does not make the file binary: only an early part is examined, and the whole
  // 9001 characters come back.
  project.write("late_nul.rs", std::string(9000, 'x') + std::string(1, '\0'));
  // Longer than STATE_FILE_MAX_CHARS, so reading must cut it to that limit.
  project.write("big.rs", std::string(140000, 'y'));
  // The literal is split because a hex escape takes in all hex digits that follow; joined, `\xfe`
  // and `b` would be read as one escape. Each invalid byte becomes its own U+FFFD.
  project.write("bad.rs",
                "a\xff\xfe"
                "b");
  TempProject outside("state-outside");
  outside.write("secret.rs", "enum E {\n  A,\n}\n");
  std::filesystem::create_symlink(outside.root() + "/secret.rs", project.root() + "/link.rs");

  EXPECT_EQ(read_state_file(project.root(), "ok.rs"), "enum E {\n  A,\n}\n");
  EXPECT_EQ(read_state_file(project.root(), "bin.rs"), std::nullopt);
  EXPECT_EQ(read_state_file(project.root(), "late_nul.rs")->size(), 9001u);
  EXPECT_EQ(read_state_file(project.root(), "big.rs")->size(), STATE_FILE_MAX_CHARS);
  EXPECT_EQ(read_state_file(project.root(), "bad.rs"),
            "a\uFFFD\uFFFD"
            "b");
  // The link lies inside the project but its target does not. The target has the same text as
  // ok.rs, so it is the location that rules it out.
  EXPECT_EQ(read_state_file(project.root(), "link.rs"), std::nullopt);
  EXPECT_EQ(read_state_file(project.root(), "../state-outside/secret.rs"), std::nullopt);
  EXPECT_EQ(read_state_file(project.root(), "gone.rs"), std::nullopt);
  EXPECT_EQ(read_state_file(project.root(), ""), std::nullopt);  // the root itself is no file
}

TEST(StateMap, FindingDefinitions) {
  TempProject project("state-find");
  project.write("a.rs", "enum Status {\n  A,\n}\nenum TaskState {\n  Open,\n}\n");
  project.write("b.ts",
                "export enum Status {\n  X = 1,\n}\nexport declare const enum Flag {\n  On,\n}\n"
                "export type Phase<T> = {\n  a: 'start',\n};\nenum Empty {\n}\n");
  project.write("c.go", "package c\n\ntype Status int\n\nconst (\n\tS1 Status = iota\n)\n\ntype Box struct {\n}\n");
  project.write("d.py", std::string("class Status(Enum):\0\n    A = 1\n", 30));  // binary: skipped
  project.write("e.rs", "struct Status {\n  a,\n}\n");
  // The graph has no symbol for the definitions in b.ts or for the Go Status, so these can be
  // found only from the file text. The struct in e.rs has the right name but the wrong kind, and
  // gone.rs cannot be read; neither may appear.
  GraphBuilder b;
  b.symbol("a.rs", "Status", 1, "enum");
  b.symbol("a.rs", "TaskState", 4, "enum");
  b.symbol("b.ts", "helper", 20);
  b.symbol("c.go", "Box", 9, "struct");
  b.symbol("d.py", "Status", 1, "class");
  b.symbol("e.rs", "Status", 1, "struct");
  b.symbol("gone.rs", "Status", 1, "enum");

  auto found = [&](std::optional<std::string> query, std::optional<std::string> symbol) {
    Names out;
    for (const StateDefinition& d : find_state_definitions(project.root(), b.graph, query, symbol)) {
      out.push_back(d.file + ":" + std::to_string(d.line) + " " + d.kind + " " + d.symbol_name);
    }
    return out;
  };
  // A symbol name must match in full, so TaskState is not returned here.
  EXPECT_EQ(found(std::nullopt, "Status"), (Names{"a.rs:1 enum Status", "b.ts:1 enum Status", "c.go:3 type Status"}));
  EXPECT_EQ(found("foo", "Status"), found(std::nullopt, "Status"));  // the name wins over the query
  // Query words ignore case and may match part of a name, and one matching word is enough: "TASK"
  // finds TaskState, "flag" finds Flag.
  EXPECT_EQ(found("TASK flag", std::nullopt), (Names{"a.rs:4 enum TaskState", "b.ts:4 enum Flag"}));
  // With neither query nor name every usable definition comes back, by file and then line. Empty
  // in b.ts has no members and is left out.
  EXPECT_EQ(found(std::nullopt, std::nullopt),
            (Names{"a.rs:1 enum Status", "a.rs:4 enum TaskState", "b.ts:1 enum Status", "b.ts:4 enum Flag",
                   "b.ts:7 type Phase", "c.go:3 type Status"}));
  EXPECT_TRUE(found("zzz", std::nullopt).empty());
}

TEST(StateMap, Report) {
  StateDefinition d{"Status", "s.rs", 2, "enum", {{"A", "s.rs", 3}}, {}, {}};
  for (int i = 1; i <= 12; ++i) {
    d.writers.push_back({"Status::A", "s.rs", 10 + i});
    d.readers.push_back({"let s = Status::A;", "s.rs", 10 + i});
  }
  const std::string text =
      render_state_map({d, StateDefinition{"Mode", "m.ts", 1, "type", {{"open", "m.ts", 2}}, {}, {}}});
  EXPECT_EQ(text.substr(0, text.find("### Writers")),
            "## State Map — Status\n\n- **File**: `s.rs:2`  (enum)\n\n### Values\n\n- `A` — `s.rs:3`\n\n");
  // The text spans the end of one list and the start of the next, so it also checks their layouts:
  // writers put the name first, readers the place.
  EXPECT_NE(text.find("- `Status::A` — `s.rs:20`\n\n### Readers / Branches\n\n- `s.rs:11` — let s = Status::A;\n"),
            std::string::npos);
  EXPECT_EQ(text.find("s.rs:21"), std::string::npos);  // only the first 10 of each
  // Mode has no writers or readers, so its section goes from the values straight to the closing
  // hint, without empty headings.
  EXPECT_TRUE(
      text.ends_with("### Values\n\n- `open` — `m.ts:2`\n\n**Risk hint**: Adding or removing a state value "
                     "requires checking all writers, readers, and tests.\n"));
}

}  // namespace
}  // namespace korvane
