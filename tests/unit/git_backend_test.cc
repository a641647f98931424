/*
 * Checks the git commands a GitBackend starts and how it turns their output into lists, in two
 * halves. The first half replaces process starting with ScriptedRunner, which records every
 * request and returns prepared results, so argument lists, time limits, exit codes and odd output
 * can be tested without git. The second half runs real git in temporary repositories and pins down
 * file order, rename handling and which folder paths are relative to. In both, a failed command is
 * expected to show up as an empty list or nullopt and not as an exception.
 */
#include "git/git_backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/git_repo.h"
#include "support/temp_project.h"

namespace korvane {
namespace {

using testing_support::GitRepo;
using testing_support::ScopedEnv;
using testing_support::TempProject;
using Lines = std::vector<std::string>;
using Groups = std::vector<std::vector<std::string>>;

// Answers each request by its joined argument list (unknown commands: exit 0, no output) and records requests.
class ScriptedRunner : public ProcessRunner {
 public:
  // Records the request before looking for an answer, so unscripted commands are counted too. The
  // key is the arguments joined by single spaces, which must match the string given to answer
  // character for character.
  ProcessResult run(const ProcessRequest& request) override {
    requests.push_back(request);
    std::string key;
    for (const std::string& arg : request.argv) key += (key.empty() ? "" : " ") + arg;
    auto it = answers.find(key);
    if (it != answers.end()) return it->second;
    ProcessResult ok;
    ok.status = ProcessStatus::kOk;
    ok.exit_code = 0;
    return ok;
  }
  // A later answer for the same command replaces the earlier one, which lets a test change a
  // result halfway.
  void answer(const std::string& command, std::string out, int exit_code = 0,
              ProcessStatus status = ProcessStatus::kOk) {
    ProcessResult result;
    result.status = status;
    result.exit_code = exit_code;
    result.stdout_text = std::move(out);
    answers[command] = result;
  }
  std::vector<ProcessRequest> requests;
  std::map<std::string, ProcessResult> answers;
};

TEST(GitBackend, EveryOperationRunsItsExactCommandInTheRootWithItsTimeLimit) {
  // One backend call, the commands it must start in order, and the time limit in seconds that each
  // of them gets.
  struct Case {
    std::function<void(const GitBackend&)> call;
    std::vector<Lines> argvs;
    double timeout;
  };
  const std::vector<Case> cases = {
      {[](const GitBackend& g) { g.rev_parse_head(); }, {{"git", "rev-parse", "HEAD"}}, 5},
      {[](const GitBackend& g) { g.show_toplevel(); }, {{"git", "rev-parse", "--show-toplevel"}}, 5},
      {[](const GitBackend& g) { g.changed_files(); },
       {{"git", "diff", "--name-only", "HEAD"}, {"git", "ls-files", "--others", "--exclude-standard"}},
       10},
      {[](const GitBackend& g) { g.deleted_files(); }, {{"git", "diff", "--name-only", "--diff-filter=D", "HEAD"}}, 10},
      {[](const GitBackend& g) { g.diff_name_only(); }, {{"git", "diff", "--name-only"}}, 10},
      {[](const GitBackend& g) { g.diff_name_only("main~2"); }, {{"git", "diff", "--name-only", "main~2", "HEAD"}}, 10},
      {[](const GitBackend& g) { g.diff_cached_name_only(); }, {{"git", "diff", "--cached", "--name-only"}}, 10},
      {[](const GitBackend& g) { g.status_porcelain(); }, {{"git", "status", "--porcelain"}}, 10},
      {[](const GitBackend& g) { g.diff_name_only_since(); },
       {{"git", "diff", "--name-only", "HEAD@{30.days ago}", "HEAD", "--", "."}},
       10},
      {[](const GitBackend& g) { g.diff_name_only_since(7); },
       {{"git", "diff", "--name-only", "HEAD@{7.days ago}", "HEAD", "--", "."}},
       10},
      {[](const GitBackend& g) { g.log_commits_grouped(); },
       {{"git", "log", "--name-only", "--pretty=format:", "--since=30.days.ago", "--", "."}},
       30},
      {[](const GitBackend& g) { g.log_commits_grouped(3); },
       {{"git", "log", "--name-only", "--pretty=format:", "--since=3.days.ago", "--", "."}},
       30},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    ScriptedRunner runner;
    cases[i].call(GitBackend("/some/project", &runner));
    // Stops here on a wrong count, because the loop below indexes both lists with k.
    ASSERT_EQ(runner.requests.size(), cases[i].argvs.size()) << "case " << i;
    for (size_t k = 0; k < runner.requests.size(); ++k) {
      EXPECT_EQ(runner.requests[k].argv, cases[i].argvs[k]) << "case " << i;
      EXPECT_EQ(runner.requests[k].cwd, "/some/project") << "case " << i;
      EXPECT_EQ(runner.requests[k].timeout_seconds, cases[i].timeout) << "case " << i;
    }
  }
}

// Git would read such a value as an option, not a revision; the call must return empty without
// starting a process.
TEST(GitBackend, SinceStartingWithHyphenStartsNoChild) {
  ScriptedRunner runner;
  GitBackend git("/p", &runner);
  EXPECT_TRUE(git.diff_name_only("--output=/tmp/x").empty());
  EXPECT_TRUE(git.diff_name_only("-1").empty());
  EXPECT_TRUE(runner.requests.empty());
}

TEST(GitBackend, OutputIsTrimmedThenSplitAndOnlyExitZeroCounts) {
  ScriptedRunner runner;
  runner.answer("git status --porcelain", " M src/a.py\n M src/b.py\n?? new.txt\n\n");
  runner.answer("git rev-parse HEAD", "  0123abcd\n");
  // The Windows line end and the empty lines must vanish from the result.
  runner.answer("git diff --cached --name-only", "a.py\r\nb.py\n\n\nc.py", 0);
  // This answer and the next have usable output, so the empty results below can come only from the
  // exit codes 1 and 128.
  runner.answer("git diff --name-only", "a.py\n", 1);
  runner.answer("git rev-parse --show-toplevel", "/repo\n", 128);
  GitBackend git("/p", &runner);
  // Trimming the whole text drops the first line's blank index column; later lines keep theirs.
  EXPECT_EQ(git.status_porcelain(), (Lines{"M src/a.py", " M src/b.py", "?? new.txt"}));
  EXPECT_EQ(git.rev_parse_head(), "0123abcd");
  EXPECT_EQ(git.diff_cached_name_only(), (Lines{"a.py", "b.py", "c.py"}));
  EXPECT_TRUE(git.diff_name_only().empty());
  EXPECT_EQ(git.show_toplevel(), std::nullopt);
}

TEST(GitBackend, TimeoutsAndStartFailuresGiveTheEmptyResult) {
  for (ProcessStatus status : {ProcessStatus::kTimeout, ProcessStatus::kFailedToStart}) {
    ScriptedRunner runner;
    // Exit code 0 and real output are given on purpose: the status alone must make the result
    // empty.
    runner.answer("git rev-parse HEAD", "abc\n", 0, status);
    runner.answer("git status --porcelain", "?? x\n", 0, status);
    runner.answer("git log --name-only --pretty=format: --since=30.days.ago -- .", "a\n", 0, status);
    GitBackend git("/p", &runner);
    EXPECT_EQ(git.rev_parse_head(), std::nullopt);
    EXPECT_TRUE(git.status_porcelain().empty());
    EXPECT_TRUE(git.log_commits_grouped().empty());
  }
}

TEST(GitBackend, ChangedFilesCountsEachCommandOnItsOwn) {
  ScriptedRunner runner;
  // The failed diff adds nothing but does not stop the untracked listing from being used.
  runner.answer("git diff --name-only HEAD", "", 128);  // no commit yet
  runner.answer("git ls-files --others --exclude-standard", "b.py\na.py\n");
  EXPECT_EQ(GitBackend("/p", &runner).changed_files(), (Lines{"b.py", "a.py"}));

  runner.answer("git diff --name-only HEAD", "a.py\n");
  // Diff output comes first, then untracked files, so a.py appears twice when both commands name
  // it.
  EXPECT_EQ(GitBackend("/p", &runner).changed_files(), (Lines{"a.py", "b.py", "a.py"}));  // not de-duplicated
}

TEST(GitBackend, LogOutputGroupsOneListPerCommit) {
  struct Case {
    std::string output;
    Groups groups;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"\n", {}},
      {"a.py\nb.py\n", {{"a.py", "b.py"}}},
      // git's layout: each commit's names after an empty line; the first commit has none before it.
      {"a.py\nb.py\n\nc.py\n\n\n\nd.py", {{"a.py", "b.py"}, {"c.py"}, {"d.py"}}},
      {"\n\n  x.py  \r\n\n", {{"x.py"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(group_log_output(c.output), c.groups) << c.output;
}

// ---- against real repositories -------------------------------------------------------------------------------

TEST(GitBackendRepo, ReportsCommitsEditsUntrackedDeletedAndRenamedFiles) {
  TempProject p;
  p.write("keep.py", "x = 1\n");
  p.write("edit_staged.py", "x = 1\n");
  p.write("edit_unstaged.py", "x = 1\n");
  p.write("gone.py", "x = 1\n");
  p.write("old_name.py", "def f():\n    return 'a long enough body for rename detection'\n");
  p.write(".gitignore", "*.log\n");
  GitRepo repo(p.root());
  repo.commit_all("first");
  const std::string first = repo.head();

  p.write("edit_staged.py", "x = 2\n");
  p.write("edit_unstaged.py", "x = 3\n");
  p.write("new.py", "y = 1\n");
  p.write("debug.log", "ignored\n");
  std::filesystem::remove(p.root() + "/gone.py");
  // Only this edit and the rename are staged; the edit of edit_unstaged.py, the deletion and
  // new.py stay in the working tree.
  repo.git({"add", "edit_staged.py"});
  repo.git({"mv", "old_name.py", "new_name.py"});

  GitBackend git(p.root());
  EXPECT_EQ(git.rev_parse_head(), first);
  EXPECT_EQ(git.show_toplevel(), p.root());
  EXPECT_EQ(git.diff_cached_name_only(), (Lines{"edit_staged.py", "new_name.py"}));  // renames: new side only
  EXPECT_EQ(git.diff_name_only(), (Lines{"edit_unstaged.py", "gone.py"}));
  // The diff's names come in git's sorted order, and the untracked new.py is appended after them;
  // debug.log is absent because .gitignore excludes it.
  EXPECT_EQ(git.changed_files(), (Lines{"edit_staged.py", "edit_unstaged.py", "gone.py", "new_name.py", "new.py"}));
  EXPECT_EQ(git.deleted_files(), (Lines{"gone.py"}));
  // The first column is the index state and the second the working tree's. The first line starts
  // with M, so trimming the whole output removes nothing from it.
  EXPECT_EQ(git.status_porcelain(), (Lines{"M  edit_staged.py", " M edit_unstaged.py", " D gone.py",
                                           "R  old_name.py -> new_name.py", "?? new.py"}));

  repo.commit_all("second");
  EXPECT_EQ(git.rev_parse_head(), repo.head());
  // Now new.py is committed and takes its place in git's order, before new_name.py because '.'
  // sorts before '_'. old_name.py is missing since a rename lists the new side.
  EXPECT_EQ(git.diff_name_only(first),
            (Lines{"edit_staged.py", "edit_unstaged.py", "gone.py", "new.py", "new_name.py"}));
  Groups groups = git.log_commits_grouped();
  ASSERT_EQ(groups.size(), 2u);  // newest first
  EXPECT_EQ(groups[0], (Lines{"edit_staged.py", "edit_unstaged.py", "gone.py", "new.py", "new_name.py"}));
  // The first commit has no parent, so every file in it is listed, .gitignore included.
  EXPECT_EQ(groups[1],
            (Lines{".gitignore", "edit_staged.py", "edit_unstaged.py", "gone.py", "keep.py", "old_name.py"}));
  EXPECT_TRUE(git.status_porcelain().empty());
  EXPECT_TRUE(git.changed_files().empty());
}

TEST(GitBackendRepo, ProjectInASubdirectoryGetsTopLevelRelativeHistory) {
  TempProject p;
  p.write("app/src/a.py", "a = 1\n");
  p.write("app/b.py", "b = 1\n");
  p.write("other/c.py", "c = 1\n");
  GitRepo repo(p.root());
  repo.commit_all("first");
  p.write("app/src/a.py", "a = 2\n");
  p.write("other/c.py", "c = 2\n");
  repo.commit_all("second");
  p.write("app/b.py", "b = 2\n");
  p.write("app/fresh.py", "f = 1\n");

  GitBackend git(p.root() + "/app");
  EXPECT_EQ(git.show_toplevel(), p.root());
  // History is limited to the project directory but printed relative to the top level.
  EXPECT_EQ(git.log_commits_grouped(), (Groups{{"app/src/a.py"}, {"app/b.py", "app/src/a.py"}}));
  // The reflog is younger than the window, so git compares from its oldest entry.
  EXPECT_EQ(git.diff_name_only_since(), (Lines{"app/src/a.py"}));
  // The diff is top-level-relative, the untracked listing root-relative.
  EXPECT_EQ(git.changed_files(), (Lines{"app/b.py", "fresh.py"}));
  // Status paths are always top-level-relative.
  EXPECT_EQ(git.status_porcelain(), (Lines{"M app/b.py", "?? app/fresh.py"}));
}

TEST(GitBackendRepo, RepositoryWithoutCommitsListsOnlyUntrackedFiles) {
  TempProject p;
  p.write("a.py", "a = 1\n");
  GitRepo repo(p.root());
  GitBackend git(p.root());
  EXPECT_EQ(git.rev_parse_head(), std::nullopt);
  // The diff against HEAD fails here as HEAD names no commit, so the name comes from the untracked
  // listing.
  EXPECT_EQ(git.changed_files(), (Lines{"a.py"}));
  EXPECT_TRUE(git.log_commits_grouped().empty());
}

// Shared by the two tests below, where no command can succeed; nullopt and an empty list are the
// two forms of having no result.
void expect_everything_empty(const GitBackend& git) {
  EXPECT_EQ(git.rev_parse_head(), std::nullopt);
  EXPECT_EQ(git.show_toplevel(), std::nullopt);
  EXPECT_TRUE(git.changed_files().empty());
  EXPECT_TRUE(git.deleted_files().empty());
  EXPECT_TRUE(git.diff_name_only().empty());
  EXPECT_TRUE(git.diff_name_only("HEAD~1").empty());
  EXPECT_TRUE(git.diff_cached_name_only().empty());
  EXPECT_TRUE(git.status_porcelain().empty());
  EXPECT_TRUE(git.diff_name_only_since().empty());
  EXPECT_TRUE(git.log_commits_grouped().empty());
}

TEST(GitBackendRepo, OutsideARepositoryEverythingIsEmpty) {
  TempProject p;
  p.write("a.py", "a = 1\n");
  ScopedEnv env;
  // Keeps git from searching above the project folder; a repository around the temporary folder
  // would otherwise answer these calls.
  env.set("GIT_CEILING_DIRECTORIES", std::filesystem::path(p.root()).parent_path().string());
  expect_everything_empty(GitBackend(p.root()));
  expect_everything_empty(GitBackend(p.root() + "/missing-folder"));
}

TEST(GitBackendRepo, WithoutGitOnThePathEverythingIsEmpty) {
  TempProject p;
  p.write("a.py", "a = 1\n");
  GitRepo repo(p.root());
  repo.commit_all();
  // Leaves a real change behind, so the status would not be empty if git could be found.
  p.write("a.py", "a = 2\n");
  ScopedEnv env;
  // Set after the commit, which itself needs git.
  env.set("PATH", p.home());  // a folder without any program
  expect_everything_empty(GitBackend(p.root()));
}

}  // namespace
}  // namespace korvane
