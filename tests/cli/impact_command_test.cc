// `impact` run as the real binary: the JSON document, the text report with its type tail, and bad input paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/git_repo.h"
#include "support/run_korvane.h"
#include "support/temp_project.h"
#include "util/json.h"

namespace korvane {
namespace {

using testing_support::GitRepo;
using testing_support::RunOutcome;
using testing_support::TempProject;

// Runs the real `impact` command on a three-file Python project and checks exit code, stdout and
// stderr. The fixture writes the files before a test body starts, and run() adds the project root
// and home to the arguments, so a test gives just the subcommand and its options. Runs within one
// test share that project and home, which lets the last test see what an earlier scan left behind.
class ImpactCommand : public testing::Test {
 protected:
  void SetUp() override {
    project_.write("app/core.py", "def run(job):\n    return job\n");
    project_.write("app/cli.py", "from app.core import run\n\n\ndef main():\n    return run(1)\n");
    project_.write("tests/test_core.py", "from app.core import run\n\n\ndef test_run():\n    assert run(1) == 1\n");
  }
  // The project option goes in after the first element, so args must start with the subcommand:
  // {"impact", "--files", x} becomes impact -p <root> --files x.
  RunOutcome run(std::vector<std::string> args) {
    args.insert(args.begin() + 1, {"-p", project_.root()});
    return testing_support::run_korvane_at_home(args, project_.home());
  }

  TempProject project_;
};

TEST_F(ImpactCommand, JsonDocument) {
  // The second path differs by its surrounding spaces, so it must be trimmed before duplicates are
  // dropped.
  RunOutcome outcome = run({"impact", "--files", "app/core.py", " app/core.py ", "--json"});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  Json doc = json_loads(outcome.out);
  EXPECT_EQ(doc["schema_version"], "1.0");
  EXPECT_EQ(doc["command"], "impact");
  EXPECT_EQ(doc["project"], project_.root());
  EXPECT_TRUE(doc["scanStats"].contains("symbol_count"));
  const Json& result = doc["result"];
  // Comparing a vector of keys in iteration order makes the order part of the check, not just the
  // set of names.
  std::vector<std::string> keys;
  for (auto it = result.begin(); it != result.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"inputFiles", "affectedFiles", "tests", "riskLevel", "riskNotes",
                                            "keySymbols", "readNext", "lspHint", "typeImpacts"}));
  EXPECT_EQ(result["inputFiles"], Json::array({"app/core.py"}));  // a repeated input counts once
  EXPECT_EQ(result["affectedFiles"][0]["confidence"], "high");
  EXPECT_EQ(result["tests"][0]["testFile"], "tests/test_core.py");
  // Without --with-symbols both keys stay present but empty, one as an array and one as an object;
  // the second run below fills them.
  EXPECT_EQ(result["keySymbols"], Json::array());
  EXPECT_EQ(result["lspHint"], Json::object());
  EXPECT_EQ(result["readNext"][0], (Json{{"file", "app/core.py"}, {"reason", "target file"}, {"role", "target"}}));

  Json with_symbols = json_loads(run({"impact", "--files", "app/core.py", "--json", "--with-symbols"}).out);
  EXPECT_EQ(with_symbols["result"]["keySymbols"][0]["name"], "run");
  EXPECT_TRUE(with_symbols["result"]["lspHint"].contains("available"));
}

TEST_F(ImpactCommand, TextReportAndTypeTail) {
  RunOutcome outcome = run({"impact", "--files", "app/core.py"});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_TRUE(outcome.out.starts_with("# Impact Analysis\n\n## Input Files\n\n- `app/core.py`\n\n## Edit Plan\n"));
  EXPECT_NE(outcome.out.find("## Suggested Tests\n\n- `tests/test_core.py` (high confidence: "), std::string::npos);
  EXPECT_NE(outcome.out.find("## Impact Areas\n\n- cli.py\n- core.py\n- tests\n"), std::string::npos);
  // This covers the join between the main report and the type tail, including the two blank lines.
  EXPECT_NE(outcome.out.find("- Verify changes: `korvane verify --project .`\n\n\n## Type-Level Impact\n\n- **run** "
                             "(`app/core.py:1`)\n"),
            std::string::npos);
  EXPECT_TRUE(outcome.out.ends_with("\n\n"));
}

TEST_F(ImpactCommand, BadInputPaths) {
  struct Case {
    std::string path;
    std::string message;
  };
  // The blank path counts as empty once trimmed, and "." is refused because it names the project
  // root itself.
  const std::vector<Case> cases = {
      {"../elsewhere.py", "[korvane] impact failed: path is outside project: ../elsewhere.py\n"},
      {"-rf", "[korvane] impact failed: unsafe path starts with '-': -rf\n"},
      {"  ", "[korvane] impact failed: path is empty\n"},
      {".", "[korvane] impact failed: path must reference a project file or subdirectory: .\n"},
  };
  for (const Case& c : cases) {
    // The joined --files= form hands -rf over as a value, where a separate argument could be taken
    // for an option.
    RunOutcome outcome = run({"impact", "--files=" + c.path});
    EXPECT_EQ(outcome.exit_code, 1) << c.path;
    EXPECT_EQ(outcome.err, c.message);
    EXPECT_EQ(outcome.out, "");
  }
  // A file that does not exist, or a directory, has no symbols and affects nothing.
  for (const std::string path : {"app/missing.py", "app"}) {
    Json doc = json_loads(run({"impact", "--files", path, "--json"}).out);
    EXPECT_EQ(doc["result"]["affectedFiles"], Json::array()) << path;
    EXPECT_EQ(doc["result"]["readNext"][0]["file"], path);
  }
}

TEST_F(ImpactCommand, AfterAnEditOnlyTheEditedFileIsParsed) {
  GitRepo repo(project_.root());
  repo.commit_all();
  ASSERT_EQ(run({"impact", "--files", "app/core.py"}).exit_code, 0);  // a full scan writes the incremental cache
  project_.write("app/cli.py",
                 "from app.core import run\n\n\ndef main():\n    return run(2)\n\n\ndef other():\n"
                 "    return run(3)\n");
  RunOutcome outcome = run({"impact", "--files", "app/core.py", "--json"});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  // Three files in all: cli.py was edited, core.py and test_core.py come from the cache.
  EXPECT_NE(outcome.err.find("Incremental scan: 1 changed/stale, 2 restored, 0 deleted"), std::string::npos)
      << outcome.err;
  Json doc = json_loads(outcome.out);
  const Json& callers = doc["result"]["typeImpacts"][0]["affected_callers"];
  // `other` comes from the re-parsed file and `run` from a restored one, so finding it shows that
  // new calls are linked to cached symbols.
  EXPECT_NE(std::find(callers.begin(), callers.end(), "other (app/cli.py)"), callers.end()) << callers;
}

}  // namespace
}  // namespace korvane
