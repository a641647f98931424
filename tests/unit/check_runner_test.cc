// Project detection, safe paths and the tool runners, with fake tools on the PATH that record how they were run.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <thread>
#include <vector>

#include "check/project_detect.h"
#include "check/runner.h"
#include "check/safe_paths.h"
#include "support/fake_tools.h"
#include "support/git_repo.h"
#include "support/temp_project.h"

namespace korvane::check {
namespace {

using testing_support::FakeTools;
using testing_support::ScopedEnv;
using testing_support::TempProject;
using Args = std::vector<std::string>;

// PATH holds nothing but the fake tool directory, so a tool exists for the runner only after
// tools_.add or tools_.link. Tools installed on the machine cannot leak into a result, and a test
// that adds none is testing the "not found" case.
class CheckRunner : public testing::Test {
 protected:
  CheckRunner() : tools_(project_.home() + "/tools") { env_.set("PATH", tools_.bin()); }

  // Builds a new runner for each call, so changes to time_limit_ or to the fake tools apply from
  // the next run. Leaving files as nullopt means the whole project; a list, even one that ends up
  // empty, means only those files.
  std::vector<DiagnosticResult> run(const std::vector<std::string>& types,
                                    const std::optional<std::vector<std::string>>& files = std::nullopt,
                                    int max_items = 100) {
    DiagnosticRunner runner(project_.root(), max_items, files);
    runner.set_time_limit(time_limit_);
    return runner.run_all(types);
  }

  // Must stay declared before tools_, because members are initialised in declaration order and
  // tools_ is built from project_.home().
  TempProject project_;
  FakeTools tools_;
  ScopedEnv env_;
  double time_limit_ = 20;
};

TEST_F(CheckRunner, DetectsProjectTypesFromTheRootOnly) {
  struct Case {
    std::vector<std::string> files;
    std::vector<std::string> types;
  };
  // A tsconfig.*.json in the root is enough for typescript, but one in sub/ is not. JavaScript
  // needs more than a source file: lib/app.js without a package.json does not count, while
  // package.json with src/deep/App.JSX does, whatever the case of the extension. The fourth row
  // shows that types come back in alphabetical order. No rg is on the PATH, so these rows use the
  // directory walk.
  const Case cases[] = {
      {{"tsconfig.base.json", "lib/app.js"}, {"typescript"}},
      {{"node_modules/x/index.js", "dist/bundle.js", "build/out.mjs"}, {}},
      {{"package.json", "src/deep/App.JSX"}, {"javascript"}},
      {{"Cargo.toml", "go.mod", "setup.cfg"}, {"go", "python", "rust"}},
      {{"requirements.txt", "sub/tsconfig.json"}, {"python"}},
  };
  // A new project for each row, since marker files left from an earlier row would add their types
  // to the next.
  for (const Case& c : cases) {
    TempProject project;
    for (const std::string& file : c.files) project.write(file, "");
    EXPECT_EQ(detect_project_types(project.root()), c.types) << c.files.front();
  }
}

TEST_F(CheckRunner, DetectsJavaScriptThroughRgWhenItIsThere) {
  project_.write("package.json", "{}");
  // web/main.cjs exists only in this fake listing, not on disk, so finding javascript proves that
  // the listing was used and not the walk.
  tools_.add("rg", "README.md\nweb/main.cjs\n");
  EXPECT_EQ(detect_project_types(project_.root()), std::vector<std::string>{"javascript"});
  EXPECT_EQ(tools_.args("rg"), (Args{"--files", "-g", "!node_modules/**", "-g", "!dist/**", "-g", "!build/**"}));
  tools_.add("rg", "", 1);  // a failing listing falls back to the walk, which finds nothing here
  EXPECT_TRUE(detect_project_types(project_.root()).empty());
}

TEST(SafePaths, NormalizesOrRejects) {
  TempProject project;
  const std::string root = project.root();
  struct Case {
    std::string path;
    std::optional<std::string> expected;
  };
  // Accepted paths come back relative to the root with "." and ".." resolved, and none of them has
  // to exist on disk. Paths that leave the root, name the root itself, start with a dash or a
  // tilde, or hold shell characters are refused. The NUL case passes its length, because a plain
  // literal would end at the NUL and become the harmless "a".
  const Case cases[] = {
      {"src/a.py", "src/a.py"},
      {"./src/../src/a.py", "src/a.py"},
      {root + "/lib/x.ts", "lib/x.ts"},
      {"../x.py", std::nullopt},
      {"-rf", std::nullopt},
      {"a;b.py", std::nullopt},
      {"a$(rm).py", std::nullopt},
      {"a|b", std::nullopt},
      {"a`b`", std::nullopt},
      {"a\\b", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {"~/elsewhere.py", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {root, std::nullopt},
      {"/etc/passwd", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_safe_path(root, c.path), c.expected) << c.path;
}

TEST_F(CheckRunner, NarrowsFileTakingToolsToTheirModifiedFiles) {
  tools_.add("pyright", "{}");
  tools_.add("ruff", "[]");
  tools_.add("tsc");
  // Only src/a.py survives: three entries are refused as paths, and docs/readme.md is a good path
  // but not a Python file. The tools are given the rest as arguments, with "--" before the files
  // for ruff.
  std::vector<DiagnosticResult> runs = run({"python"}, Args{"src/a.py", "docs/readme.md", "../x.py", "-rf", "a;b.py"});
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(tools_.args("pyright"), (Args{"--outputjson", "src/a.py"}));
  EXPECT_EQ(tools_.args("ruff"), (Args{"check", "--output-format", "json", "--", "src/a.py"}));
  EXPECT_EQ(tools_.recorded("ruff", "cwd"), project_.root());
  // tsc is on the PATH, so it stayed idle because only python was asked for.
  EXPECT_FALSE(tools_.ran("tsc"));
  EXPECT_EQ(runs[0].command, "pyright --outputjson src/a.py");
  EXPECT_EQ(runs[1].tool, "ruff");
  EXPECT_FALSE(runs[1].skipped);
}

TEST_F(CheckRunner, WholeProjectCommandLines) {
  project_.write(".eslintrc.json", "{}");
  for (const char* tool : {"tsc", "eslint", "cargo", "pyright", "ruff", "go"}) tools_.add(tool);
  // The request order does not matter: javascript comes near the end here, yet eslint runs second.
  // An unknown type such as cobol adds no entry and no error.
  std::vector<DiagnosticResult> runs = run({"typescript", "rust", "python", "go", "javascript", "cobol"});
  std::vector<std::string> names, commands;
  for (const DiagnosticResult& r : runs) {
    names.push_back(r.tool);
    commands.push_back(r.command);
  }
  EXPECT_EQ(names, (Args{"tsc", "eslint", "cargo-check", "pyright", "ruff", "go-vet", "go-build"}));
  EXPECT_EQ(commands, (Args{"tsc --noEmit --pretty false", "eslint . --ext .js,.jsx,.mjs,.cjs,.ts,.tsx --format json",
                            "cargo check --message-format json", "pyright . --outputjson",
                            "ruff check . --output-format json", "go vet ./...", "go build ./..."}));
  // The fake keeps the arguments of its latest call, so seeing "build" also shows that go build
  // ran after go vet.
  EXPECT_EQ(tools_.args("go"), (Args{"build", "./..."}));
}

// With eslint.config.* the --ext option is left out, as eslint rejects it together with a flat
// config; the .eslintrc.json project above does get it.
TEST_F(CheckRunner, FlatEslintConfigGetsNoExtOption) {
  project_.write("eslint.config.mjs", "export default [];");
  tools_.add("eslint", "[]");
  std::vector<DiagnosticResult> runs = run({"javascript"});
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].command, "eslint . --format json");
  EXPECT_EQ(tools_.args("eslint"), (Args{".", "--format", "json"}));
}

TEST_F(CheckRunner, ShortensLongFileListsInTheShownCommand) {
  project_.write(".eslintrc", "{}");
  tools_.add("eslint", "[]");
  tools_.add("pyright", "{}");
  tools_.add("ruff", "[]");
  Args files = {"a.ts", "b.ts", "c.ts", "d.ts", "e.ts", "f.ts", "g.ts", "p.py", "q.py", "r.py", "s.py"};
  std::vector<DiagnosticResult> js = run({"javascript"}, files);
  // Only the shown command is shortened. For eslint it stops after six words, with the dots joined
  // to the last one; for pyright and ruff below it stops after five, with a space before the dots,
  // which leaves ruff no file names at all.
  EXPECT_EQ(js[0].command, "eslint --format json -- a.ts b.ts...");
  // The tool itself still gets everything: three option words and the seven .ts files make ten.
  EXPECT_EQ(tools_.args("eslint").size(), 10u);
  std::vector<DiagnosticResult> py = run({"python"}, files);
  EXPECT_EQ(py[0].command, "pyright --outputjson p.py q.py r.py ...");
  EXPECT_EQ(py[1].command, "ruff check --output-format json -- ...");
}

TEST_F(CheckRunner, GoToolsGetThePackagesOfTheModifiedFiles) {
  tools_.add("go");
  // Go tools take packages, not files, so each file is replaced by its directory. The two files in
  // cmd/app collapse into one ./cmd/app, main.go in the root becomes ".", and the list is sorted.
  std::vector<DiagnosticResult> runs = run({"go"}, Args{"cmd/app/main.go", "main.go", "cmd/app/util.go"});
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].command, "go vet . ./cmd/app");
  EXPECT_EQ(runs[1].command, "go build . ./cmd/app");
  EXPECT_EQ(tools_.args("go"), (Args{"build", ".", "./cmd/app"}));
}

TEST_F(CheckRunner, SkipsWhatCannotRun) {
  project_.write("app.js", "");
  std::vector<DiagnosticResult> runs = run({"typescript", "javascript", "rust", "python", "go"});
  struct Skip {
    std::string tool, command, reason;
  };
  // There is no eslint entry although javascript was requested: next to typescript, a missing
  // eslint config is passed over silently. Asked for alone, as further down, javascript does
  // report the skip.
  const Skip expected[] = {{"tsc", "tsc --noEmit --pretty false", "tsc not found"},
                           {"cargo-check", "cargo check --message-format json", "cargo not found"},
                           {"pyright", "pyright . --outputjson", "pyright not found"},
                           {"ruff", "ruff check . --output-format json", "ruff not found"},
                           {"go-vet", "go vet ./...", "go not found"},
                           {"go-build", "go build ./...", "go not found"}};
  ASSERT_EQ(runs.size(), std::size(expected));
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_TRUE(runs[i].skipped);
    EXPECT_EQ(runs[i].tool, expected[i].tool);
    EXPECT_EQ(runs[i].command, expected[i].command);
    EXPECT_EQ(runs[i].skip_reason, expected[i].reason);
    // A skipped tool has exit code 0 like a clean one, so callers must look at skipped to tell
    // them apart.
    EXPECT_EQ(runs[i].exit_code, 0);
    EXPECT_EQ(runs[i].duration_ms, 0);
  }
  std::vector<DiagnosticResult> js = run({"javascript"});
  EXPECT_EQ(js[0].command, "skip (no eslint config)");
  EXPECT_EQ(js[0].skip_reason, "eslint config not found");

  tools_.add("pyright");
  tools_.add("go");
  // Index 2 is go-vet, after pyright and ruff. README.md is a valid path, but neither language
  // takes it, and the tools are skipped instead of falling back to the whole project.
  std::vector<DiagnosticResult> narrowed = run({"python", "go"}, Args{"README.md"});
  EXPECT_EQ(narrowed[0].command, "skip (no matching files)");
  EXPECT_EQ(narrowed[0].skip_reason, "no modified Python files");
  EXPECT_EQ(narrowed[2].skip_reason, "no modified Go files");
  EXPECT_FALSE(tools_.ran("pyright"));
}

TEST_F(CheckRunner, AListWithoutSafeEntriesChecksNothing) {
  tools_.add("pyright", "{}");
  tools_.add("tsc", "src/a.ts(1,1): error TS2304: Cannot find name 'x'.\n", 2);
  // Both entries are refused, which leaves an empty set. That must not be treated like "no list
  // given", or a list of bad paths would start a check of the whole project.
  std::vector<DiagnosticResult> runs = run({"typescript", "python"}, Args{"../x.py", "a;b.ts"});
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_TRUE(runs[0].errors.empty());  // tsc still ran, its issues are all outside the (empty) set
  EXPECT_EQ(runs[0].issues_outside_files, 1);
  EXPECT_FALSE(is_failed_run(runs[0]));
  EXPECT_TRUE(runs[1].skipped);
  EXPECT_EQ(runs[1].command, "skip (no matching files)");
  EXPECT_FALSE(tools_.ran("pyright"));
}

TEST_F(CheckRunner, WholeProjectToolsKeepOnlyIssuesInModifiedFiles) {
  // tsc cannot be narrowed to files, so it reports on the whole project and its issues are
  // filtered afterwards. It exits with 2 in both runs below; whether that counts as a failure
  // depends on whether an issue lies in a modified file.
  tools_.add("tsc",
             "src/old.ts(4,1): error TS2304: Cannot find name 'legacy'.\n"
             "src/new.ts(2,5): error TS2322: Type 'number' is not assignable to type 'string'.\n",
             2);
  std::vector<DiagnosticResult> clean_edit = run({"typescript"}, Args{"src/other.ts"});
  EXPECT_TRUE(clean_edit[0].errors.empty());
  EXPECT_EQ(clean_edit[0].exit_code, 2);
  // The non-zero exit is explained by the two issues outside src/other.ts, so the edit is not
  // blamed for them.
  EXPECT_FALSE(is_failed_run(clean_edit[0]));
  EXPECT_EQ(tool_failure_reason(clean_edit[0]), "");

  std::vector<DiagnosticResult> broken_edit = run({"typescript"}, Args{"src/new.ts"});
  ASSERT_EQ(broken_edit[0].errors.size(), 1u);
  EXPECT_EQ(broken_edit[0].errors[0].file, "src/new.ts");
  EXPECT_TRUE(is_failed_run(broken_edit[0]));
}

TEST_F(CheckRunner, LimitsIssuesPerTool) {
  std::string out;
  for (int i = 1; i <= 8; ++i) out += "src/a.ts(" + std::to_string(i) + ",1): error TS2304: x\n";
  tools_.add("tsc", out, 2);
  // Eight errors against a limit of five: five are kept and truncated is set, while the raw
  // excerpt still has all eight lines, as the limit applies to parsed issues only.
  std::vector<DiagnosticResult> runs = run({"typescript"}, std::nullopt, 5);
  EXPECT_EQ(runs[0].errors.size(), 5u);
  EXPECT_TRUE(runs[0].truncated);
  EXPECT_EQ(runs[0].raw_excerpt.size(), 8u);
}

TEST_F(CheckRunner, BrokenToolsAreFailuresNeverPasses) {
  struct Case {
    std::string name, out, err;
    int exit_code;
  };
  // Each case exits non-zero without giving a single issue, inside or outside the file set. That
  // includes the valid JSON with an empty list: nothing explains the exit code, so the run must
  // count as failed and not as a clean result.
  const Case cases[] = {
      {"no output, non-zero", "", "", 2},
      {"garbage", "\x01\x02 not json \xff\xfe", "", 1},
      {"partial JSON", "{\"generalDiagnostics\": [{\"file\": \"a.py\"", "", 1},
      {"JSON then a notice on stderr", "{\"generalDiagnostics\": []}", "npm notice: update available\n", 1},
      {"crash", "", "Segmentation fault\n", 139},
  };
  for (const Case& c : cases) {
    tools_.add("pyright", c.out, c.exit_code, c.err);
    std::vector<DiagnosticResult> runs = run({"python"});
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(is_failed_run(runs[0]));
    EXPECT_EQ(tool_failure_reason(runs[0]), "Tool exited non-zero but no structured errors parsed");
  }
}

TEST_F(CheckRunner, HugeOutputIsCutInTheExcerpt) {
  // One line of 3 << 20 = 3,145,728 characters, far more than a pipe buffer holds, so the runner
  // has to keep reading while the tool runs. The excerpt keeps one entry, cut to the maximum
  // length.
  tools_.add("go", std::string(3 << 20, 'x') + "\n", 1);
  std::vector<DiagnosticResult> runs = run({"go"});
  ASSERT_EQ(runs[0].raw_excerpt.size(), 1u);
  EXPECT_EQ(runs[0].raw_excerpt[0].size(), EXCERPT_LINE_MAX_CHARS);
  EXPECT_TRUE(is_failed_run(runs[0]));
}

TEST_F(CheckRunner, AHangingToolIsKilledWithItsChildrenAtTheLimit) {
  tools_.add("tsc", "", 0, "", 30);
  time_limit_ = 1;
  auto start = std::chrono::steady_clock::now();
  std::vector<DiagnosticResult> runs = run({"typescript"});
  // The limit is one second; ten leaves room for a slow machine and still fails if the runner
  // waits for the tool to end by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(runs[0].exit_code, -1);
  EXPECT_EQ(runs[0].raw_excerpt, (Args{"Timeout after 1s"}));
  EXPECT_TRUE(is_failed_run(runs[0]));
  // The fake writes down the process id of a child it started in the background. Stopping only the
  // tool would leave that child running.
  pid_t child = std::stoi(tools_.recorded("tsc", "child"));
  bool gone = false;
  // Signal 0 sends nothing and only asks whether the process exists. A killed process can stay
  // visible until it is reaped, so this polls up to 100 times with 20 ms pauses, about two
  // seconds, before giving up.
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = ::kill(child, 0) != 0;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone) << "the tool's background child survived the time-out";
}

TEST_F(CheckRunner, ToolThatCannotStartFails) {
  tools_.add("tsc");
  ::chmod((tools_.bin() + "/tsc").c_str(), 0644);  // on the PATH by name, but not executable: not found
  EXPECT_TRUE(run({"typescript"})[0].skipped);
  DiagnosticRunner runner(project_.root());
  // Calling run_command directly passes over the PATH lookup, so here the start itself fails. That
  // gives -1, the same code as a time-out, with a text in the output to tell why.
  CommandOutcome outcome = runner.run_command({"/nonexistent/tool"});
  EXPECT_EQ(outcome.exit_code, -1);
  EXPECT_FALSE(outcome.output.empty());
}

TEST_F(CheckRunner, ChangedFilesFromGitAreProjectRelative) {
  project_.write("app/src/a.py", "x = 1\n");
  project_.write("app/src/b.py", "y = 1\n");
  project_.write("other/c.py", "z = 1\n");
  // The fixture's PATH hides the real git, which both the repository helper and the code under
  // test need.
  tools_.link("git", "/usr/bin/git");
  testing_support::GitRepo repo(project_.root());
  repo.commit_all("base");
  std::string base = repo.head();
  project_.write("app/src/a.py", "x = 2\n");
  project_.write("other/c.py", "z = 2\n");
  repo.commit_all("second");
  project_.write("app/src/b.py", "y = 2\n");
  // The project is a subdirectory of the repository, so paths are relative to app and not to the
  // repository root, and other/c.py is left out although it changed as well.
  std::string app = project_.root() + "/app";
  // Without a base only the uncommitted edit of b.py counts. With a base, a.py from the second
  // commit is added to it.
  EXPECT_EQ(get_modified_files(app), (Args{"src/b.py"}));
  EXPECT_EQ(get_modified_files(app, base), (Args{"src/a.py", "src/b.py"}));
  // A directory that is not in a git repository gives an empty list, not an exception.
  TempProject outside;
  EXPECT_TRUE(get_modified_files(outside.root(), base).empty());
}

}  // namespace
}  // namespace korvane::check
