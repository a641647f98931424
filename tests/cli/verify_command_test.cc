// verify as a user runs it: real git repositories, fake tools on the PATH.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/fake_tools.h"
#include "support/git_repo.h"
#include "support/run_korvane.h"
#include "support/temp_project.h"
#include "util/json.h"

namespace korvane {
namespace {

using testing_support::FakeTools;
using testing_support::GitRepo;
using testing_support::KorvaneRun;
using testing_support::TempProject;
using Strings = std::vector<std::string>;

// Runs the korvane command line on a throwaway project and checks its exit code, its text or JSON
// output, and the arguments the fake tools recorded. A test writes and commits a base state, then
// edits files without committing, so those edits are the changes verify has to find. Fake tools
// must be added before the run that should see them. Paths are built from project_.root(), because
// the project is a temporary one.
class VerifyCommand : public testing::Test {
 protected:
  // The PATH given to korvane holds only the fake tools folder, so git has to be linked into it;
  // without the link no run could find git.
  VerifyCommand() : tools_(project_.home() + "/tools") { tools_.link("git", "/usr/bin/git"); }

  KorvaneRun run(Strings args) {
    testing_support::KorvaneRunOptions options;
    options.env["HOME"] = project_.home();
    options.env["PATH"] = tools_.bin();
    // An empty global configuration keeps the developer's own git settings from changing what the
    // tests see.
    options.env["GIT_CONFIG_GLOBAL"] = "/dev/null";
    return testing_support::run_korvane(args, project_.home(), options);
  }

  // Accepts exit codes 0 and 1, because a failed verdict exits with 1 and still prints its JSON;
  // anything else is reported together with standard error. args is a copy, so adding the flag
  // leaves the caller's list alone.
  Json run_json(Strings args) {
    args.push_back("--json");
    KorvaneRun out = run(args);
    EXPECT_TRUE(out.exit_code == 0 || out.exit_code == 1) << out.err;
    return json_loads(out.out);
  }

  // A Python project with one caller outside the changed file, committed.
  void python_project() {
    project_.write("pyproject.toml", "");
    project_.write("src/api.py", "def load(x):\n    return x\n");
    project_.write("src/app.py", "from api import load\n\n\ndef main():\n    return load(1)\n");
    repo_.emplace(project_.root());
    repo_->commit_all("base");
  }

  bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

  // Must stay declared before tools_, whose initializer calls project_.home(); members are built
  // in declaration order.
  TempProject project_;
  FakeTools tools_;
  // Empty until a test has written its first files, and left empty where the project must not be a
  // repository. Call python_project() or emplace it before using it.
  std::optional<GitRepo> repo_;
};

TEST_F(VerifyCommand, CleanTreeIsAWarningWithHints) {
  python_project();
  tools_.add("pyright", "{\"generalDiagnostics\": []}");
  tools_.add("ruff", "[]");
  KorvaneRun out = run({"verify", "-p", project_.root(), "--no-lsp"});
  // A warning does not fail the command: only the text tells it from a pass. The hints go to
  // standard error, apart from the report.
  EXPECT_EQ(out.exit_code, 0) << out.err;
  EXPECT_TRUE(has(out.out, "**WARNING**")) << out.out;
  EXPECT_TRUE(has(out.out, "- No changed files detected in the project."));
  EXPECT_FALSE(has(out.out, "Potentially missed files"));
  EXPECT_TRUE(has(out.err,
                  "\n> No git changes detected.\n> Suggestion: use `korvane overview` for project structure "
                  "or `korvane check` for compilation checks.\n"));
  EXPECT_EQ(tools_.args("pyright"), (Strings{".", "--outputjson"}));  // the whole project is checked
}

TEST_F(VerifyCommand, QuickModeRunsNoToolAndPassesOnlyOnGitEvidence) {
  python_project();
  // pyright is installed here, so its missing recording proves that quick mode skipped it, not
  // that it could not be found.
  tools_.add("pyright", "{}");
  project_.write("src/api.py", "def load(x, y=0):\n    return x + y\n");
  project_.write("tests/test_api.py", "from api import load\n\n\ndef test_load():\n    assert load(1) == 1\n");
  Json payload = run_json({"verify", "-p", project_.root(), "--quick"});
  EXPECT_FALSE(tools_.ran("pyright"));
  const Json& result = payload["result"];
  Strings keys;
  for (const auto& item : result.items()) keys.push_back(item.key());
  // Comparing the whole list of keys makes an added, dropped or reordered field fail the test.
  EXPECT_EQ(keys, (Strings{"status", "changedFiles", "risk", "affectedFiles", "tests", "untestedSymbols", "check",
                           "lsp", "graphDiff", "contractRisks"}));
  EXPECT_EQ(result["changedFiles"], Json({"src/api.py", "tests"}));  // git names an untracked folder
  EXPECT_EQ(
      result["check"],
      Json(
          {{"status", "skipped"}, {"summary", Json::object()}, {"runs", Json::array()}, {"reason", "verify --quick"}}));
  EXPECT_EQ(result["lsp"]["reason"], "verify --quick");
  EXPECT_EQ(result["untestedSymbols"], Json::array());
  // Both files import and call load. The test file is listed by its full path although
  // changedFiles has only its untracked folder.
  EXPECT_EQ(result["affectedFiles"],
            Json({{{"file", "src/app.py"}, {"why", "references changed symbol load"}, {"confidence", "high"}},
                  {{"file", "tests/test_api.py"}, {"why", "references changed symbol load"}, {"confidence", "high"}}}));
  EXPECT_EQ(payload["command"], "verify");
  EXPECT_EQ(payload["schema_version"], "1.0");
}

TEST_F(VerifyCommand, FailingToolFailsTheVerdict) {
  python_project();
  project_.write("src/api.py", "def load(x):\n    return x + undefined_name\n");
  tools_.add("pyright",
             "{\"generalDiagnostics\": [{\"file\": \"" + project_.root() +
                 "/src/api.py\", \"severity\": \"error\", \"message\": \"\\\"undefined_name\\\" is not defined\","
                 " \"range\": {\"start\": {\"line\": 1, \"character\": 15}}, \"rule\": \"reportUndefinedVariable\"}]}",
             1);
  tools_.add("ruff", "[]");
  KorvaneRun out = run({"verify", "-p", project_.root(), "--no-lsp"});
  EXPECT_EQ(out.exit_code, 1) << out.err;
  EXPECT_TRUE(has(out.out, "**FAILED**"));
  EXPECT_TRUE(has(out.out, "- pyright: exit=1\n- ruff: exit=0\n")) << out.out;
  // main in app.py calls load, but app.py itself was not edited, so it is named as a file the
  // change may have missed.
  EXPECT_TRUE(has(out.out,
                  "### Potentially missed files\n\nCallers of changed symbols NOT in git diff:\n"
                  "  - `src/app.py` — called by: load (via main)\n"))
      << out.out;
  // With a changed file, pyright is given that file instead of the "." it gets for a clean tree.
  EXPECT_EQ(tools_.args("pyright"), (Strings{"--outputjson", "src/api.py"}));
  Json payload = run_json({"verify", "-p", project_.root(), "--no-lsp"});
  const Json& issue = payload["result"]["check"]["errorsByFile"][project_.root() + "/src/api.py"][0];
  EXPECT_EQ(issue["symbol"], "load");
  EXPECT_EQ(issue["line"], 2);
}

TEST_F(VerifyCommand, NoToolInstalledNeverPasses) {
  python_project();
  project_.write("src/api.py", "def load(x):\n    return 2 * x\n");
  project_.write("tests/test_api.py", "from api import load\n\n\ndef test_load():\n    assert load(1) == 2\n");
  // No fake was added, so the PATH offers git and nothing else, whatever the machine has
  // installed. A check that could not run is unknown, which makes the verdict a warning.
  Json payload = run_json({"verify", "-p", project_.root(), "--no-lsp"});
  EXPECT_EQ(payload["result"]["check"]["status"], "unknown");
  EXPECT_EQ(payload["result"]["status"], "warning");
}

TEST_F(VerifyCommand, HangingToolIsNeverPassed) {
  // A tool killed at its limit is exit -1 with no issues: a failed run (the limit itself is shown in the runner
  // tests; here the tool dies by a signal, the same outcome for the status).
  python_project();
  project_.write("src/api.py", "def load(x):\n    return 3 * x\n");
  // Prints nothing and exits with 137, the status a shell gives for a process ended by signal 9
  // (128 + 9). ruff reports no issues, yet the verdict must still be failed.
  tools_.add("pyright", "", 137);
  tools_.add("ruff", "[]");
  Json payload = run_json({"verify", "-p", project_.root(), "--no-lsp"});
  EXPECT_EQ(payload["result"]["status"], "failed");
  EXPECT_EQ(payload["result"]["check"]["runs"][0]["tool_failure_reason"],
            "Tool exited non-zero but no structured errors parsed");
}

TEST_F(VerifyCommand, SubdirectoryProjectRenamesAndConfigFiles) {
  project_.write("svc/pyproject.toml", "");
  project_.write("svc/app/old.py", "x = 1\n");
  project_.write("other/b.py", "y = 1\n");
  repo_.emplace(project_.root());
  repo_->commit_all("base");
  repo_->git({"mv", "svc/app/old.py", "svc/app/new.py"});
  project_.write("svc/Dockerfile", "FROM debian\n");
  project_.write("other/b.py", "y = 2\n");
  Json payload = run_json({"verify", "-p", project_.root() + "/svc", "--quick"});
  const Json& result = payload["result"];
  // The repository starts one level above the project. Paths come out relative to svc, the rename
  // appears under its new name only, and the edit to other/b.py is left out because it lies
  // outside svc.
  EXPECT_EQ(result["changedFiles"], Json({"app/new.py", "Dockerfile"}));
  bool config_named = false;
  // Searches all the risks, so the test depends neither on their order nor on which others are
  // reported.
  for (const Json& risk : result["contractRisks"]) {
    config_named = config_named || risk["message"] == "Config/runtime files changed: `Dockerfile`.";
  }
  EXPECT_TRUE(config_named) << result["contractRisks"].dump();
}

TEST_F(VerifyCommand, NotAGitRepositoryListsChildRepositories) {
  // Created as beta, then Alpha, but expected as Alpha, then beta: the candidates do not follow
  // creation order. The folder plain holds no repository and must not be offered.
  for (const char* name : {"beta", "Alpha"}) {
    std::filesystem::create_directories(project_.root() + "/" + name);
    GitRepo child(project_.root() + "/" + name);
  }
  std::filesystem::create_directories(project_.root() + "/plain");
  KorvaneRun out = run({"verify", "-p", project_.root()});
  EXPECT_EQ(out.exit_code, 1);
  // Exit code 1 is shared with a failed verdict; here the empty standard output shows that no
  // report was made.
  EXPECT_TRUE(out.out.empty());
  EXPECT_EQ(out.err, "[korvane] verify failed: not a git repository: " + project_.root() +
                         ". Run from the intended project directory or pass --project explicitly.\n"
                         "LLM action: select the intended project root, then re-run the same korvane command with "
                         "exactly one --project argument.\nCandidate --project arguments:\n- --project " +
                         project_.root() + "/Alpha\n- --project " + project_.root() + "/beta\n");
}

TEST_F(VerifyCommand, WithDiffAgainstABaseline) {
  python_project();
  project_.write("src/app.py",
                 "from api import load\n\n\ndef a():\n    return load(1)\n\n\ndef b():\n    return load(2)\n\n\n"
                 "def c():\n    return load(3)\n");
  repo_->commit_all("three callers");
  project_.write("src/api.py", "def load(x, y):\n    return x + y\n");
  Json missing = run_json({"verify", "-p", project_.root(), "--quick", "--with-diff"});
  EXPECT_EQ(missing["result"]["graphDiff"], Json({{"enabled", true},
                                                  {"status", "skipped"},
                                                  {"summary", Json::object()},
                                                  {"breakingChanges", Json::array()},
                                                  {"reason", "No cache found. Run cache save first."}}));
  // The baseline has to be saved while api.py still has load(x). Stashing puts the edit aside for
  // the save and popping brings it back; without this the cache would already hold load(x, y) and
  // there would be no difference to find.
  repo_->git({"stash"});
  KorvaneRun saved = run({"cache", "save", "-p", project_.root()});
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  repo_->git({"stash", "pop"});
  Json diff = run_json({"verify", "-p", project_.root(), "--quick", "--with-diff"});
  const Json& graph_diff = diff["result"]["graphDiff"];
  EXPECT_FALSE(graph_diff.contains("enabled"));
  EXPECT_EQ(graph_diff["status"], "changed");
  // load has three callers, a, b and c, but the changed signature counts as one breaking change.
  // The assertion stops the test here if the list is empty, before its first element is read.
  ASSERT_EQ(graph_diff["breakingChanges"].size(), 1u) << graph_diff.dump();
  EXPECT_EQ(graph_diff["breakingChanges"][0]["name"], "load");
  EXPECT_EQ(diff["result"]["status"], "warning");  // a breaking change
}

}  // namespace
}  // namespace korvane
