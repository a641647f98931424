// The query, search and state-map commands run as the real binary on small projects.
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

// Runs search, query and state-map through the real binary and checks their reports, JSON and exit
// codes. The base fixture starts with an empty project that a test fills itself; a derived one
// adds a TypeScript project for the query tests. Arguments pass through one shared helper that
// adds the project and home, and the JSON helper of the derived fixture builds on it. Several
// tests run the command repeatedly in the same project, so files added between runs must be picked
// up.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (const auto& item : object.items()) out.push_back(item.key());
  return out;
}

class TopicCommands : public testing::Test {
 protected:
  // The project option is inserted at position 1, so callers must pass the subcommand first.
  RunOutcome run(std::vector<std::string> args) {
    args.insert(args.begin() + 1, {"-p", project_.root()});
    return testing_support::run_korvane_at_home(args, project_.home());
  }
  TempProject project_;
};

TEST_F(TopicCommands, SearchRanksFallsBackAndReportsNothing) {
  // With no source files there is nothing to fall back on, so search exits with 3. Once the
  // project has symbols, a query without a match gets the hotspot list and exit code 0.
  RunOutcome empty = run({"search", "-q", "anything"});
  EXPECT_EQ(empty.exit_code, 3);
  EXPECT_EQ(empty.out, "> No symbols found for query: `anything`\n");

  project_.write("billing/discount.py",
                 "def apply_checkout_discount(cart):\n"
                 "    \"\"\"Apply the discount code to the checkout cart.\"\"\"\n"
                 "    return cart\n"
                 "\n"
                 "def unrelated():\n"
                 "    return 1\n");
  // The query is a whole sentence, and --top-k 1 makes the first-ranked symbol the entire result.
  RunOutcome found = run({"search", "-q", "where is the checkout discount applied?", "--top-k", "1"});
  EXPECT_EQ(found.exit_code, 0);
  // Cutting at "score=" leaves the score open. If that text is missing, find returns npos, the
  // whole output is compared and the test fails.
  EXPECT_EQ(found.out.substr(0, found.out.find("score=")),
            "Found 1 symbols (backend: BM25)\n\n"
            "## Search results for `where is the checkout discount applied?`\n\n"
            "- **apply_checkout_discount** (function) `billing/discount.py:1` ");

  // Three ways to match nothing: no word characters, an unknown word and a very long word.
  for (const std::string& query : {std::string("?!*"), std::string("zzz"), std::string(10000, 'x')}) {
    RunOutcome fallback = run({"search", "-q", query});
    EXPECT_EQ(fallback.exit_code, 0);
    // rfind with position 0 can match just at the start, so this is a prefix test.
    EXPECT_EQ(
        fallback.out.rfind("(fallback — no direct matches found)\n\n## Hotspot files (no symbol matches for `", 0), 0u)
        << fallback.out;
    EXPECT_NE(fallback.out.find("- `billing/discount.py` — 2 symbols, semantic density: 2.0\n"), std::string::npos);
  }
  EXPECT_EQ(run({"search", "-q", "discount", "--top-k", "0"}).exit_code, 0);
}

// A TypeScript project where the topic "discount" appears in paths, symbols and lines.
class QueryCommand : public TopicCommands {
 protected:
  // The files match the topic in different ways. src/discount.ts has it in path, symbol and
  // comment; lib/cart.ts has it in neither its path nor its own function name and is linked
  // through its call. srcx begins with the same letters as src, which tests that path filters
  // compare whole folder names.
  void SetUp() override {
    project_.write("src/discount.ts",
                   "export function applyDiscount(total: number) {\n"
                   "  // checkout discount rule\n"
                   "  return total * 0.9;\n"
                   "}\n");
    project_.write("lib/cart.ts",
                   "import { applyDiscount } from \"../src/discount\";\n"
                   "export function checkout(total: number) {\n"
                   "  return applyDiscount(total);\n"
                   "}\n");
    project_.write("srcx/banner.ts", "export function discountBanner() {\n  return \"discount\";\n}\n");
    project_.write("tests/discount.test.ts",
                   "import { applyDiscount } from \"../src/discount\";\n"
                   "test(\"discount\", () => applyDiscount(1));\n");
  }
  static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
  // The query arguments go in front, so run() still finds the subcommand first: query -p <root> -q
  // discount --json, then the extra options.
  Json json(std::vector<std::string> args) {
    args.insert(args.begin(), {"query", "-q", "discount", "--json"});
    RunOutcome out = run(args);
    // EXPECT is used because ASSERT needs a function returning void. After a failure the parse
    // below still runs and may throw.
    EXPECT_EQ(out.exit_code, 0) << out.err;
    return Json::parse(out.out);
  }
  // Joins both lists with the core files first, so a test can compare the order without knowing
  // which list a file fell into.
  static std::vector<std::string> paths(const Json& doc) {
    std::vector<std::string> out;
    for (const char* key : {"coreFiles", "supportingFiles"}) {
      for (const Json& m : doc["result"][key]) out.push_back(m["path"]);
    }
    return out;
  }
};

TEST_F(QueryCommand, TextReport) {
  RunOutcome out = run({"query", "-q", "discount"});
  ASSERT_EQ(out.exit_code, 0) << out.err;
  // The prefix ends after the first reading entry, leaving the order of the remaining files open.
  // The four matched files include the test, which the summary also counts separately.
  EXPECT_EQ(out.out.rfind("# Topic Map — discount\n\nQuery: `discount`\nProject: `" + project_.root() +
                              "`\nFiles considered: 4\nMatched files: 4\nMatched symbols: 3\n\n"
                              "## Summary\n4 files matched, 1 test.\n\n"
                              "## Recommended Reading Order\n\n"
                              "1. `src/discount.ts` — Related match (score=50)\n",
                          0),
            0u)
      << out.out;
  for (const std::string& part : {
           std::string("| `src/discount.ts` | other | 50 | path hit: discount; filename hit: discount |\n"),
           std::string("## Supporting Files\n\n- `tests/discount.test.ts` (test, score=23): path hit: discount; "
                       "filename hit: discount\n- `lib/cart.ts` (other, score=12): call-neighbor hit: applyDiscount\n"),
           std::string("| `tests/discount.test.ts` | `src/discount.ts` | high |\n"),
           std::string("| `applyDiscount` | `src/discount.ts` | 1 | other |\n"),
           std::string("## Matched Lines\n\n### `src/discount.ts`\n\n"
                       "  >    1 | export function applyDiscount(total: number) {\n"
                       "  >    2 |   // checkout discount rule\n"
                       " ...    3 |   return total * 0.9;\n"
                       " ...    4 | }\n\n"),
           std::string("## Related Commands\n\n- `korvane file-detail --project . --file-path src/discount.ts`\n"
                       "- `korvane refs --project . --symbol applyDiscount`\n"
                       "- `korvane call-chain --project . --symbol applyDiscount`\n"),
       }) {
    EXPECT_TRUE(has(out.out, part)) << part << "\n---\n" << out.out;
  }
  // Zero or negative context removes the whole section, including the matching lines themselves,
  // without failing the command.
  for (const char* context : {"0", "-3"}) {
    RunOutcome none = run({"query", "-q", "discount", "--context-lines", context});
    EXPECT_EQ(none.exit_code, 0);
    EXPECT_FALSE(has(none.out, "## Matched Lines")) << context;
  }
  RunOutcome huge = run({"query", "-q", "discount", "--context-lines", "2000000000"});
  EXPECT_EQ(huge.exit_code, 0);
  EXPECT_TRUE(has(huge.out, " ...    4 | }\n"));
}

TEST_F(QueryCommand, PathFiltersAndTests) {
  struct Case {
    std::vector<std::string> args;
    int considered;
  };
  // Of four files, src,lib keeps two and src keeps one, with or without the slash, since srcx is
  // another folder. Blank list items are ignored, so " , ," filters nothing. An absolute path
  // inside the project works like a relative one. Excluding srcx and tests leaves 4 - 2 = 2.
  const std::vector<Case> cases = {
      {{}, 4},
      {{"--paths", "src,lib"}, 2},
      {{"--paths", "src/"}, 1},
      {{"--paths", "src"}, 1},
      {{"--paths", " , ,"}, 4},
      {{"--paths", project_.root() + "/srcx"}, 1},
      {{"--exclude", "srcx,tests"}, 2},
      {{"--no-tests"}, 3},
  };
  for (const Case& c : cases) {
    Json doc = json(c.args);
    EXPECT_EQ(doc["result"]["filesConsidered"], c.considered) << c.args.size();
  }
  // Filtering by path must also keep the ranking, with the direct match ahead of the file that
  // calls it.
  std::vector<std::string> kept = paths(json({"--paths", "src,lib"}));
  EXPECT_EQ(kept, (std::vector<std::string>{"src/discount.ts", "lib/cart.ts"}));
  Json with_tests = json({});
  EXPECT_EQ(with_tests["result"]["tests"][0]["testFile"], "tests/discount.test.ts");
  EXPECT_EQ(with_tests["result"]["tests"][0]["reason"], "exact filename match");
  EXPECT_TRUE(json({"--no-tests"})["result"]["tests"].empty());
  EXPECT_EQ(keys(with_tests), (std::vector<std::string>{"command", "project", "query", "scanStats", "result"}));
  EXPECT_EQ(keys(with_tests["result"]), (std::vector<std::string>{"filesConsidered", "matchedFiles", "readingOrder",
                                                                  "coreFiles", "supportingFiles", "tests", "symbols"}));
}

TEST_F(QueryCommand, BadPathsFailWithTheNormalisationMessage) {
  // A lone slash in the list is an error because nothing is left of it after normalisation, unlike
  // the blank items that are skipped. The joined --paths= form keeps -rf from being read as an
  // option.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--paths", "../elsewhere"}, "path is outside project: ../elsewhere"},
      {{"--paths=-rf"}, "unsafe path starts with '-': -rf"},
      {{"--exclude", "src,/"}, "path is empty"},
      {{"--paths", "."}, "path must reference a project file or subdirectory: ."},
  };
  for (const auto& [args, message] : cases) {
    std::vector<std::string> all = {"query", "-q", "discount"};
    all.insert(all.end(), args.begin(), args.end());
    // Calls run() directly because the json() helper expects success.
    RunOutcome out = run(all);
    EXPECT_EQ(out.exit_code, 1) << message;
    EXPECT_TRUE(has(out.err, "[korvane] query failed: " + message + "\n")) << out.err;
    EXPECT_EQ(out.out, "");
  }
}

TEST_F(QueryCommand, OddQueriesStillReport) {
  // Punctuation, regular expression syntax and Cyrillic text must be taken as plain queries, and a
  // limit of zero result files must still leave the report's later headings in place.
  for (const std::string& query : {std::string("?!*"), std::string("(.*)+[a]\\d"), std::string("скидка")}) {
    RunOutcome out = run({"query", "-q", query, "--max-result-files", "0"});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_TRUE(has(out.out, "## Key Symbols")) << query;
  }
  // The query is printed twice in the heading, so 10,000 characters meet the report's size limit.
  RunOutcome long_query = run({"query", "-q", std::string(10000, 'z')});
  EXPECT_EQ(long_query.exit_code, 0);
  // The marker has to be the very end of the output, so nothing may be appended after the cut.
  EXPECT_TRUE(long_query.out.ends_with("\n\n[output truncated]\n"));
  RunOutcome fallback = run({"query", "-q", "zebra"});
  // A hotspot file may land in the core table or in the supporting list, and these print the role
  // differently, so either form passes.
  EXPECT_TRUE(has(fallback.out, "| hotspot |") || has(fallback.out, "(hotspot, score=")) << fallback.out;
  EXPECT_TRUE(has(fallback.out, "(fallback — no direct matches found)"));
}

TEST_F(TopicCommands, QueryMarksLargeSymbols) {
  std::string body = "def big_discount():\n";
  for (int i = 0; i < 150; ++i) body += "    x = " + std::to_string(i) + "\n";
  project_.write("big_discount.py", body);
  RunOutcome out = run({"query", "-q", "discount"});
  // The line range after the name is the mark for a large symbol; the short applyDiscount appears
  // in its table row without one.
  EXPECT_NE(out.out.find("| `big_discount` (L1-L151) | `big_discount.py` | 1 |"), std::string::npos) << out.out;
}

TEST_F(TopicCommands, StateMap) {
  project_.write("src/status.rs",
                 "pub enum Status {\n    A,\n    B,\n    C\n}\n\nfn f() {\n    let s = Status::A;\n}\n");
  project_.write("web/mode.ts", "export enum Mode {\n  On = 'on',\n  Off = 'off',\n}\n");
  // The length of 28 is passed explicitly because the text contains a zero byte, where a plain C
  // string would end. That byte makes the file binary, and its enum must not be found below.
  project_.write("bin/state.rs", std::string("pub enum Binary {\0\n    A,\n}\n", 28));

  // Missing options and options with empty values are treated alike.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"state-map"}, {"state-map", "--symbol", "", "--query", ""}}) {
    RunOutcome none = run(args);
    EXPECT_EQ(none.exit_code, 2);
    EXPECT_EQ(none.err, "[korvane] state-map requires --symbol or --query\n");
    // This check works because no earlier command in this test has scanned: the runs further down
    // may create the folder, so the loop has to stay first.
    EXPECT_FALSE(std::filesystem::exists(project_.home() + "/.cache/korvane"));  // nothing was scanned
  }
  RunOutcome text = run({"state-map", "--symbol", "Status"});
  EXPECT_EQ(text.exit_code, 0);
  EXPECT_EQ(text.out,
            "## State Map — Status\n\n"
            "- **File**: `src/status.rs:1`  (enum)\n\n"
            "### Values\n\n- `A` — `src/status.rs:2`\n- `B` — `src/status.rs:3`\n\n"
            "### Writers\n\n- `Status::A` — `src/status.rs:8`\n\n"
            "### Readers / Branches\n\n- `src/status.rs:8` — let s = Status::A;\n\n"
            "**Risk hint**: Adding or removing a state value requires checking all writers, readers, and tests.\n\n");
  RunOutcome missing = run({"state-map", "--symbol", "Binary"});
  EXPECT_EQ(missing.exit_code, 0);
  // Finding nothing is a normal result with exit code 0, and the option that was not given is
  // shown as N/A.
  EXPECT_EQ(missing.out, "> No state definitions found for symbol=Binary query=N/A.\n");
  EXPECT_EQ(run({"state-map", "--query", "zzz"}).out, "> No state definitions found for symbol=N/A query=zzz.\n");

  // The lower-case query must find the enum Mode.
  RunOutcome json = run({"state-map", "--query", "mode", "--json"});
  ASSERT_EQ(json.exit_code, 0);
  Json doc = Json::parse(json.out);
  EXPECT_EQ(keys(doc), (std::vector<std::string>{"command", "project", "query", "symbol", "definitions"}));
  EXPECT_EQ(doc["command"], "state-map");
  // In JSON the option that was not given is null rather than the N/A of the text form.
  EXPECT_TRUE(doc["symbol"].is_null());
  // An ASSERT, since the checks below index the first definition.
  ASSERT_EQ(doc["definitions"].size(), 1u);
  EXPECT_EQ(doc["definitions"][0]["kind"], "enum");
  // A value is recorded by its name and line; the assigned string 'off' is not part of the entry.
  EXPECT_EQ(doc["definitions"][0]["values"][1], (Json{{"name", "Off"}, {"file", "web/mode.ts"}, {"line", 3}}));
  EXPECT_EQ(keys(doc["definitions"][0]),
            (std::vector<std::string>{"symbol_name", "file", "line", "kind", "values", "writers", "readers"}));
}

}  // namespace
}  // namespace korvane
