/*
 * Follows data from a language server's JSON answers to the lines shown to a reader. The
 * conversion tests pass hand-written answers to the parsing functions, the collector tests run
 * whole sessions against scripted fake servers, and the last test formats finished results as
 * text. Positions in the protocol count from zero and those in the results from one, so expected
 * numbers are mostly one higher than the scripted ones. Failures come back as a status, an empty
 * value or a log line, and not as exceptions.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "cli/lsp_evidence.h"
#include "lsp/client.h"
#include "lsp/collectors.h"
#include "support/fake_lsp.h"
#include "support/temp_project.h"
#include "util/log.h"
#include "util/piped_process.h"

namespace korvane {
namespace {

using testing_support::FakeLsp;
using testing_support::TempProject;

// ---------------------------------------------------------------------------------------------------------------
// Conversions

Json range(int line, int character, int end_line, int end_character) {
  // Takes zero-based positions, as a server sends them; range(2, 4, 2, 9) therefore shows up in
  // the results as 3:5 to 3:10.
  return {{"start", {{"line", line}, {"character", character}}},
          {"end", {{"line", end_line}, {"character", end_character}}}};
}

TEST(LspConversions, DiagnosticsSeveritiesCodesAndSources) {
  const std::string root = "/proj";
  Json params = {{"uri", "file:///proj/src/a.ts"}};
  // A complete diagnostic: the path becomes relative to the root, and the numeric code 2304
  // becomes text.
  LspDiagnostic full = diagnostic_from_lsp(root, params,
                                           {{"range", range(2, 4, 2, 9)},
                                            {"severity", 1},
                                            {"code", 2304},
                                            {"message", "Cannot find name"},
                                            {"source", "ts"}});
  EXPECT_EQ(full.file, "src/a.ts");
  EXPECT_EQ(std::tie(full.line, full.col, full.end_line, full.end_col), std::make_tuple(3, 5, 3, 10));
  EXPECT_EQ(full.severity, "error");
  EXPECT_EQ(full.code, "2304");
  EXPECT_EQ(full.source, "ts");

  LspDiagnostic bare = diagnostic_from_lsp(root, {{"uri", "file:///lib/x.ts"}},
                                           {{"range", {{"start", {{"line", 7}}}}}, {"code", nullptr}});
  EXPECT_EQ(bare.file, "/lib/x.ts");  // outside the project: the server's path
  EXPECT_EQ(std::tie(bare.line, bare.col, bare.end_line, bare.end_col), std::make_tuple(8, 1, 8, 1));
  EXPECT_EQ(bare.severity, "info");
  EXPECT_EQ(bare.code, "");
  EXPECT_EQ(bare.message, "");
  EXPECT_EQ(bare.source, "lsp");

  // Only the numbers 1 and 2 have names of their own beside info. Unknown numbers, null and even
  // the text "1" fall back to info instead of failing.
  const std::pair<Json, const char*> severities[] = {{1, "error"}, {2, "warning"},    {3, "info"}, {4, "info"},
                                                     {0, "info"},  {nullptr, "info"}, {9, "info"}, {"1", "info"}};
  for (const auto& [value, name] : severities) EXPECT_EQ(severity_name(value), name) << value;
  EXPECT_EQ(diagnostic_from_lsp(root, params, {{"code", "E501"}}).code, "E501");
}

TEST(LspConversions, LocationsLinksAndDuplicates) {
  const std::string root = "/proj";
  Json location = {{"uri", "file:///proj/a.py"}, {"range", range(0, 4, 0, 7)}};
  // A link offers two ranges, and the selection range wins when present: 10, 4 becomes 11:5,
  // whereas the wider target range would have given 10:1.
  Json link = {{"targetUri", "file:///proj/b.py"},
               {"targetRange", range(9, 0, 12, 0)},
               {"targetSelectionRange", range(10, 4, 10, 8)}};
  // A server may answer with one bare object instead of a list; both forms have to give a list.
  std::vector<LspLocation> single = normalize_lsp_locations(root, location);
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0], (LspLocation{"a.py", 1, 5, 1, 8}));
  std::vector<LspLocation> links = normalize_lsp_locations(root, Json::array({link}));
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0], (LspLocation{"b.py", 11, 5, 11, 9}));
  // The last entry has no selection range, so its target range is used and 1, 0 becomes 2:1. The
  // two entries before it each lack either the range or the URI and cannot form a location.
  Json mixed = Json::array({location,
                            42,
                            location,
                            {{"uri", "file:///proj/c.py"}},
                            {{"range", range(0, 0, 0, 0)}},
                            {{"targetUri", "file:///proj/c.py"}, {"targetRange", range(1, 0, 1, 0)}}});
  std::vector<LspLocation> cleaned = normalize_lsp_locations(root, mixed);
  ASSERT_EQ(cleaned.size(), 2u);  // the repeat, the number and the halves dropped; order kept
  EXPECT_EQ(cleaned[1], (LspLocation{"c.py", 2, 1, 2, 1}));
  // Null is a regular answer for nothing found and gives an empty list.
  EXPECT_TRUE(normalize_lsp_locations(root, nullptr).empty());
  EXPECT_EQ(
      normalize_lsp_locations(root, {{"uri", "file:///usr/include/stdio.h"}, {"range", range(0, 0, 0, 0)}})[0].file,
      "/usr/include/stdio.h");
}

TEST(LspConversions, SymbolTreesOfBothShapes) {
  // The nested form. Lines and columns come from range and not from selectionRange: 0, 0 to 9, 1
  // gives 1:1 to 10:2, while the selection would start at column 7.
  Json hierarchical = Json::array(
      {{{"name", "Shape"},
        {"kind", 5},
        {"detail", "class"},
        {"range", range(0, 0, 9, 1)},
        {"selectionRange", range(0, 6, 0, 11)},
        {"children",
         {{{"name", "RED"}, {"kind", 22}, {"range", range(1, 2, 1, 5)}}, {{"name", "odd"}, {"kind", 30}}}}}});
  std::vector<LspSymbolInfo> tree = parse_lsp_symbol_tree(hierarchical);
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree[0].kind_name, "class");
  EXPECT_EQ(std::tie(tree[0].line, tree[0].col, tree[0].end_line, tree[0].end_col), std::make_tuple(1, 1, 10, 2));
  ASSERT_EQ(tree[0].children.size(), 2u);
  EXPECT_EQ(tree[0].children[0].kind_name, "enum member");
  EXPECT_EQ(tree[0].children[1].kind_name, "kind30");
  EXPECT_EQ(tree[0].children[1].line, 1);

  // The flat form keeps its range inside location. An entry that is not an object is skipped
  // without spoiling the others.
  Json flat = Json::array(
      {{{"name", "main"}, {"kind", 12}, {"location", {{"uri", "file:///elsewhere.go"}, {"range", range(4, 0, 6, 1)}}}},
       "junk"});
  std::vector<LspSymbolInfo> symbols = parse_lsp_symbol_tree(flat);
  ASSERT_EQ(symbols.size(), 1u);
  EXPECT_EQ(symbols[0].line, 5);
  // The parser leaves the file empty even though the answer names one; filling it in is left to
  // the collector.
  EXPECT_EQ(symbols[0].file, "");
  // An answer that is an object instead of a list yields no symbols.
  EXPECT_TRUE(parse_lsp_symbol_tree({{"name", "x"}}).empty());
  EXPECT_EQ(symbol_info_to_dict(tree[0]).begin().key(), "name");
  EXPECT_EQ(lsp_symbol_kind_name(26), "type parameter");
}

TEST(LspConversions, HoverForms) {
  // Known forms are reduced to their text: list parts are joined by line breaks, and a part with a
  // language gives only its value. Markdown fences are kept. What matches no known form is written
  // out as JSON, so nothing is lost: contents without a value gives the contents object, an object
  // without contents gives the whole answer, and 7 gives "7".
  const std::pair<Json, std::string> cases[] = {
      {nullptr, ""},
      {"bare text", "bare text"},
      {{{"contents", {{"kind", "markdown"}, {"value", "```py\ndef f()\n```"}}}}, "```py\ndef f()\n```"},
      {{{"contents", Json::array({"first", {{"language", "go"}, {"value", "func f()"}}})}}, "first\nfunc f()"},
      {{{"contents", "plain"}}, "plain"},
      {{{"value", "direct"}}, "direct"},
      {Json::array({"a", "b"}), "a\nb"},
      {{{"contents", {{"kind", "plaintext"}}}}, R"({"kind": "plaintext"})"},
      {{{"range", range(0, 0, 0, 1)}},
       R"({"range": {"start": {"line": 0, "character": 0}, "end": {"line": 0, "character": 1}}})"},
      {7, "7"},
  };
  for (const auto& [answer, text] : cases) EXPECT_EQ(parse_hover_response(answer), text) << answer;
}

TEST(LspConversions, SymbolPositionCountsCharactersOnTheSymbolsLine) {
  TempProject project;
  project.write("src/é.py", "# ünïcode\nx = 1; def déf_name(): pass\n\xff bad\n");
  std::string root = project.root();
  // Takes a line counted from one and returns one counted from zero, ready to send to a server.
  // The seven characters of "x = 1; " and the four of "def " put the name at 11; the accents on
  // the line above must not shift it.
  SymbolPosition at = symbol_position(root, "src/é.py", 2, "déf_name");
  EXPECT_EQ(at.file, root + "/src/é.py");
  EXPECT_EQ(at.line, 1);
  EXPECT_EQ(at.character, 11);
  EXPECT_EQ(symbol_position(root, "src/é.py", 2, "absent").character, 0);
  EXPECT_EQ(symbol_position(root, "src/é.py", 3, "bad").character, 2);  // a bad byte is one character
  EXPECT_EQ(symbol_position(root, "src/é.py", 40, "x").character, 0);
  EXPECT_EQ(symbol_position(root, "src/é.py", 0, "x").line, 0);
  EXPECT_EQ(symbol_position(root, "missing.py", 1, "x").character, 0);
}

TEST(LspConversions, RunResultJsonKeysInOrder) {
  LspRunResult result;
  result.server = "gopls";
  result.status = "ok";
  // The values follow the order of the fields, so the expected text below also shows which value
  // belongs to which key.
  result.diagnostics.push_back({"a.go", 1, 2, 3, 4, "error", "X1", "bad", "compiler"});
  result.references.push_back({"a.go", 1, 1, 1, 2});
  Json json = run_result_to_dict(result);
  std::vector<std::string> keys;
  // Read by iteration, because the order itself is under test. Fields that were never set, such as
  // command, still appear. The outer keys use camel case, the entries checked below snake case.
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"server", "language", "status", "command", "workspaceRoot", "reason",
                                            "durationMs", "diagnostics", "definitions", "references"}));
  EXPECT_EQ(json_dumps(json["diagnostics"][0]),
            R"({"file": "a.go", "line": 1, "col": 2, "end_line": 3, "end_col": 4, "severity": "error", )"
            R"("code": "X1", "message": "bad", "source": "compiler"})");
  EXPECT_EQ(json_dumps(json["references"][0]), R"({"file": "a.go", "line": 1, "col": 1, "end_line": 1, "end_col": 2})");
}

// ---------------------------------------------------------------------------------------------------------------
// Collectors with the fake server standing in for pyright-langserver and typescript-language-server

class LspCollectors : public ::testing::Test {
 protected:
  LspCollectors() : fake_(project_.home() + "/fake", {"pyright-langserver", "typescript-language-server"}) {
    project_.write("pyproject.toml", "");
    project_.write("pkg/mod.py", "import os\n\ndef handler(x):\n    return x\n");
  }
  // Checked after every test, including those whose run failed or timed out: a collector has to
  // end its server on those paths as well.
  ~LspCollectors() override { EXPECT_EQ(live_piped_process_count(), 0); }

  TempProject project_;
  FakeLsp fake_;
};

// Builds a script step that publishes the given diagnostics. The fake server puts the opened
// document's URI in place of $uri, so one script can serve several files and languages.
Json publish(Json diagnostics) {
  return {{"send",
           {{"method", "textDocument/publishDiagnostics"},
            {"params", {{"uri", "$uri"}, {"diagnostics", std::move(diagnostics)}}}}}};
}

TEST_F(LspCollectors, DiagnosticsOneSessionPerLanguageInNameOrder) {
  project_.write("web/a.ts", "let x: number = 'a';\n");
  fake_.script({{"on",
                 {{"textDocument/didOpen",
                   {publish({{{"range", range(0, 4, 0, 5)}, {"severity", 2}, {"message", "m"}, {"code", 7}}})}}}}});
  // The TypeScript file is named first, yet the results are ordered by language. README.md has no
  // language server and gone.py does not exist, so neither gets a result. The absolute path must
  // come back relative to the root.
  std::vector<LspRunResult> results = collect_lsp_diagnostics(
      project_.root(), {"web/a.ts", "README.md", project_.root() + "/pkg/mod.py", "gone.py"}, 2.0);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].language, "python");
  EXPECT_EQ(results[1].language, "typescript");
  for (const LspRunResult& r : results) {
    EXPECT_EQ(r.status, "ok") << r.reason;
    ASSERT_EQ(r.diagnostics.size(), 1u);
    EXPECT_EQ(r.diagnostics[0].severity, "warning");
    EXPECT_EQ(r.diagnostics[0].code, "7");
    EXPECT_EQ(r.command.back(), "--stdio");
  }
  EXPECT_EQ(results[0].diagnostics[0].file, "pkg/mod.py");
  EXPECT_EQ(results[1].diagnostics[0].file, "web/a.ts");
  EXPECT_EQ(results[0].server, "pyright-langserver");
  EXPECT_EQ(results[0].workspace_root, project_.root());
  EXPECT_EQ(fake_.received_with_method("textDocument/didOpen").size(), 2u);  // gone.py and README.md never opened
}

TEST_F(LspCollectors, DiagnosticsLimitsSkipsAndFailures) {
  std::vector<std::string> files;
  for (int i = 0; i < 20; ++i) files.push_back("README" + std::to_string(i));
  files.push_back("pkg/mod.py");  // the 21st: cut before any filtering
  // The last argument is the limit on files. If unsupported names were removed before the cut,
  // mod.py would survive and a real session would run.
  std::vector<LspRunResult> cut = collect_lsp_diagnostics(project_.root(), files, 1.0, 20);
  ASSERT_EQ(cut.size(), 1u);
  // Even with nothing to do there is one result, so the caller gets a reason and not an empty
  // list. No server was chosen, hence the general names.
  EXPECT_EQ(cut[0].server, "lsp");
  EXPECT_EQ(cut[0].language, "unknown");
  EXPECT_EQ(cut[0].status, "skipped");
  EXPECT_EQ(cut[0].reason, "no supported files");

  project_.write("main.go", "package main\n");
  std::string path = std::getenv("PATH");
  setenv("PATH", (project_.home() + "/fake/bin").c_str(), 1);  // only the fakes: no gopls
  std::vector<LspRunResult> missing = collect_lsp_diagnostics(project_.root(), {"main.go"}, 1.0);
  // Put back before the first assertion that can leave the test, since the variable belongs to the
  // whole process and later tests need it.
  setenv("PATH", path.c_str(), 1);
  ASSERT_EQ(missing.size(), 1u);
  // A server that is not installed counts as skipped and not as failed, but the result still names
  // it.
  EXPECT_EQ(missing[0].status, "skipped");
  EXPECT_EQ(missing[0].server, "gopls");
  EXPECT_EQ(missing[0].reason, "local LSP server executable not found");

  // A server that dies while diagnostics are awaited fails the run at once, with its exit code and stderr.
  fake_.script({{"on", {{"textDocument/didOpen", {{{"stderr", "fatal: index"}}, {{"exit", 2}}}}}}});
  auto start = std::chrono::steady_clock::now();
  std::vector<LspRunResult> died = collect_lsp_diagnostics(project_.root(), {"pkg/mod.py"}, 5.0);
  // Far below the limit of 5 seconds, so the run must have ended because of the exit and not by
  // waiting.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  ASSERT_EQ(died.size(), 1u);
  EXPECT_EQ(died[0].status, "failed");
  EXPECT_EQ(died[0].reason, "LSP server '" + fake_.bin("pyright-langserver") +
                                "' exited during diagnostics collection (exit code 2, stderr: fatal: index)");

  // An empty list of steps means the server receives the message and never answers.
  fake_.script({{"on", {{"initialize", Json::array()}}}});
  std::vector<LspRunResult> slow = collect_lsp_diagnostics(project_.root(), {"pkg/mod.py"}, 0.2);
  // Time-outs have a status of their own, apart from failed.
  EXPECT_EQ(slow[0].status, "timeout");
  EXPECT_EQ(slow[0].reason, "LSP request timed out: initialize");
  // The limit is 0.2 seconds, so around 200 ms are expected; the duration has to be filled in for
  // unsuccessful runs too.
  EXPECT_GT(slow[0].duration_ms, 150);
}

TEST_F(LspCollectors, SymbolEvidenceHoverAndTree) {
  // The answers are sent as raw messages, with $id and $uri filled in by the fake server. The
  // definition is a single object and the references are a list, which covers both forms in a full
  // session.
  Json def = {{"uri", "$uri"}, {"range", range(2, 4, 2, 11)}};
  Json outside = {{"uri", "file:///usr/lib/python3/os.py"}, {"range", range(0, 0, 0, 2)}};
  fake_.script(
      {{"on",
        {{"textDocument/definition", {{{"send", {{"id", "$id"}, {"result", def}}}}}},
         {"textDocument/references", {{{"send", {{"id", "$id"}, {"result", Json::array({def, def, outside})}}}}}},
         {"textDocument/hover",
          {{{"send",
             {{"id", "$id"}, {"result", {{"contents", {{"kind", "markdown"}, {"value", "def handler(x)"}}}}}}}}}},
         {"textDocument/documentSymbol",
          {{{"send",
             {{"id", "$id"},
              {"result", Json::array({{{"name", "handler"},
                                       {"kind", 12},
                                       {"range", range(2, 0, 3, 12)},
                                       {"children", Json::array({{{"name", "x"},
                                                                  {"kind", 13},
                                                                  {"range", range(2, 12, 2, 13)}}})}}})}}}}}}}}});
  LspRunResult evidence = collect_lsp_symbol_evidence(project_.root(), "pkg/mod.py", 3, "handler", 2.0);
  EXPECT_EQ(evidence.status, "ok") << evidence.reason;
  auto positions = fake_.received_with_method("textDocument/definition");
  ASSERT_EQ(positions.size(), 1u);
  EXPECT_EQ(positions[0]["params"]["position"], (Json{{"line", 2}, {"character", 4}}));
  // Asks the server to list the declaration among the references as well.
  EXPECT_EQ(fake_.received_with_method("textDocument/references")[0]["params"]["context"]["includeDeclaration"], true);
  ASSERT_EQ(evidence.definitions.size(), 1u);
  EXPECT_EQ(evidence.definitions[0], (LspLocation{"pkg/mod.py", 3, 5, 3, 12}));
  ASSERT_EQ(evidence.references.size(), 2u);  // the repeat dropped; the library file keeps its absolute path
  EXPECT_EQ(evidence.references[1].file, "/usr/lib/python3/os.py");

  std::optional<LspHoverInfo> hover = collect_lsp_hover(project_.root(), "pkg/mod.py", 3, "handler", 2.0);
  ASSERT_TRUE(hover);
  EXPECT_EQ(hover->contents, "def handler(x)");
  // The hover answer holds no range, so the position has to come from the searched symbol: 2 and
  // 4, each plus one.
  EXPECT_EQ(std::tie(hover->file, hover->line, hover->col), std::make_tuple(std::string("pkg/mod.py"), 3, 5));

  std::vector<LspSymbolInfo> tree = collect_lsp_symbol_tree(project_.root(), "pkg/mod.py", 2.0);
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree[0].file, "pkg/mod.py");
  ASSERT_EQ(tree[0].children.size(), 1u);
  // The answer names no file at all. The collector enters the requested one, and must do so in
  // nested symbols too.
  EXPECT_EQ(tree[0].children[0].file, "pkg/mod.py");
}

TEST_F(LspCollectors, SymbolCollectorsSkipAndFailQuietly) {
  // The file was never created either, so the reason shows that the type is checked before the
  // file's existence.
  LspRunResult unsupported = collect_lsp_symbol_evidence(project_.root(), "notes.txt", 1, "x", 1.0);
  EXPECT_EQ(std::tie(unsupported.server, unsupported.language, unsupported.status, unsupported.reason),
            std::make_tuple(std::string("lsp"), std::string("unknown"), std::string("skipped"),
                            std::string("unsupported file type")));
  // The language is already known from the extension, but no server has been chosen when the file
  // turns out to be missing.
  LspRunResult gone = collect_lsp_symbol_evidence(project_.root(), "pkg/gone.py", 1, "x", 1.0);
  EXPECT_EQ(std::tie(gone.server, gone.language, gone.reason),
            std::make_tuple(std::string("lsp"), std::string("python"), std::string("file not found")));
  // These two collectors have no place for a reason and simply return nothing.
  EXPECT_FALSE(collect_lsp_hover(project_.root(), "pkg/gone.py", 1, "x", 1.0));
  EXPECT_TRUE(collect_lsp_symbol_tree(project_.root(), "notes.txt", 1.0).empty());

  Json error = {{"code", -32603}, {"message", "internal"}};
  // The definition succeeds and the references fail, so the run breaks halfway with one result
  // already in hand. The symbol tree request gets no answer at all and runs into its time limit.
  fake_.script({{"on",
                 {{"textDocument/definition", {{{"reply", {{"uri", "$uri"}, {"range", range(2, 4, 2, 11)}}}}}},
                  {"textDocument/references", {{{"reply_error", error}}}},
                  {"textDocument/hover", {{{"reply_error", error}}}},
                  {"textDocument/documentSymbol", Json::array()}}}});
  LspRunResult failed = collect_lsp_symbol_evidence(project_.root(), "pkg/mod.py", 3, "handler", 1.0);
  EXPECT_EQ(failed.status, "failed");
  EXPECT_EQ(failed.reason, R"({"code": -32603, "message": "internal"})");
  EXPECT_TRUE(failed.definitions.empty()) << "a failed run keeps nothing it gathered before the failure";
  EXPECT_FALSE(collect_lsp_hover(project_.root(), "pkg/mod.py", 3, "handler", 1.0));
  std::vector<std::string> logged;
  // Set only after the failing hover call above, so the single line expected below belongs to the
  // symbol tree alone.
  set_log_sink([&](std::string_view line) { logged.emplace_back(line); });
  EXPECT_TRUE(collect_lsp_symbol_tree(project_.root(), "pkg/mod.py", 0.2).empty());
  // The sink refers to the local vector and must be removed before that goes out of scope.
  set_log_sink({});
  ASSERT_EQ(logged.size(), 1u);
  // Searched for within the line, so other text may stand around it; the message has to name both
  // the file and the cause.
  EXPECT_NE(logged[0].find("[WARNING] korvane.lsp: LSP symbol collection failed for pkg/mod.py: LSP request timed out: "
                           "textDocument/documentSymbol"),
            std::string::npos)
      << logged[0];
}

// ---------------------------------------------------------------------------------------------------------------
// Evidence lines

TEST(LspEvidenceLines, CountsListsAndHover) {
  LspRunResult skipped;
  skipped.language = "python";
  skipped.status = "skipped";
  skipped.reason = "file not found";
  // No server is set, and so the output has no server line: the reason directly follows the
  // status.
  Json evidence = run_result_to_dict(skipped);
  EXPECT_EQ(cli::format_lsp_evidence(evidence),
            (std::vector<std::string>{"", "### LSP evidence", "", "- Status: skipped", "- Reason: file not found",
                                      "- Definitions: 0", "- References: 0"}));

  LspRunResult ok;
  ok.server = "pyright-langserver";
  ok.language = "python";
  ok.status = "ok";
  ok.definitions.push_back({"a.py", 3, 5, 3, 12});
  // There are more references than the list shows. The count line still says 25, but only the
  // first 20 are written.
  for (int i = 1; i <= 25; ++i) ok.references.push_back({"b.py", i, 1, i, 2});
  Json full = run_result_to_dict(ok);
  // Hover is not part of a run result and is added under its own key. The text starts with a blank
  // line, which must be passed over. It is cut after 300 characters: 299 times h and the é, which
  // fills two bytes, so counting bytes would split or lose it.
  full["hover"] = {
      {"file", "a.py"}, {"line", 3}, {"col", 5}, {"contents", "  \n" + std::string(299, 'h') + "é tail\n"}};
  std::vector<std::string> lines = cli::format_lsp_evidence(full);
  EXPECT_EQ(lines[4], "- Server: pyright-langserver");
  EXPECT_EQ(lines[5], "- Hover: " + std::string(299, 'h') + "é");
  EXPECT_EQ(lines[6], "- Definitions: 1");
  EXPECT_EQ(lines[7], "  - `a.py:3:5`");
  EXPECT_EQ(lines[8], "- References: 25");
  // Nine lines come before the list of references, at indexes 0 to 8, followed by the 20 entries.
  EXPECT_EQ(lines.size(), 9u + 20u);
  EXPECT_EQ(lines.back(), "  - `b.py:20:1`");

  full["hover"]["contents"] = " \n\t";
  // A hover text of nothing but white space produces no line, so the definitions move up from
  // index 6 to 5.
  EXPECT_EQ(cli::format_lsp_evidence(full)[5], "- Definitions: 1");
}

}  // namespace
}  // namespace korvane
