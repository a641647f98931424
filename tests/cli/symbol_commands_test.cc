// query-symbol, call-chain, file-detail, refs and orphan run as the real binary on small projects.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_korvane.h"
#include "support/temp_project.h"
#include "util/json.h"

namespace korvane {
namespace {

using testing_support::RunOutcome;
using testing_support::TempProject;

// Runs the symbol commands of the real binary on small Python projects and compares their text,
// JSON, stderr and exit codes with fixed expectations. Most tests share one fixture whose files
// are written before the test body, so the line numbers and reference counts they expect all
// follow from that source text. Helper functions add the project and home to the arguments and
// reduce a JSON object to its keys in order, which makes key order part of what is checked. The
// module share test at the end builds its own projects instead.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (const auto& item : object.items()) out.push_back(item.key());
  return out;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A small Python package: a parser module with one caller chain, a second parse function and a dead helper.
class SymbolCommands : public testing::Test {
 protected:
  void SetUp() override {
    project_.write("pkg/parser.py",
                   "def parse(text):\n"
                   "    return tokenize(text)\n"
                   "\n"
                   "\n"
                   "def tokenize(text):\n"
                   "    return text.split()\n"
                   "\n"
                   "\n"
                   "def parseArgs(argv):\n"
                   "    return parse(' '.join(argv))\n"
                   "\n"
                   "\n"
                   "def _unused_helper():\n"
                   "    return 1\n");
    // The import ties this call to the parse in pkg/parser.py, which gives that function two
    // callers, run and parseArgs, and leaves the one in legacy/old.py with none.
    project_.write("pkg/cli.py",
                   "from pkg.parser import parse\n"
                   "\n"
                   "\n"
                   "def run(argv):\n"
                   "    return parse(argv[0])\n");
    // A second function with the same name makes a bare `parse` ambiguous, so commands that need
    // one symbol must be given --file-path.
    project_.write("legacy/old.py",
                   "def parse(blob):\n"
                   "    return blob\n");
  }

  // Inserts the project option behind the subcommand, so args must not be empty and its first
  // element must be the command name.
  RunOutcome run(std::vector<std::string> args) {
    args.insert(args.begin() + 1, {"-p", project_.root()});
    return testing_support::run_korvane_at_home(args, project_.home());
  }

  TempProject project_;
};

TEST_F(SymbolCommands, QuerySymbolGroupsExactAndFuzzy) {
  // Three results: the two functions named parse are exact matches and parseArgs is the fuzzy one.
  RunOutcome text = run({"query-symbol", "--symbol", "parse", "--no-lsp"});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_TRUE(text.out.starts_with("Found 3 matching results.\n\n2 exact candidates; use `--file-path` to narrow.\n"))
      << text.out;
  // The expected text stops before the path, so either of the two parse functions may come first.
  EXPECT_TRUE(contains(text.out, "## Exact matches `parse` (2)\n\n- **parse** (function) `"));
  // The text ends at PR= to leave the score itself open.
  EXPECT_TRUE(contains(text.out, "\n## Fuzzy matches (1)\n\n- **parseArgs** (function) `pkg/parser.py:9` PR="));
  EXPECT_TRUE(contains(text.out, "  - params: `argv`"));

  // The filter removes the parse in pkg/parser.py and also the fuzzy parseArgs, which leaves a
  // total of 1.
  RunOutcome filtered =
      run({"query-symbol", "--symbol", "parse", "--file-path", "legacy/old.py", "--no-lsp", "--json"});
  EXPECT_EQ(filtered.exit_code, 0);
  Json doc = Json::parse(filtered.out);
  EXPECT_EQ(keys(doc),
            (std::vector<std::string>{"query", "total_results", "exact_matches", "fuzzy_matches", "file_filter"}));
  EXPECT_EQ(doc["total_results"], 1);
  EXPECT_EQ(keys(doc["exact_matches"][0]),
            (std::vector<std::string>{"name", "kind", "file", "line", "pagerank", "signature", "params"}));
}

TEST_F(SymbolCommands, QuerySymbolWithoutMatches) {
  // Besides a plain unknown name, the symbols include a malformed regular expression and shell
  // syntax. Both must be handled as literal text and come back unchanged in the message.
  struct Case {
    std::string symbol;
  } cases[] = {{"nothing_here"}, {"a.*(["}, {"$(rm -rf /)"}};
  for (const Case& c : cases) {
    RunOutcome text = run({"query-symbol", "--symbol", c.symbol, "--no-lsp"});
    // With text output a search without matches exits with 3, while the JSON form below reports
    // the same result with 0.
    EXPECT_EQ(text.exit_code, 3) << c.symbol;
    EXPECT_EQ(text.out, "");
    // Log lines may come before the message, so the comparison starts at "> No" and runs to the
    // end of stderr. If the marker is absent, substr throws std::out_of_range and the test fails
    // there.
    EXPECT_EQ(text.err.substr(text.err.find("> No")), "> No matches found for `" + c.symbol + "`\n");
  }
  RunOutcome json = run({"query-symbol", "--symbol", "nothing_here", "--json", "--no-lsp"});
  EXPECT_EQ(json.exit_code, 0);
  // An empty result has its own shape: one `matches` list instead of the exact and fuzzy lists,
  // and a null file_filter when no filter was given.
  EXPECT_EQ(json.out, "{\"matches\": [], \"query\": \"nothing_here\", \"file_filter\": null}\n");
  // tokenize does exist, but in pkg/parser.py, so here it is the file filter that empties the
  // result.
  RunOutcome other_file =
      run({"query-symbol", "--symbol", "tokenize", "--file-path", "pkg/cli.py", "--json", "--no-lsp"});
  EXPECT_EQ(other_file.out, "{\"matches\": [], \"query\": \"tokenize\", \"file_filter\": \"pkg/cli.py\"}\n");
}

// A file deleted since the last scan takes its symbols with it: the next call scans again.
TEST_F(SymbolCommands, SymbolOfADeletedFile) {
  // This run must succeed first: it proves that the symbol was known before the file is removed,
  // so the later failure can be put down to the deletion.
  ASSERT_EQ(run({"call-chain", "--symbol", "parse", "--file-path", "legacy/old.py"}).exit_code, 0);
  std::filesystem::remove(std::filesystem::path(project_.root()) / "legacy/old.py");
  RunOutcome gone = run({"call-chain", "--symbol", "parse", "--file-path", "legacy/old.py"});
  EXPECT_EQ(gone.exit_code, 1);
  EXPECT_TRUE(contains(gone.err, "> Symbol `parse` not found in `legacy/old.py`")) << gone.err;
  // The same deleted file is now addressed by path rather than by symbol, and that must fail with
  // exit code 1 too.
  RunOutcome detail = run({"file-detail", "--file-path", "legacy/old.py", "--no-lsp"});
  EXPECT_EQ(detail.exit_code, 1);
  EXPECT_TRUE(contains(detail.err, "[korvane] file-detail failed: ")) << detail.err;
}

// With LSP on and no language server to be found, the evidence says so and the command still succeeds.
TEST_F(SymbolCommands, LspEvidenceWithoutAServer) {
  // A PATH that leads nowhere keeps a language server installed on the machine from being found,
  // so the result is the same everywhere. HOME still points at the project's own home.
  testing_support::KorvaneRunOptions options;
  options.env = {{"HOME", project_.home()}, {"PATH", "/nonexistent"}};
  // Repeats the argument handling of run() but passes the options along, which the fixture's
  // helper has no parameter for.
  auto lsp_run = [&](std::vector<std::string> args) {
    args.insert(args.begin() + 1, {"-p", project_.root()});
    return testing_support::run_korvane(args, project_.home(), options);
  };
  RunOutcome query = lsp_run({"query-symbol", "--symbol", "tokenize"});
  EXPECT_EQ(query.exit_code, 0) << query.err;
  // ends_with requires the evidence to be the last section of the report, with zero counts still
  // printed when the lookup was skipped.
  EXPECT_TRUE(
      query.out.ends_with("\n### LSP evidence\n\n- Status: skipped\n- Server: pyright-langserver\n"
                          "- Reason: local LSP server executable not found\n- Definitions: 0\n"
                          "- References: 0\n"))
      << query.out;
  RunOutcome refs = lsp_run({"refs", "--symbol", "tokenize", "--json"});
  EXPECT_EQ(Json::parse(refs.out)["lsp"]["status"], "skipped");
  RunOutcome detail = lsp_run({"file-detail", "--file-path", "pkg/cli.py", "--json"});
  EXPECT_EQ(detail.exit_code, 0);
  // The key remains in the document as an empty array, so a reader of the JSON need not handle its
  // absence.
  EXPECT_EQ(Json::parse(detail.out)["lsp_symbol_tree"], Json::array());
}

TEST_F(SymbolCommands, EmptySymbolIsAnInvalidArgument) {
  for (const char* command : {"query-symbol", "call-chain", "refs"}) {
    // A value of just a space and a tab is as empty as no value at all. The joined form puts the
    // value in the same argument as the option name.
    for (const char* value : {"--symbol=", "--symbol= \t"}) {
      RunOutcome out = run({command, value});
      // Exit code 2 marks a bad argument, in contrast to the 1 these tests expect for an ambiguous
      // or unknown symbol.
      EXPECT_EQ(out.exit_code, 2) << command;
      EXPECT_TRUE(contains(out.err, std::string("[korvane] ") + command + " failed: --symbol must not be empty"))
          << out.err;
    }
  }
}

TEST_F(SymbolCommands, CallChainSelectionAndDirections) {
  // query-symbol lists both parse functions, but a call chain needs a single starting point and so
  // refuses to choose.
  RunOutcome ambiguous = run({"call-chain", "--symbol", "parse"});
  EXPECT_EQ(ambiguous.exit_code, 1);
  EXPECT_TRUE(contains(ambiguous.err, "> Symbol `parse` has multiple candidates; use `--file-path` to specify:\n"));

  RunOutcome both = run({"call-chain", "--symbol", "parse", "--file-path", "pkg/parser.py"});
  EXPECT_EQ(both.exit_code, 0) << both.err;
  EXPECT_TRUE(
      both.out.starts_with("## Call Chain — `parse`\n\n- **Type**: function\n- **Location**: `pkg/parser.py:1`"));
  // The two callers are run and parseArgs. The brackets around the count are full-width characters
  // and must match exactly.
  EXPECT_TRUE(contains(both.out, "### Called by（2）\n\n"));
  EXPECT_TRUE(contains(both.out, "- `run` (function) — `pkg/cli.py:4`"));
  EXPECT_TRUE(contains(both.out, "\n### Calls（1）\n\n- `tokenize` (function) — `pkg/parser.py:5`\n"));

  // Depth 1 stops at the direct caller, so the functions that call parse are absent from this
  // exact output.
  RunOutcome callers = run({"call-chain", "--symbol", "tokenize", "--direction", "callers", "--depth", "1"});
  EXPECT_EQ(callers.out, "## Call Chain — `tokenize`\n\n- `parse` (pkg/parser.py:1)\n");
  // The largest 32-bit signed depth must work like any other large depth: the walk goes one step
  // past parse, reaches run and ends when callers run out.
  RunOutcome deeper = run({"call-chain", "--symbol", "tokenize", "--direction", "callers", "--depth", "2147483647"});
  EXPECT_TRUE(contains(deeper.out, "- `run` (pkg/cli.py:4)"));
  // A negative depth is not an error; it yields the heading with no entries.
  RunOutcome none = run({"call-chain", "--symbol", "tokenize", "--direction", "callers", "--depth", "-4"});
  EXPECT_EQ(none.out, "## Call Chain — `tokenize`\n\n");

  RunOutcome json = run({"call-chain", "--symbol", "tokenize", "--direction", "callers", "--json"});
  Json doc = Json::parse(json.out);
  EXPECT_EQ(keys(doc), (std::vector<std::string>{"symbol", "direction", "depth", "callers", "callees"}));
  EXPECT_EQ(keys(doc["symbol"]),
            (std::vector<std::string>{"id", "name", "kind", "file", "line", "signature", "pagerank"}));
  // callees is present even though just the callers were asked for, so the document has the same
  // keys and the unused side is empty.
  EXPECT_EQ(doc["callees"], Json::array());
  EXPECT_EQ(doc["callers"][0], Json::parse(R"({"name": "parse", "file": "pkg/parser.py", "line": 1})"));

  // An unknown symbol shares exit code 1 with an ambiguous one, and the message is what tells them
  // apart.
  RunOutcome missing = run({"call-chain", "--symbol", "zzz"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(contains(missing.err, "> Symbol `zzz` not found"));
}

TEST_F(SymbolCommands, FileDetailPathsAndJson) {
  // The leading ./ and the doubled slash must be normalised away, as the heading shows the plain
  // relative path.
  RunOutcome text = run({"file-detail", "--file-path", "./pkg//parser.py", "--no-lsp"});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_TRUE(text.out.starts_with("## File Detail — `pkg/parser.py`\n\n4  symbols\nCross-file references: "))
      << text.out;
  EXPECT_TRUE(contains(text.out, "- `tokenize` (function) — L5 PR="));
  EXPECT_TRUE(contains(text.out, "  - called by: parse\n"));

  RunOutcome json = run({"file-detail", "--file-path", "pkg/parser.py", "--json", "--max-symbols", "-1"});
  Json doc = Json::parse(json.out);
  EXPECT_EQ(keys(doc),
            (std::vector<std::string>{"file", "symbol_count", "symbols", "imports", "calls", "lsp_symbol_tree"}));
  // The count is taken before the limit applies: four symbols are reported while 4 - 1 = 3 are
  // listed.
  EXPECT_EQ(doc["symbol_count"], 4);
  EXPECT_EQ(doc["symbols"].size(), 3u);  // a negative limit drops that many from the end
  EXPECT_EQ(keys(doc["symbols"][0]),
            (std::vector<std::string>{"name", "kind", "line", "pagerank", "signature", "params"}));
  EXPECT_EQ(doc["calls"][0], Json::parse(R"(["tokenize", 2, "direct"])"));

  struct Case {
    std::string path;
    std::string error;
  } cases[] = {{"../outside.py", "outside"}, {"pkg/missing.py", "not"}, {"", "empty"}, {"-x.py", "-"}};
  for (const Case& c : cases) {
    // With the value joined to the option, the empty path and the one starting with a dash both
    // reach the path check as values.
    RunOutcome bad = run({"file-detail", "--file-path=" + c.path, "--no-lsp"});
    EXPECT_EQ(bad.exit_code, 1) << c.path;
    EXPECT_TRUE(contains(bad.err, "[korvane] file-detail failed: ")) << c.path << bad.err;
    EXPECT_EQ(bad.out, "");
  }
}

TEST_F(SymbolCommands, RefsForOneSymbolAndGlobal) {
  RunOutcome one = run({"refs", "--symbol", "tokenize", "--no-lsp"});
  EXPECT_EQ(one.exit_code, 0) << one.err;
  // The whole report is compared. tokenize has one caller, so it is no entry point, and it calls
  // no project function, so it is a leaf.
  EXPECT_EQ(one.out,
            "## Reference Analysis — `tokenize`\n\n"
            "- Referenced by:  1\n"
            "- Calls: 0\n"
            "- Entry point:  No\n"
            "- Leaf function:  Yes\n\n"
            "**Called by** (Top 10):\n"
            "  - `parse` (pkg/parser.py:1)\n");
  RunOutcome json = run({"refs", "--symbol", "parse", "--file-path", "pkg/parser.py", "--json", "--no-lsp"});
  Json doc = Json::parse(json.out);
  EXPECT_EQ(keys(doc),
            (std::vector<std::string>{"symbol", "id", "called_by", "calls", "ref_count", "is_entry", "is_leaf"}));
  // Calls from run and parseArgs make two; the parse in legacy/old.py is a separate symbol and
  // adds nothing.
  EXPECT_EQ(doc["ref_count"], 2);
  EXPECT_EQ(doc["called_by"][0]["name"], "run");  // ascending id order: pkg/cli.py before pkg/parser.py

  RunOutcome ambiguous = run({"refs", "--symbol", "parse", "--no-lsp"});
  EXPECT_EQ(ambiguous.exit_code, 1);
  EXPECT_TRUE(contains(ambiguous.err, "has multiple candidates"));

  // Leaving out --symbol switches refs to the project-wide summary, which has a different set of
  // keys.
  RunOutcome global = run({"refs", "--json"});
  Json all = Json::parse(global.out);
  EXPECT_EQ(keys(all),
            (std::vector<std::string>{"total_symbols", "entry_points", "orphaned_symbols", "most_referenced"}));
  // Four symbols in pkg/parser.py and one each in pkg/cli.py and legacy/old.py.
  EXPECT_EQ(all["total_symbols"], 6);
  // The parse in legacy/old.py has no callers or callees either, yet the list is expected to hold
  // just the underscore helper.
  EXPECT_EQ(all["orphaned_symbols"],
            Json::parse(R"([{"name": "_unused_helper", "file": "pkg/parser.py", "line": 13}])"));
  EXPECT_EQ(all["most_referenced"][2],
            Json::parse(R"({"name": "tokenize", "file": "pkg/parser.py", "line": 5, "ref_count": 1})"));
  RunOutcome global_text = run({"refs"});
  EXPECT_TRUE(
      global_text.out.starts_with("## Global Reference Analysis\n\n- Total symbols:  6\n- Entry point:  3\n"
                                  "- Orphaned symbols:  1\n\n**Most referenced** (Top 10):\n  - `parse`: 2  "
                                  "references ("))
      << global_text.out;
}

TEST_F(SymbolCommands, OrphanTiersAndThreshold) {
  RunOutcome text = run({"orphan"});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  // The single candidate has a confidence of 70%, and the two threshold runs below are chosen
  // around that number.
  EXPECT_TRUE(
      text.out.starts_with("## Dead Code Analysis\n\nTotal 1 candidates (0 structural elements filtered)\n\n"
                           "### 🔴 HIGH (review recommended) — 1\n\n**`pkg/`** (1)\n"
                           "- `_unused_helper` (function) `pkg/parser.py:13` — 70% | no callers or callees\n"))
      << text.out;
  EXPECT_TRUE(contains(text.out,
                       "\n## Pre-deletion checklist\n\n1. Verify each candidate with `refs --project "
                       "<project> --symbol <name>` or `query-symbol` before deletion.\n"));

  // 90 is above the candidate's 70, so nothing remains. The report must then say that the filter
  // caused this and propose a lower value.
  RunOutcome high = run({"orphan", "--min-confidence", "90"});
  EXPECT_TRUE(
      high.out.ends_with("Confidence threshold: 90 (low-confidence items filtered)\n\n\n"
                         "> Using `--min-confidence 90` filter returned no results.\n"
                         "> Try a lower threshold, e.g.: `--min-confidence 70`\n"))
      << high.out;

  // 65 is below 70, so the candidate stays and keeps its place in the high tier.
  RunOutcome json = run({"orphan", "--json", "--min-confidence", "65"});
  Json doc = Json::parse(json.out);
  EXPECT_EQ(keys(doc), (std::vector<std::string>{"project_root", "total_candidates", "filtered_structural",
                                                 "high_confidence", "medium_confidence", "low_confidence"}));
  EXPECT_EQ(doc["total_candidates"], 1);
  EXPECT_EQ(doc["high_confidence"].size(), 1u);
  EXPECT_EQ(doc["medium_confidence"].size(), 0u);
}

// Eight modules of one tier share a per-tier budget of 20: each shows 3 (the floor); two modules show 10 each.
TEST(OrphanModules, PerModuleShare) {
  // shown_each follows from the limit of 20: 20 / 8 = 2 is raised to the floor of 3, so 24 entries
  // appear in spite of the limit, while 20 / 2 = 10 is used as it is.
  struct Case {
    int modules;
    int per_module;
    size_t shown_each;
  } cases[] = {{8, 5, 3}, {2, 12, 10}};
  for (const Case& c : cases) {
    // A new project for each case keeps the modules of the previous case out of the count.
    TempProject project;
    for (int m = 0; m < c.modules; ++m) {
      std::string body;
      for (int i = 0; i < c.per_module; ++i) body += "def _dead" + std::to_string(i) + "():\n    return 0\n\n\n";
      project.write("m" + std::to_string(m) + "/code.py", body);
    }
    RunOutcome out =
        testing_support::run_korvane_at_home({"orphan", "-p", project.root(), "--limit", "20"}, project.home());
    // What a module hides: 5 - 3 = 2 in the first case and 12 - 10 = 2 in the second.
    size_t left = static_cast<size_t>(c.per_module) - c.shown_each;
    size_t n = 0;
    // Counts the "... more" lines by searching on from one past the last hit. Their number must
    // equal the number of modules, which shows that the budget was shared evenly rather than used
    // up by the first ones.
    for (size_t at = out.out.find("  ... " + std::to_string(left) + " more\n"); at != std::string::npos;
         at = out.out.find("  ... " + std::to_string(left) + " more\n", at + 1)) {
      ++n;
    }
    EXPECT_EQ(n, static_cast<size_t>(c.modules)) << out.out;
  }
}

}  // namespace
}  // namespace korvane
