// `cache save` and `diff` run as the real binary: a round trip through an edit, the problems of a missing or
// unusable baseline, and concurrent saves.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "model/cache_paths.h"
#include "support/git_repo.h"
#include "support/run_korvane.h"
#include "support/temp_project.h"
#include "util/fs.h"
#include "util/json.h"

namespace korvane {
namespace {

using testing_support::GitRepo;
using testing_support::RunOutcome;
using testing_support::TempProject;

// Runs the real binary against a small two-file Python project to check how a saved graph baseline
// and a later comparison fit together. A test calls run() with the command words, which adds the
// project path and waits for the outcome, then compares the exit code, the two output streams and
// the files on disk. Save has to come before a diff that is meant to succeed, because diff reads
// the files that save left behind. Both commands share the project and home folder held by the
// fixture, so the state on disk carries over from one run() to the next within a test.
class BaselineCommands : public testing::Test {
 protected:
  void SetUp() override {
    project_.write("lib.py", "def helper(x):\n    return x + 1\n");
    project_.write("app.py", "from lib import helper\n\n\ndef main():\n    return helper(2)\n");
  }
  RunOutcome run(std::vector<std::string> args) {
    // The option goes in after the first word, so {"cache", "save"} becomes cache -p ROOT save and
    // {"diff", "--json"} becomes diff -p ROOT --json. The list must hold at least one word, or
    // begin() + 1 would point past its end.
    args.insert(args.begin() + 1, {"-p", project_.root()});
    return testing_support::run_korvane_at_home(args, project_.home());
  }
  // Worked out in the test process, yet it has to equal the path the binary prints in its save
  // report.
  std::string symbols_path() const { return get_cache_paths(project_.root()).first; }

  TempProject project_;
};

TEST_F(BaselineCommands, SaveEditDiffRoundTrip) {
  GitRepo repo(project_.root());
  repo.commit_all();
  // Nothing has been saved yet, so this must fail with the hint on standard error and leave
  // standard output empty.
  RunOutcome none = run({"diff"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_NE(none.err.find("No cache found. Run cache save first.\n"), std::string::npos);
  EXPECT_EQ(none.out, "");

  RunOutcome saved = run({"cache", "save"});
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  // The two symbols are helper in lib.py and main in app.py.
  EXPECT_EQ(saved.out, "✅ Graph baseline saved for a future comparison\n- Path: `" + symbols_path() +
                           "`\n- Symbols: 2\n- Edges: 2\n"
                           "- Use before the target edits; saving after edits cannot prove those edits are safe.\n");

  RunOutcome unchanged = run({"diff"});
  ASSERT_EQ(unchanged.exit_code, 0) << unchanged.err;
  EXPECT_NE(unchanged.out.find("- Added symbols: 0\n- Removed symbols: 0\n- Modified symbols: 0\n- Added calls: 0\n"
                               "- Removed calls: 0\n"),
            std::string::npos);
  // With nothing changed the detail sections are left out altogether. The summary line "- Added
  // symbols: 0" does not trip this search, since it lacks the two asterisks.
  EXPECT_EQ(unchanged.out.find("**Added"), std::string::npos);

  project_.write("app.py",
                 "from lib import helper\n\n\ndef main():\n    return helper(2)\n\n\ndef extra():\n"
                 "    return helper(3)\n");
  RunOutcome changed = run({"diff"});
  ASSERT_EQ(changed.exit_code, 0) << changed.err;
  EXPECT_NE(changed.out.find("## Change Detection\n\n**Compare**: "), std::string::npos);
  EXPECT_NE(changed.out.find(" → "), std::string::npos);
  EXPECT_NE(changed.out.find("- Added symbols: 1\n"), std::string::npos);
  EXPECT_NE(changed.out.find("**Added symbols** (Top 10):\n  - `extra` (app.py:8)\n"), std::string::npos);
  EXPECT_NE(changed.out.find("\n\n**Added calls** (Top 10):\n  - `extra` -[call]-> `helper`"), std::string::npos);

  // A second diff after the edit still counts extra as added, which shows that diff does not
  // replace the baseline with what it has just scanned.
  Json doc = json_loads(run({"diff", "--json"}).out);
  EXPECT_EQ(doc["summary"]["added"], 1);
  EXPECT_EQ(doc["added_symbols"][0]["id"], "app.py::extra::8");
  EXPECT_TRUE(doc["last_scan"].is_string());
}

TEST_F(BaselineCommands, BadActionsProjectsAndBaselines) {
  // Called directly because run() would insert the fixture's own valid root.
  RunOutcome bad_project =
      testing_support::run_korvane_at_home({"diff", "-p", project_.root() + "/missing"}, project_.home());
  EXPECT_EQ(bad_project.exit_code, 1);
  EXPECT_NE(bad_project.err.find("project path is not a directory: "), std::string::npos);
  EXPECT_EQ(testing_support::run_korvane_at_home({"cache", "save", "-p", project_.root() + "/missing"}, project_.home())
                .exit_code,
            1);

  // A good save comes first, so the truncated JSON replaces a real baseline at the same path.
  ASSERT_EQ(run({"cache", "save"}).exit_code, 0);
  write_file_atomically(symbols_path(), std::filesystem::path(symbols_path()).parent_path(), ".t", ".json",
                        "{\"symbols\": [");  // cut off mid-write by something else
  RunOutcome corrupt = run({"diff"});
  EXPECT_EQ(corrupt.exit_code, 1);
  // A corrupt baseline is deleted and then treated as a missing one, so both messages appear and
  // the exit code is 1.
  EXPECT_NE(corrupt.err.find("[korvane] Cache file corrupted (" + symbols_path() + "), clearing and re-scanning\n"),
            std::string::npos);
  EXPECT_NE(corrupt.err.find("No cache found. Run cache save first."), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(symbols_path()));
}

TEST_F(BaselineCommands, ConcurrentSavesAlwaysLeaveWholeFiles) {
  ASSERT_EQ(run({"cache", "save"}).exit_code, 0);
  std::vector<pid_t> pids;
  for (int i = 0; i < 6; ++i) {
    // The name save0 to save5 tells the runs apart, and finish_korvane must be given the same name
    // as the start.
    pids.push_back(testing_support::start_korvane({"cache", "save", "-p", project_.root()}, project_.home(),
                                                  "save" + std::to_string(i),
                                                  {.env = {{"HOME", project_.home()}}, .uid = std::nullopt}));
  }
  // Waiting begins only after all six have been started, which lets the saves overlap.
  for (int i = 0; i < 6; ++i) {
    RunOutcome outcome = testing_support::finish_korvane(pids[i], project_.home(), "save" + std::to_string(i));
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  }
  // Both files of the pair must parse as JSON and count two symbols; a half-written file would
  // fail in json_loads.
  for (const std::string& path : {symbols_path(), get_cache_paths(project_.root()).second}) {
    Json doc = json_loads(*read_file_bytes(path));
    EXPECT_EQ(doc["symbol_count"], 2) << path;
  }
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(symbols_path()).parent_path())) {
    // With a start position of 0, rfind can only match at the beginning of the name, so npos means
    // that this entry is not a leftover temporary file.
    EXPECT_EQ(entry.path().filename().string().rfind(".tmp_cache_", 0), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace korvane
