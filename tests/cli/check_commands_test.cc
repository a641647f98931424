// check, fix and ready as a user runs them: the real binary, fake tools on the PATH.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_tools.h"
#include "support/git_repo.h"
#include "support/run_korvane.h"
#include "support/temp_project.h"

namespace korvane {
namespace {

using testing_support::FakeTools;
using testing_support::KorvaneRun;
using testing_support::TempProject;
using Args = std::vector<std::string>;

class CheckCommands : public testing::Test {
 protected:
  CheckCommands() : tools_(project_.home() + "/tools") {}

  KorvaneRun run(const Args& args) {
    testing_support::KorvaneRunOptions options;
    options.env["HOME"] = project_.home();
    // PATH holds the fake tool folder alone, so a pyright or ruff installed on the host is not
    // found through it. Git is hidden in the same way, which is why tests that need it link the
    // real one.
    options.env["PATH"] = tools_.bin();
    return testing_support::run_korvane(args, project_.home(), options);
  }

  bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

  // Must stay declared before tools_: members are built in declaration order, and the constructor
  // derives the tool folder from project_.home().
  TempProject project_;
  FakeTools tools_;
};

TEST_F(CheckCommands, NoProjectTypeIsUnknownNotPassed) {
  project_.write("notes.txt", "hello\n");
  KorvaneRun out = run({"check", "-p", project_.root()});
  // An unknown status is not a failure, so the exit code is 0 even though nothing was checked.
  EXPECT_EQ(out.exit_code, 0) << out.err;
  EXPECT_TRUE(has(out.out,
                  "**Status**: ℹ️ No supported types detected\n"
                  "**Message**: No supported project type detected\n"));
}

TEST_F(CheckCommands, NoToolInstalledIsUnknownNotPassed) {
  // An empty pyproject.toml is enough for the project type to be detected.
  project_.write("pyproject.toml", "");
  project_.write("app.py", "def f():\n    return 1\n");
  KorvaneRun out = run({"check", "-p", project_.root(), "--no-lsp"});
  EXPECT_EQ(out.exit_code, 0) << out.err;
  EXPECT_TRUE(has(out.out,
                  "**Status**: ℹ️ No diagnostic tools ran\n"
                  "**Message**: Project type detected but no diagnostic tools ran\n"));
  EXPECT_TRUE(has(out.out, "⚠️ No diagnostic tool was available; status is unknown, not passed."));
  EXPECT_TRUE(has(out.out, "**pyright** ⏭️ Skipped (0ms)\n  - Reason: pyright not found\n"));
  // The search is case-sensitive, so the "not passed" in the warning above does not match; only a
  // "Passed" status would.
  EXPECT_FALSE(has(out.out, "Passed"));
}

TEST_F(CheckCommands, ErrorsAreAttributedAndFailTheCheck) {
  project_.write("tsconfig.json", "{}");
  project_.write("src/math.ts",
                 "export function add(a: number, b: number): number {\n"
                 "  const c: string = a + b;\n"
                 "  return c;\n"
                 "}\n");
  // The fake prints one error on the declaration line of add and one inside its body, then exits
  // with 2.
  tools_.add("tsc",
             "src/math.ts(1,17): error TS2304: Cannot find name 'x'.\n"
             "src/math.ts(2,9): error TS2322: Type 'number' is not assignable to type 'string'.\n",
             2);
  KorvaneRun out = run({"check", "-p", project_.root()});
  EXPECT_EQ(out.exit_code, 1) << out.out << out.err;
  EXPECT_TRUE(has(out.out,
                  "**src/math.ts**: 2 errors\n"
                  "  ❌ line1 🎯`add`: [TS2304] Cannot find name 'x'.\n"
                  "  ❌ line2 📍`add`: [TS2322] Type 'number' is not assignable to type 'string'.\n"))
      << out.out;
  EXPECT_TRUE(has(out.out,
                  "**lsp** ⏭️ Skipped (0ms)\n"
                  "  - Reason: no explicit files; pass --modified-file or use diagnostics --files\n"));
  // Without symbols the colon follows the line number directly, so this text cannot match the
  // attributed form.
  KorvaneRun plain = run({"check", "-p", project_.root(), "--no-symbols", "--no-lsp"});
  EXPECT_TRUE(has(plain.out, "  ❌ line1: [TS2304]")) << plain.out << plain.err;
}

TEST_F(CheckCommands, UnsafeModifiedFilesAreRefusedOrDropped) {
  project_.write("pyproject.toml", "");
  // Both tools are installed here, so a tool that did not run was held back by the path check and
  // was not merely absent.
  tools_.add("pyright", "{}");
  tools_.add("ruff", "[]");
  // One value climbs out of the project, one would read as an option, and one starts with a tilde;
  // all three end the command before any report is printed.
  for (const char* bad : {"../x.py", "-rf", "~/x.py"}) {
    KorvaneRun out = run({"check", "-p", project_.root(), "--modified-file", bad});
    EXPECT_EQ(out.exit_code, 1) << bad;
    EXPECT_TRUE(out.err.starts_with("[korvane] check failed: unsafe modified file: ")) << bad << out.err;
    EXPECT_TRUE(out.out.empty());
  }
  EXPECT_FALSE(tools_.ran("pyright"));
  // A shell character is no error, but such a path never reaches a tool; with nothing else given, nothing runs.
  KorvaneRun shell = run({"check", "-p", project_.root(), "--modified-file", "a;b.py", "--no-lsp"});
  EXPECT_EQ(shell.exit_code, 0) << shell.err;
  EXPECT_FALSE(tools_.ran("pyright"));
  EXPECT_TRUE(has(shell.out, "**pyright** ⏭️ Skipped (0ms)\n  - Reason: no modified Python files\n"));
}

TEST_F(CheckCommands, TimeOutsAndTruncation) {
  project_.write("tsconfig.json", "{}");
  std::string out;
  for (int i = 1; i <= 8; ++i) out += "a.ts(" + std::to_string(i) + ",1): error TS2304: x\n";
  tools_.add("tsc", out, 2);
  KorvaneRun limited = run({"check", "-p", project_.root(), "--max-issues", "5", "--no-lsp", "--no-symbols"});
  // The error count is the number shown after the cut, 5, and not the 8 that tsc printed; the
  // truncation note tells the reader that there were more.
  EXPECT_TRUE(has(limited.out, "  - Errors: **5**\n  - ⚠️ Output truncated; showing first 5 items\n"))
      << limited.out;
}

TEST_F(CheckCommands, SinceCommitInASubdirectoryProject) {
  // --since-commit needs a working git, and the restricted PATH would otherwise hide it.
  tools_.link("git", "/usr/bin/git");
  tools_.add("pyright", "{}");
  tools_.add("ruff", "[]");
  project_.write("svc/pyproject.toml", "");
  project_.write("svc/app/a.py", "x = 1\n");
  project_.write("other/b.py", "y = 1\n");
  testing_support::GitRepo repo(project_.root());
  repo.commit_all("base");
  // Taken before the second commit, so the range from base covers exactly the two edits below.
  std::string base = repo.head();
  project_.write("svc/app/a.py", "x = 2\n");
  project_.write("other/b.py", "y = 2\n");
  repo.commit_all("edit");
  // The project is svc while the repository root is one level up, so paths relative to the
  // repository have to be mapped to the project.
  KorvaneRun out = run({"check", "-p", project_.root() + "/svc", "--since-commit", base, "--no-lsp"});
  EXPECT_EQ(out.exit_code, 0) << out.err;
  // svc/app/a.py arrives as app/a.py, relative to the project, and other/b.py is dropped although
  // it changed too, because it lies outside svc.
  EXPECT_EQ(tools_.args("pyright"), (Args{"--outputjson", "app/a.py"}));
}

TEST_F(CheckCommands, FixReportsWhatRanAndLeavesNodeModulesAlone) {
  project_.write("src/app.ts", "let x = 1\n");
  project_.write("node_modules/lib/index.js", "var y\n");
  project_.write(".hidden/x.js", "var z\n");
  // Having neither tool is reported as skipped and still exits with 0.
  KorvaneRun none = run({"fix", "-p", project_.root()});
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_EQ(none.out, "Skipped: ruff (not installed), eslint (not installed)\n");

  tools_.add("ruff");
  tools_.add("eslint");
  KorvaneRun applied = run({"fix", "-p", project_.root()});
  EXPECT_EQ(applied.out, "Applied: ruff --fix, eslint --fix\n");
  // ruff is given the project root and finds its files itself, whereas eslint gets an explicit
  // list.
  EXPECT_EQ(tools_.args("ruff"), (Args{"check", "--fix", project_.root()}));
  // Only src/app.ts is passed; the files under node_modules and .hidden stay out. The "--" keeps a
  // file name from being read as an option.
  EXPECT_EQ(tools_.args("eslint"), (Args{"--fix", "--", "src/app.ts"}));

  // Adding a tool again replaces its earlier behaviour. Exit status 1 together with a diff means
  // that changes are pending, and the dry run must not treat it as a failure.
  tools_.add("ruff", "--- a.py\n+++ a.py\n", 1);
  tools_.add("eslint", "[{\"filePath\": \"" + project_.root() + "/src/app.ts\", \"output\": \"let x = 1;\\n\"}]", 1);
  KorvaneRun dry = run({"fix", "-p", project_.root(), "--dry-run"});
  EXPECT_EQ(dry.exit_code, 0);
  // The diff from ruff is copied through as it is, while the eslint JSON is reduced to the paths
  // of entries that carry an output.
  EXPECT_EQ(dry.out, "ruff --fix would change:\n--- a.py\n+++ a.py\neslint --fix would change 1 file(s):\n  - " +
                         project_.root() + "/src/app.ts\nDry run: no file was changed.\n");
  // The recorded arguments are those of the latest run, so these show the dry-run options in place
  // of the earlier --fix call.
  EXPECT_EQ(tools_.args("ruff"), (Args{"check", "--diff", project_.root()}));
  EXPECT_EQ(tools_.args("eslint"), (Args{"--fix-dry-run", "--format", "json", "--", "src/app.ts"}));

  tools_.add("ruff", "", 1);  // unfixable issues left: in neither list
  tools_.add("eslint", "", 1);
  EXPECT_EQ(run({"fix", "-p", project_.root()}).out, "No auto-fixable issues found.\n");
}

TEST_F(CheckCommands, FixWithoutScriptFilesRunsOnlyRuff) {
  project_.write("a.py", "import os\n");
  tools_.add("ruff");
  tools_.add("eslint");
  // eslint is installed but has no script file to work on, so it appears neither as applied nor as
  // skipped.
  EXPECT_EQ(run({"fix", "-p", project_.root()}).out, "Applied: ruff --fix\n");
  EXPECT_FALSE(tools_.ran("eslint"));
}

TEST_F(CheckCommands, ReadyNeedsAGitRepository) {
  project_.write("pyproject.toml", "");
  project_.write("a.py", "x = 1\n");
  tools_.add("pyright", "{}");
  tools_.add("ruff", "[]");  // ruff check is clean; ruff format --check exits 0 too
  // No repository was created, so verify is the one step that can fail here.
  KorvaneRun out = run({"ready", "-p", project_.root()});
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_TRUE(out.out.starts_with(std::string(60, '=') + "\nReady Check\n" + std::string(60, '=') +
                                  "\n\n--- Step 1: verify --quick ---\n"))
      << out.out;
  // The later steps still run after verify has failed and show their own results; a single FAIL is
  // enough for NOT READY.
  EXPECT_TRUE(has(out.out,
                  "\n  verify --quick: FAIL\n  check:         PASS\n  format:        PASS\n\n"
                  "  Overall: NOT READY\n"))
      << out.out;
}

TEST_F(CheckCommands, ReadyWithoutRuffIsReadyWhenVerifyAndCheckPass) {
  tools_.link("git", "/usr/bin/git");
  project_.write("pyproject.toml", "");
  project_.write("a.py", "x = 1\n");
  testing_support::GitRepo repo(project_.root());
  repo.commit_all("base");
  // An empty diagnostics list is a clean pyright result. ruff is left out on purpose, to reach the
  // skipped format step.
  tools_.add("pyright", "{\"generalDiagnostics\": []}");
  KorvaneRun out = run({"ready", "-p", project_.root()});
  EXPECT_EQ(out.exit_code, 0) << out.out << out.err;
  EXPECT_TRUE(has(out.out, "\n--- Step 3: ruff format --check ---\n  ruff not available, skipping format check.\n"));
  // A skipped format step does not count against the result, unlike a failed one.
  EXPECT_TRUE(has(out.out,
                  "  verify --quick: PASS\n  check:         PASS\n  format:        SKIP (ruff not available)\n\n"
                  "  Overall: READY\n"))
      << out.out;
  // The tree is clean after the commit, so verify has nothing to analyze; it says so on standard
  // error and still passes.
  EXPECT_TRUE(has(out.err,
                  "> verify --quick mode only analyzes git changes; no changes found, risk assessment "
                  "unavailable.\n"));
}

TEST_F(CheckCommands, ReadyReportsAFailingCheck) {
  tools_.link("git", "/usr/bin/git");
  project_.write("tsconfig.json", "{}");
  project_.write("a.ts", "export const x = 1;\n");
  testing_support::GitRepo repo(project_.root());
  repo.commit_all("base");
  // Edited after the commit, so the working tree differs from base when verify looks at it.
  project_.write("a.ts", "export const x: string = 1;\n");
  tools_.add("tsc", "a.ts(1,14): error TS2322: Type 'number' is not assignable to type 'string'.\n", 2);
  KorvaneRun out = run({"ready", "-p", project_.root()});
  EXPECT_EQ(out.exit_code, 1);
  // The match starts at the check line, so the verify result is left open; the failed check alone
  // must give NOT READY.
  EXPECT_TRUE(has(out.out,
                  "  check:         FAIL\n  format:        SKIP (ruff not available)\n\n"
                  "  Overall: NOT READY\n"))
      << out.out;
}

}  // namespace
}  // namespace korvane
