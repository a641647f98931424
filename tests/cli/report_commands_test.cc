// The overview, hotspots and routes commands run as the real binary on small projects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/git_repo.h"
#include "support/run_korvane.h"
#include "support/temp_project.h"
#include "util/json.h"

namespace korvane {
namespace {

using testing_support::RunOutcome;
using testing_support::TempProject;

// Keeps the order in which the object is iterated, so comparing the result with a list checks the
// order of the keys as well as their names.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (const auto& item : object.items()) out.push_back(item.key());
  return out;
}

// A FastAPI service and a TypeScript client that calls it with a template literal.
class ReportCommands : public testing::Test {
 protected:
  void SetUp() override {
    project_.write("server.py",
                   "from fastapi import FastAPI\n"
                   "\n"
                   "app = FastAPI()\n"
                   "\n"
                   "\n"
                   "@app.get(\"/users/{user_id}\")\n"
                   "def get_user(user_id: int):\n"
                   "    return load_user(user_id)\n"
                   "\n"
                   "\n"
                   "def load_user(user_id):\n"
                   "    return {\"id\": user_id}\n");
    project_.write("web/client.ts",
                   "export async function fetchUser(id: number) {\n"
                   "  return fetch(`/users/${id}`);\n"
                   "}\n");
    project_.write("README.md", "# demo\n");
  }

  // Puts the project option right after the command word, so {"routes", "--json"} becomes routes
  // -p <root> --json. `args` must hold at least the command.
  RunOutcome run(std::vector<std::string> args) {
    args.insert(args.begin() + 1, {"-p", project_.root()});
    return testing_support::run_korvane_at_home(args, project_.home());
  }

  TempProject project_;
};

TEST_F(ReportCommands, RoutesTableAndConsumers) {
  RunOutcome table = run({"routes"});
  EXPECT_EQ(table.exit_code, 0);
  EXPECT_EQ(table.out,
            "## API Routes\n"
            "\n"
            "| Method | Path | Handler | File | Framework |\n"
            "|--------|------|---------|------|-----------|\n"
            "| GET | `/users/{user_id}` | `get_user` | `server.py:7` | fastapi |\n"
            "\n");
  // The route's own decorator is not a consumer; the client's template literal is found by both fetch patterns.
  RunOutcome consumers = run({"routes", "--with-consumers"});
  EXPECT_EQ(consumers.exit_code, 0);
  // The client writes `${id}` where the route has `{user_id}`: the parameter names differ and the
  // two still match, at medium confidence. The quoted source line appears without its indentation.
  // One call gives two equal entries, so merging duplicates would change this text.
  EXPECT_EQ(consumers.out,
            "## API Routes with Consumers\n"
            "\n"
            "\n"
            "### GET `/users/{user_id}`\n"
            "\n"
            "- **Handler**: `get_user` — `server.py:7` (fastapi)\n"
            "- **Consumers**:\n"
            "  - `web/client.ts:2` [MED: normalized_dynamic]\n"
            "    > return fetch(`/users/${id}`);\n"
            "  - `web/client.ts:2` [MED: normalized_dynamic]\n"
            "    > return fetch(`/users/${id}`);\n");
  EXPECT_EQ(consumers.err, "");
}

TEST_F(ReportCommands, RoutesJson) {
  RunOutcome outcome = run({"routes", "--json", "--with-consumers"});
  // Stops here on failure, since the output would then not be a document to parse.
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  Json doc = json_loads(outcome.out);
  EXPECT_EQ(keys(doc), (std::vector<std::string>{"command", "project", "scanStats", "routes", "consumers"}));
  EXPECT_EQ(doc["command"], "routes");
  EXPECT_EQ(doc["project"], project_.root());
  // Only the keys are compared, because a value such as the scan duration changes from run to run.
  EXPECT_EQ(keys(doc["scanStats"]),
            (std::vector<std::string>{"listed_source_files", "selected_source_files", "processed_files",
                                      "filtered_path_files", "filtered_large_files", "truncated_files", "failed_files",
                                      "scan_duration_ms", "timeout_triggered", "symbol_count", "edge_count"}));
  // An assertion that ends the test, because the next check indexes the first route.
  ASSERT_EQ(doc["routes"].size(), 1u);
  EXPECT_EQ(keys(doc["routes"][0]),
            (std::vector<std::string>{"method", "path", "handler", "file", "line", "framework"}));
  // Consumers are grouped under the method and path joined by a blank, and the lookup below uses
  // that same key.
  ASSERT_EQ(keys(doc["consumers"]), (std::vector<std::string>{"GET /users/{user_id}"}));
  const Json& first = doc["consumers"]["GET /users/{user_id}"][0];
  EXPECT_EQ(keys(first), (std::vector<std::string>{"file", "line", "context", "confidence", "match_type"}));
  EXPECT_EQ(first["line"], 2);
  // JSON spells out the level that the text report shortens to MED.
  EXPECT_EQ(first["confidence"], "medium");
  // Without --with-consumers there is no "consumers" key; the document is indented by two spaces.
  RunOutcome plain = run({"routes", "--json"});
  EXPECT_EQ(keys(json_loads(plain.out)), (std::vector<std::string>{"command", "project", "scanStats", "routes"}));
  // The 24 characters are the brace and newline (2), the indent (2), the quoted key (9), the colon
  // and blank (2), the quoted value (8) and the comma (1).
  EXPECT_EQ(plain.out.substr(0, 24), "{\n  \"command\": \"routes\",");
}

TEST_F(ReportCommands, OverviewTextAndJson) {
  RunOutcome text = run({"overview"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  // rfind with position 0 can match only at the start, so this is a prefix test. The prefix stops
  // before the symbol count, and README.md is not among the 2 files.
  EXPECT_EQ(text.out.rfind("# Project Map — root\n\n**Files**: 2  **Symbols**: ", 0), 0u) << text.out;
  const char* headings[] = {
      "\n> **Project Type**: Web Service | **Language**: Python (1f) + TS (1f) | "
      "**Framework**: fastapi\n",
      "\n## Recommended Reading Order\n",
      "\n## Supporting Files (non-AST)\n",
      "\n- `README.md` — User/project entrypoint（readme）\n",
      "\n## Module Summary\n",
      "\n## Entry Points\n\n- `server.py`\n",
      "\n## API Routes\n",
      "\n## High-Density Files",
      "\n## Key Implementation Symbols\n"};
  // Each search starts where the last heading was found, so the headings must come in this order.
  // Starting at its first character, not after its end, lets two neighbours share a newline. A
  // missing heading leaves `at` alone, and the later ones are still checked.
  size_t at = 0;
  for (const char* heading : headings) {
    size_t found = text.out.find(heading, at);
    EXPECT_NE(found, std::string::npos) << heading;
    if (found != std::string::npos) at = found;
  }
  // The limit counts characters, not bytes: the title line has 20, the two newlines make 22 and
  // `**Files**` makes 31. The dash takes three bytes in UTF-8, so a byte limit would cut two
  // characters earlier. The truncation notice comes on top of the limit.
  RunOutcome cut = run({"overview", "--max-chars", "31"});
  EXPECT_EQ(cut.out, "# Project Map — root\n\n**Files**\n\n[output truncated]\n");

  RunOutcome json = run({"overview", "--json", "--with-heat"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  Json doc = json_loads(json.out);
  EXPECT_EQ(keys(doc),
            (std::vector<std::string>{"project_root", "scan_stats", "entry_points", "hotspots", "reading_order",
                                      "modules", "summary_symbols", "supporting_files", "hot_files"}));
  EXPECT_EQ(doc["entry_points"], Json::array({"server.py"}));
  EXPECT_EQ(keys(doc["hotspots"][0]),
            (std::vector<std::string>{"file", "symbol_count", "semantic_symbol_count", "risk"}));
  EXPECT_EQ(keys(doc["supporting_files"][0]), (std::vector<std::string>{"file", "role", "reason"}));
  EXPECT_EQ(doc["hot_files"], Json::array());  // not a git repository
}

// The second commit touches server.py and adds web/extra.ts. README.md and web/client.ts, which
// are only in the first commit, are not expected in the list.
TEST_F(ReportCommands, OverviewJsonListsHotFilesOfAGitRepository) {
  testing_support::GitRepo repo(project_.root());
  repo.commit_all("first");
  project_.write("server.py", "def changed():\n    return 1\n");
  project_.write("web/extra.ts", "export const x = 1;\n");
  repo.commit_all("second");
  RunOutcome outcome = run({"overview", "--json", "--with-heat"});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(json_loads(outcome.out)["hot_files"], Json::array({"server.py", "web/extra.ts"}));
}

TEST_F(ReportCommands, Hotspots) {
  RunOutcome outcome = run({"hotspots", "--limit", "1"});
  EXPECT_EQ(outcome.exit_code, 0);
  // server.py counts its two functions; the `app` variable adds nothing. The limit of 1 drops
  // client.ts, which has one function.
  EXPECT_EQ(outcome.out, "## High-Density Files (by symbol count)\n\n1. 🟢 `server.py` — **2** symbols\n");
}

TEST_F(ReportCommands, FailuresAndEmptyProjects) {
  const std::string missing = project_.root() + "/no-such-dir";
  for (const std::string command : {"overview", "hotspots", "routes"}) {
    // Bypasses run(), which would insert the path of the existing project.
    RunOutcome outcome = testing_support::run_korvane_at_home({command, "-p", missing}, project_.home());
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "[korvane] " + command + " failed: project path is not a directory: " + missing + "\n");
  }
  // Without routes the text report is a single sentence even when consumers are asked for, while
  // the JSON form keeps `routes` as an empty list.
  TempProject empty("empty");
  EXPECT_EQ(testing_support::run_korvane_at_home({"routes", "-p", empty.root(), "--with-consumers"}, empty.home()).out,
            "No HTTP routes detected.\n");
  Json doc = json_loads(testing_support::run_korvane_at_home({"routes", "-p", empty.root(), "--json"}, empty.home()).out);
  EXPECT_EQ(doc["routes"], Json::array());
}

}  // namespace
}  // namespace korvane
