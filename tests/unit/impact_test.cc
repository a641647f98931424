/*
 * Builds small call graphs in memory and checks what the impact functions derive from a set of
 * input files: the affected files, what to read next, key symbols, type mismatches, areas,
 * language-server hints and the rendered report. In the affected-file tests, impact_affected_files
 * collects rows and order_affected_files then sorts and cuts that same vector in place, so
 * positions are only checked after the second call. GraphBuilder owns the graph, and symbol()
 * returns the id that edge() takes. The later tests skip the graph and pass hand-written rows, so
 * each of those functions is checked on its own.
 */
#include "report/impact.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/impact_report.h"

namespace korvane {
namespace {

// A graph of functions named after their files: "<file>::f::1" for each file, plus extra symbols on request.
class GraphBuilder {
 public:
  std::string symbol(const std::string& file, const std::string& name = "f", int line = 1) {
    Symbol s;
    s.id = file + "::" + name + "::" + std::to_string(line);
    s.name = name;
    s.kind = "function";
    s.file = file;
    s.line = line;
    graph.file_symbols.at(file).push_back(s.id);
    graph.symbols.insert_or_assign(s);
    return s.id;
  }
  // Each edge gets the same weight, 0.5, so differences in the expected order cannot come from
  // edge weights. The direction is caller first, callee second.
  void edge(const std::string& from, const std::string& to, const std::string& kind = "call") {
    graph.add_edge(from, to, 0.5, kind);
  }
  RepoGraph graph;
};

// Joins each row into "file confidence why", so one vector comparison checks the order and the
// three fields together.
std::vector<std::string> files_of(const std::vector<AffectedFile>& rows) {
  std::vector<std::string> out;
  for (const AffectedFile& row : rows) out.push_back(row.file + " " + row.confidence + " " + row.why);
  return out;
}

// core.py is the input file. Callers of its symbols are expected as "high", files it calls into as
// "medium", and files reached only through another affected file as "low".
TEST(ImpactAffectedFiles, DirectAndTransitiveWhys) {
  GraphBuilder b;
  std::string target = b.symbol("core.py", "run");
  std::string user = b.symbol("api.py", "handle");
  std::string used = b.symbol("util.py", "clean");
  std::string both = b.symbol("both.py", "loop");
  std::string far_caller = b.symbol("cli.py", "main");
  std::string far_callee = b.symbol("log.py", "write");
  b.edge(user, target);
  b.edge(target, used);
  b.edge(both, target, "import");  // calls into the input and is called by it: "high" wins
  b.edge(target, both);
  b.edge(far_caller, user);                         // depth 2: calls an affected file
  b.edge(used, far_callee);                         // depth 2: called by an affected file
  b.edge(b.symbol("core.py", "inner", 9), target);  // inside the input files: not affected

  // Depth 1 stops at direct neighbours, so cli.py and log.py must be missing. The limit of 20 is
  // above the row count, which leaves only the sorting to check.
  std::vector<AffectedFile> direct = impact_affected_files(b.graph, {"core.py"}, 1);
  order_affected_files(direct, b.graph, 20);
  EXPECT_EQ(files_of(direct), (std::vector<std::string>{"api.py high references run", "both.py high references run",
                                                        "util.py medium input file calls clean（via run）"}));

  std::vector<AffectedFile> deep = impact_affected_files(b.graph, {"core.py"}, 3);
  order_affected_files(deep, b.graph, 20);
  EXPECT_EQ(files_of(deep),
            (std::vector<std::string>{"api.py high references run", "both.py high references run",
                                      "util.py medium input file calls clean（via run）",
                                      // util.py calls into log.py, so log.py is hit harder and comes first
                                      "log.py low transitive impact depth=2: called by util.py in clean",
                                      "cli.py low transitive impact depth=2: calls api.py in main"}));
  // No symbol belongs to empty.py, so there is nothing to start from and the result is empty at
  // whatever depth.
  EXPECT_TRUE(impact_affected_files(b.graph, {"empty.py"}, 3).empty());
}

TEST(ImpactAffectedFiles, OrderedByConfidenceThenSeverityAndCut) {
  GraphBuilder b;
  std::string target = b.symbol("t.py");
  // Gives 15 callers of t.py (m100, m102 ... m128) and 15 callees (m101, m103 ... m129), so a cut
  // at 20 falls inside the medium group.
  for (int i = 0; i < 30; ++i) {
    std::string file = "m" + std::to_string(100 + i) + ".py";
    std::string id = b.symbol(file);
    if (i % 2 == 0) {
      b.edge(id, target);  // high
    } else {
      b.edge(target, id);  // medium
    }
  }
  // m105 (medium) and m104 (high) receive cross-file calls from elsewhere; a call from inside a file does not count.
  std::string outside = b.symbol("x/outside.py");
  b.edge(outside, "m105.py::f::1");
  b.edge(outside, "m104.py::f::1");
  b.edge(b.symbol("m102.py", "self", 5), "m102.py::f::1");
  // Only incoming calls from other files count: m104 has the one from outside.py, and its own call
  // into t.py adds nothing.
  EXPECT_EQ(affected_severity("m104.py", b.graph), 1);
  EXPECT_EQ(affected_severity("m102.py", b.graph), 0);

  std::vector<AffectedFile> rows = impact_affected_files(b.graph, {"t.py"}, 1);
  ASSERT_EQ(rows.size(), 30u);  // the outside file reaches no symbol of t.py
  order_affected_files(rows, b.graph, 20);
  ASSERT_EQ(rows.size(), 20u);
  // m104 leads the high group with severity 1, and the other 14 tie at 0 and follow by name, so
  // m100 is at 1 and m128 at 14. In the medium group each file is called by t.py, but m105 is also
  // called by outside.py and therefore comes first, at 15.
  EXPECT_EQ(rows[0].file, "m104.py");
  EXPECT_EQ(rows[1].file, "m100.py");
  EXPECT_EQ(rows[14].file, "m128.py");
  EXPECT_EQ(rows[15].file, "m105.py");
  EXPECT_EQ(rows[15].confidence, "medium");
  std::vector<AffectedFile> none = rows;
  // A negative limit must behave like zero and empty the list.
  order_affected_files(none, b.graph, -3);
  EXPECT_TRUE(none.empty());
}

TEST(ImpactReadNext, EachPathOnceInRoleOrder) {
  // The fields are file, why, confidence, which is not the order that files_of prints.
  std::vector<AffectedFile> affected = {{"b.py", "input file calls g（via f）", "medium"},
                                        {"a.py", "references f", "high"},
                                        {"t.py", "references f", "high"}};
  std::vector<TestMatch> tests = {{"t.py", "x.py", "high", "exact filename match"},
                                  {"test_x.py", "x.py", "medium", "same test directory"}};
  // The input comes first, then high-confidence files, then tests, then the remaining affected
  // files. t.py is both affected and a test, and keeps the role of its earlier place. a.py moves
  // ahead of b.py because of its confidence.
  std::vector<ReadNextRow> rows = impact_read_next({"x.py"}, affected, tests);
  std::vector<std::string> shown;
  for (const ReadNextRow& row : rows) shown.push_back(row.file + ":" + row.role);
  EXPECT_EQ(shown, (std::vector<std::string>{"x.py:target", "a.py:affected", "t.py:affected", "test_x.py:test",
                                             "b.py:affected"}));
  EXPECT_EQ(impact_read_next({"x.py"}, affected, tests, 2).size(), 2u);
}

TEST(ImpactKeySymbolsAndTypes, RankedRowsAndCallerMismatches) {
  GraphBuilder b;
  std::string low = b.symbol("lib.ts", "low", 1);
  // "high" is added second but gets a pagerank and two callers, so it has to overtake "low" in the
  // ranking.
  std::string high = b.symbol("lib.ts", "high", 5);
  std::string caller = b.symbol("app.ts", "use", 3);
  b.graph.symbols.find(high)->second.pagerank = 0.5;
  b.graph.symbols.find(high)->second.return_type = "number";
  b.graph.symbols.find(high)->second.signature = "high(a: number): number";
  b.graph.symbols.find(caller)->second.return_type = "string";
  b.graph.symbols.find(caller)->second.signature = "use(): string";
  b.edge(caller, high);
  b.edge(low, high);  // a caller inside the input file counts for the types, not as an external caller

  std::vector<KeySymbolRow> keys = impact_key_symbols(b.graph, {"lib.ts"});
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].name, "high");
  // Counts both app.ts and the call from "low" in the same file, whereas affected_callers below
  // leaves the internal caller out.
  EXPECT_EQ(keys[0].incoming_count, 2);
  EXPECT_EQ(to_json(keys[1])["outgoingCount"], 1);

  // The caller's own return type stands for what it expects: use() returns string while high()
  // returns number, so the note sets `number` against `string`.
  std::vector<TypeImpact> types = impact_type_level(b.graph, {"lib.ts"});
  ASSERT_EQ(types.size(), 1u);  // "low" has no external callers
  EXPECT_EQ(types[0].affected_callers, (std::vector<std::string>{"use (app.ts)"}));
  EXPECT_TRUE(types[0].return_type_changed);
  EXPECT_TRUE(types[0].param_type_changed);
  EXPECT_EQ(types[0].note, "Return type `number` may not match caller `use` expectation `string`");
}

TEST(ImpactAreas, FirstComponentOrTheOneBelowSrcAppLib) {
  // "app" and "src" are skipped as containers, giving "api" and "ui". With src/x.py the part below
  // "src" is the file itself, so "x.py" becomes an area, while top.py has no directory and yields
  // none. The result is sorted, not in input order.
  EXPECT_EQ(extract_impact_areas({"app/api/users.py", "src/ui/List.tsx"}, {}), (std::vector<std::string>{"api", "ui"}));
  EXPECT_EQ(extract_impact_areas({"src/x.py", "top.py", "lib/b/c.go"}, {{"docs/a.md", "", "low"}}),
            (std::vector<std::string>{"b", "docs", "x.py"}));
  std::vector<AffectedFile> many;
  // 'a' to 'k' makes 11 distinct areas, of which 8 are kept.
  for (char c = 'a'; c <= 'k'; ++c) many.push_back({std::string(1, c) + "/f.py", "", "low"});
  EXPECT_EQ(extract_impact_areas({}, many).size(), 8u);
}

TEST(ImpactLspHint, GroupsServersAndRepeatsTheFileOption) {
  // Stands in for real server detection: Python is available, Markdown has no server, and
  // everything else counts as a missing Go server.
  auto detect = [](const std::string& file) -> std::optional<LspHintDetection> {
    if (file.ends_with(".md")) return std::nullopt;
    std::string status = file.ends_with(".py") ? "available" : "missing";
    std::string language = file.ends_with(".py") ? "python" : "go";
    return LspHintDetection{language, language + "-ls", status, Json{{"language", language}, {"status", status}}};
  };
  // a.py and b.py share one server entry and d.md adds none, hence two servers for four files. The
  // check command still names all four files, d.md included.
  Json hint = impact_lsp_hint("/p", {"a.py", "b.py", "c.go", "d.md"}, detect);
  EXPECT_EQ(hint["available"], true);
  EXPECT_EQ(hint["servers"].size(), 2u);
  EXPECT_EQ(hint["suggestedCommands"][0],
            "korvane check --project /p --modified-file \"a.py\" --modified-file \"b.py\" --modified-file \"c.go\" "
            "--modified-file \"d.md\"");
  EXPECT_EQ(hint["suggestedCommands"][1], "korvane refs --project /p --symbol <symbol> --file-path <file>");
  // With no available server the missing one is still listed, but no command is suggested.
  Json none = impact_lsp_hint("/p", {"c.go"}, detect);
  EXPECT_EQ(none, (Json{{"available", false},
                        {"servers", {{{"language", "go"}, {"status", "missing"}}}},
                        {"suggestedCommands", Json::array()}}));
}

TEST(ImpactReport, SectionsAndTheUncutTypeTail) {
  ImpactReportInput in;
  in.target_files = {"empty.py"};
  in.read_next = {{"empty.py", "target file", "target"}};
  in.risk_level = "low";
  // Compares the whole text, so optional sections with no data must leave out their headings too.
  // "Edit Plan" stays even when only the checklist follows.
  EXPECT_EQ(render_impact_report(in),
            "# Impact Analysis\n\n## Input Files\n\n- `empty.py`\n\n## Edit Plan\n\n\n### Edit Checklist\n\n"
            "- [ ] Review Key Symbols call chains and affected files\n- [ ] Run `korvane verify` for final evidence\n\n"
            "## Read Next\n\n- `empty.py` (target): target file\n\n## Risk Level: LOW\n\n## Related Commands\n\n"
            "- View target file details: `korvane file-detail --project . --file-path empty.py`\n"
            "- Verify changes: `korvane verify --project .`\n");

  // The notes alone add up to almost 12,000 characters, enough to push the report over its length
  // limit.
  for (int i = 0; i < 800; ++i) in.risk_notes.push_back("note number " + std::to_string(i));
  std::string cut = render_impact_report(in);
  EXPECT_TRUE(cut.ends_with("\n\n[output truncated]"));
  // Six callers are given and five are printed. Only the return flag is set, so no parameter line
  // appears.
  TypeImpact impact{
      "f", "lib.ts", 3, "function", {}, true, false, "a note", {"a (x)", "b (x)", "c (x)", "d (x)", "e (x)", "f (x)"}};
  EXPECT_EQ(render_type_level_tail({impact}),
            "\n## Type-Level Impact\n\n- **f** (`lib.ts:3`)\n  - Return type may differ from callers' expectations\n"
            "  - Affected callers: a (x), b (x), c (x), d (x), e (x)\n  - a note\n\n");
  // No impacts means no text at all, not a bare heading.
  EXPECT_EQ(render_type_level_tail({}), "");
}

}  // namespace
}  // namespace korvane
