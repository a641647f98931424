/*
 * Checks how a project's source files and supporting files are found, and the size and time rules
 * applied to files. Listing goes through a `ProcessRunner`, so a test can feed canned lister
 * output, make the lister impossible to start and so force the directory walk, or use the real
 * ripgrep. Whichever way the paths arrive, they are then filtered, sorted and cut to a limit, and
 * the tests expect the same files from the walk and from ripgrep. Parts that need ripgrep are
 * skipped where it is not installed.
 */
#include "engine/discovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "discovery_test_tree.h"
#include "engine/engine.h"
#include "util/fs.h"

namespace korvane {
namespace {

using discovery_testing::EnvGuard;
using discovery_testing::TestTree;
using Files = std::vector<std::string>;

// Answers every request with one canned result and remembers the requests.
class FakeRunner : public ProcessRunner {
 public:
  // Status and exit code are separate: `kOk` with exit code 2 is a process that ran and reported
  // failure, `kFailedToStart` one that never ran.
  explicit FakeRunner(ProcessStatus status, std::string out = "", int exit_code = 0) {
    result_.status = status;
    result_.stdout_text = std::move(out);
    result_.exit_code = exit_code;
  }
  ProcessResult run(const ProcessRequest& request) override {
    requests.push_back(request);
    return result_;
  }
  std::vector<ProcessRequest> requests;

 private:
  ProcessResult result_;
};

// The real runner with the lister renamed to a program that does not exist, as on a machine without ripgrep.
class NoRipgrepRunner : public ProcessRunner {
 public:
  ProcessResult run(const ProcessRequest& request) override {
    // The request is const, so a copy is changed. Only the program name differs, which makes the
    // start failure a real one from `run_process`.
    ProcessRequest changed = request;
    changed.argv[0] = "korvane-no-such-rg";
    return run_process(changed);
  }
};

// The null check matters because PATH may be unset, and a string must not be built from a null
// pointer.
bool have_ripgrep() { return find_executable("rg", std::getenv("PATH") ? std::getenv("PATH") : "").has_value(); }

SourceListing list(const TestTree& tree, ProcessRunner& runner, int64_t max_files = 8000) {
  GitignoreParser gitignore(tree.root());
  return list_source_files(tree.root(), max_files, gitignore, runner);
}

TEST(SourceListing, ListerArgumentsAreExact) {
  TestTree tree;
  FakeRunner runner(ProcessStatus::kOk, "");
  list(tree, runner);
  // Stops the test here if no request was made, as `requests[0]` would then be out of range.
  ASSERT_EQ(runner.requests.size(), 1u);
  const ProcessRequest& r = runner.requests[0];
  EXPECT_EQ(r.cwd, tree.root());
  EXPECT_EQ(r.timeout_seconds, 30.0);
  // The whole argument list is compared, order included: five fixed arguments, then a "-g" pair
  // for each of the 31 extensions.
  Files expected = {"rg", "--files", "--hidden", "-g", "!**/*.min.js"};
  for (const char* ext : {".c",   ".cc",    ".cjs",  ".cpp",  ".cs", ".css",  ".cts",   ".cxx", ".go",  ".h",   ".hh",
                          ".hpp", ".htm",   ".html", ".java", ".js", ".json", ".jsx",   ".kt",  ".kts", ".mjs", ".mts",
                          ".php", ".phtml", ".py",   ".pyi",  ".rb", ".rs",   ".swift", ".ts",  ".tsx"}) {
    expected.push_back("-g");
    expected.push_back(std::string("**/*") + ext);
  }
  EXPECT_EQ(r.argv, expected);
}

TEST(SourceListing, LimitOrderAndCountersFromListerOutput) {
  TestTree tree;
  // Unsorted, with blank lines, non-source files and paths the built-in patterns drop; exit status 1 and the
  // output is still used.
  FakeRunner runner(ProcessStatus::kOk,
                    "\n  z.ts\na_b.ts\nREADME.md\na/b.ts\nB.ts\nweb/app.min.js\nnode_modules/x/i.js\nc.py\n"
                    "d.go\n\ne.rs\nf.java\ng.TSX\nh.c\n\n",
                    1);
  SourceListing all = list(tree, runner);
  // The order is by byte value: "B.ts" comes before the lower-case names, and "a/b.ts" before
  // "a_b.ts" because '/' sorts below '_'. "g.TSX" shows that extensions match in any case, and
  // "z.ts" that leading blanks are trimmed.
  EXPECT_EQ(all.files, (Files{"B.ts", "a/b.ts", "a_b.ts", "c.py", "d.go", "e.rs", "f.java", "g.TSX", "h.c", "z.ts"}));
  // Twelve of the thirteen printed paths are source files, README.md being the other. The built-in
  // patterns drop web/app.min.js and the node_modules file, which leaves 10.
  EXPECT_EQ(all.listed_source_files, 12);
  EXPECT_EQ(all.filtered_path_files, 2);
  EXPECT_EQ(all.truncated_files, 0);
  EXPECT_EQ(all.selected_source_files, 10);

  // The limit applies after filtering and sorting, so the first four of the sorted ten stay and 10
  // - 4 = 6 count as truncated. The listed count does not depend on the limit.
  SourceListing four = list(tree, runner, 4);
  EXPECT_EQ(four.files, (Files{"B.ts", "a/b.ts", "a_b.ts", "c.py"}));
  EXPECT_EQ(four.selected_source_files, 4);
  EXPECT_EQ(four.truncated_files, 6);
  EXPECT_EQ(four.listed_source_files, 12);

  // Zero and negative limits mean no files at all, not an unlimited listing.
  for (int64_t none : {0, -3}) {
    SourceListing empty = list(tree, runner, none);
    EXPECT_TRUE(empty.files.empty());
    EXPECT_EQ(empty.truncated_files, 10);
    EXPECT_EQ(empty.selected_source_files, 0);
  }
}

// A project below a directory named "build", with nested ignore rules, min.js files and skipped directories.
void write_project(const TestTree& tree) {
  tree.write("src/main.ts");
  tree.write("src/util.py");
  tree.write("web/app.min.js");
  tree.write("web/app.js");
  tree.write("notes.txt");
  // Applies only below pkg/, so pkg/gen/x.ts is dropped while gen/x.ts at the root must stay.
  tree.write("pkg/.gitignore", "gen/\n");
  tree.write("pkg/gen/x.ts");
  tree.write("gen/x.ts");
  tree.write("pkg/build/out.js");   // built-in "build/" below the root
  tree.write("target/debug/m.rs");  // skipped by the walk, ignored by the built-ins
  tree.write(".hidden/h.go");
  tree.symlink(tree.path("src"), "src-link");  // never followed
}

TEST(SourceListing, ProjectBelowABuildDirectoryWithAndWithoutRipgrep) {
  // Ignore patterns have to be matched against paths relative to the root. Matched against the
  // full path, the built-in "build/" would drop the entire project.
  TestTree tree("build/proj");
  write_project(tree);
  NoRipgrepRunner no_rg;
  SourceListing walked = list(tree, no_rg);
  const Files expected = {".hidden/h.go", "gen/x.ts", "src/main.ts", "src/util.py", "web/app.js"};
  EXPECT_EQ(walked.files, expected);
  // The walk entered neither target/ nor pkg/build/; pkg/gen/x.ts and web/app.min.js were listed, then dropped.
  EXPECT_EQ(walked.listed_source_files, 7);
  EXPECT_EQ(walked.filtered_path_files, 2);

  if (!have_ripgrep()) GTEST_SKIP() << "ripgrep not installed";
  SourceListing with_rg = list(tree, default_process_runner());
  // Only the files are compared here: the counters depend on how much the lister leaves out by
  // itself.
  EXPECT_EQ(with_rg.files, expected);
}

// A lister that could not run is no evidence of an empty project: its partial or missing output is replaced by
// the walk. A lister that exits non-zero after printing files is still believed.
TEST(SourceListing, ListerThatCouldNotRunFallsBackToTheWalk) {
  TestTree tree;
  tree.write("a.ts");
  // On disk but in no expected list: the fallback has to apply the ignore rules as well.
  tree.write("dist/b.ts");
  struct Case {
    const char* label;
    ProcessStatus status;
    int exit_code;
    const char* out;
    Files expected;
  };
  // "partial.ts" and "listed.ts" do not exist on disk, so the result shows which source was used.
  // Output of blank lines counts as no output, so with exit code 1 the walk takes over. Exit code
  // 0 with no output is believed, and the list stays empty although a.ts exists.
  const Case cases[] = {
      {"time-out", ProcessStatus::kTimeout, -1, "partial.ts\n", {"a.ts"}},
      {"did not start", ProcessStatus::kFailedToStart, -1, "", {"a.ts"}},
      {"killed by a signal", ProcessStatus::kOk, -9, "partial.ts\n", {"a.ts"}},
      {"failed silently", ProcessStatus::kOk, 2, "", {"a.ts"}},
      {"failed with blank output", ProcessStatus::kOk, 1, "\n \n", {"a.ts"}},
      {"failed after listing", ProcessStatus::kOk, 2, "listed.ts\n", {"listed.ts"}},
      {"listed nothing, fine", ProcessStatus::kOk, 0, "", {}},
  };
  for (const Case& c : cases) {
    FakeRunner runner(c.status, c.out, c.exit_code);
    SourceListing listing = list(tree, runner);
    EXPECT_EQ(listing.files, c.expected) << c.label;
    // A successful walk makes the listing complete, even when the lister failed first.
    EXPECT_TRUE(listing.complete) << c.label;
  }
}

TEST(SourceListing, ProjectThatCannotBeListedIsIncomplete) {
  TestTree tree;
  tree.write("a.ts");
  GitignoreParser gitignore(tree.root());
  FakeRunner runner(ProcessStatus::kFailedToStart);
  // The lister cannot start and the walk has no directory to read, so both ways fail. `complete`
  // is what lets a caller tell this from a project without source files.
  SourceListing listing = list_source_files(tree.root() + "/gone", 8000, gitignore, runner);
  EXPECT_FALSE(listing.complete);
  EXPECT_TRUE(listing.files.empty());
}

TEST(SizeRule, LimitAndSwitches) {
  TestTree tree;
  // One byte over the limit of 100 used below; the other file is exactly at it and must be kept.
  tree.write("big.ts", std::string(101, 'x'));
  tree.write("fits.ts", std::string(100, 'x'));
  EnvGuard scan_large("KORVANE_SCAN_LARGE_FILES", nullptr);
  EXPECT_TRUE(should_skip_large_file(tree.path("big.ts"), 100));
  EXPECT_FALSE(should_skip_large_file(tree.path("fits.ts"), 100));
  // A file whose size cannot be read counts as too large while the rule is active.
  EXPECT_TRUE(should_skip_large_file(tree.path("missing.ts"), 100));
  // Just the exact text "1" turns the rule off; " 1" with a blank and "true" do not.
  for (const char* off : {"0", "true", " 1", ""}) {
    scan_large.set(off);
    EXPECT_TRUE(should_skip_large_file(tree.path("big.ts"), 100)) << off;
  }
  scan_large.set("1");  // read at every call
  EXPECT_FALSE(should_skip_large_file(tree.path("big.ts"), 100));
  // With the rule off the size plays no part, so even a missing file is not skipped.
  EXPECT_FALSE(should_skip_large_file(tree.path("missing.ts"), 100));
}

TEST(SizeRule, MaxFileBytesFromEnvironment) {
  struct Case {
    const char* value;
    int64_t expected;
  };
  // Text that is not a whole number gives the default of 524288 (512 * 1024), as does an unset
  // variable. Numbers below 1 become 1, and one too large for 64 bits becomes the maximum.
  // Surrounding whitespace, a plus sign and single underscores between digits are accepted, so
  // "1_000" is 1000 but "1__0" is not a number.
  const Case cases[] = {
      {nullptr, 524288},
      {"abc", 524288},
      {"", 524288},
      {"1e3", 524288},
      {"12.0", 524288},
      {"0", 1},
      {"-5", 1},
      {" 1000\n", 1000},
      {"+7", 7},
      {"1_000", 1000},
      {"1__0", 524288},
      {"_1", 524288},
      {"99999999999999999999999", std::numeric_limits<int64_t>::max()},
  };
  EnvGuard env("KORVANE_MAX_FILE_BYTES", nullptr);
  for (const Case& c : cases) {
    env.set(c.value);
    EXPECT_EQ(max_file_bytes_from_env(), c.expected) << (c.value ? c.value : "(unset)");
  }
}

TEST(ModificationTimes, ToleranceAndNanosecondSeconds) {
  // The default tolerance lies between the two differences tried: 0.0009 s matches and 0.002 s
  // does not.
  EXPECT_TRUE(mtime_matches(1700000000.5, 1700000000.5009));
  EXPECT_FALSE(mtime_matches(1700000000.5, 1700000000.502));
  EXPECT_TRUE(mtime_matches(10.0, 10.4, 0.5));
  FileStatus st;
  st.mtime_ns = 1700000000123456789LL;
  // Near 1.7e9 neighbouring doubles are about 2.4e-7 apart, so the last nanosecond digits cannot
  // survive; the comparison allows for rounding.
  EXPECT_DOUBLE_EQ(st.mtime_seconds(), 1700000000.0 + 123456789 * 1e-9);
}

// Joins each row into one string, so a single comparison covers order, role and reason.
std::vector<std::string> rows_text(const std::vector<SupportingFile>& rows) {
  std::vector<std::string> out;
  for (const SupportingFile& r : rows) out.push_back(r.file + " | " + r.role + " | " + r.reason);
  return out;
}

void write_supporting_project(const TestTree& tree) {
  // Ten of these 22 files must not appear: environment, certificate and key files, including the
  // upper-case ".KEY", ordinary source and text files, ignored paths, and notes or scripts deep in
  // unrelated directories. Compare a/b/c/notes.md with docs/guide/setup.md, and x/y/z.sh with
  // scripts/deploy/run.sh.
  for (const char* f : {"AGENTS.md",
                        "README.md",
                        "sub/README.md",
                        "docs/guide/setup.md",
                        "a/b/c/notes.md",
                        ".env.staging",
                        ".env",
                        "certs/server.pem",
                        "keys/id.KEY",
                        "package.json",
                        "tsconfig.base.json",
                        "web/Vite.Config.ts",
                        "Makefile",
                        "deploy/app.service",
                        "scripts/deploy/run.sh",
                        "x/y/z.sh",
                        "CHANGELOG.md",
                        "node_modules/pkg/README.md",
                        "tox.ini",
                        "random.txt",
                        "src/main.ts",
                        "app.min.js"}) {
    tree.write(f);
  }
}

// Rows are ordered by role first and by path within a role, which is why CHANGELOG.md comes near
// the end, just before docs/guide/setup.md.
const std::vector<std::string> kSupportingRows = {
    "AGENTS.md | agent-context | Injected project structure, rules, and workflow context",
    "README.md | readme | User/project entrypoint",
    "sub/README.md | readme | User/project entrypoint",
    "package.json | manifest | Dependencies, scripts, or package metadata",
    "tsconfig.base.json | tooling-config | TypeScript compilation config",
    "web/Vite.Config.ts | tooling-config | Build, test, or lint configuration",
    "Makefile | automation | Build, container, or automation entrypoint",
    "deploy/app.service | service | Service deployment/startup configuration",
    "scripts/deploy/run.sh | script | Startup, verification, or maintenance script",
    "CHANGELOG.md | docs | Supplementary documentation or reference",
    "docs/guide/setup.md | docs | Supplementary documentation or reference",
    "tox.ini | supporting | Project supporting file",
};

TEST(SupportingFiles, RolesOrderAndExclusionsWithAndWithoutRipgrep) {
  TestTree tree;
  write_supporting_project(tree);
  GitignoreParser gitignore(tree.root());
  NoRipgrepRunner no_rg;
  EXPECT_EQ(rows_text(supporting_files(tree.root(), gitignore, no_rg, 100)), kSupportingRows);
  // Without an explicit limit eight rows are returned, so the ranking decides what a caller sees.
  EXPECT_EQ(rows_text(supporting_files(tree.root(), gitignore, no_rg)),
            std::vector<std::string>(kSupportingRows.begin(), kSupportingRows.begin() + 8));
  EXPECT_TRUE(supporting_files(tree.root(), gitignore, no_rg, 0).empty());

  if (!have_ripgrep()) GTEST_SKIP() << "ripgrep not installed";
  EXPECT_EQ(rows_text(supporting_files(tree.root(), gitignore, default_process_runner(), 100)), kSupportingRows);
}

TEST(SupportingFiles, PrefetchedRowsAreTakenOnceAndCutToTheLimit) {
  if (!have_ripgrep()) GTEST_SKIP() << "ripgrep not installed";
  TestTree tree;
  write_supporting_project(tree);
  KorvaneEngine engine(tree.root());
  // The root is taken from the engine, so that the prefetch and the later searches work on the
  // same path.
  engine.use_prefetched_supporting_files(prefetch_supporting_files(engine.project_root()));
  tree.write("pyproject.toml");  // after the prefetch started: the search after it must see the file
  // Served from the prefetched rows. The new manifest could not disturb this check in any case, as
  // manifests rank after the three rows expected.
  EXPECT_EQ(rows_text(engine.supporting_files(3)),
            std::vector<std::string>(kSupportingRows.begin(), kSupportingRows.begin() + 3));
  // The prefetched rows were used up by the first call, so this one searches again and finds 12 +
  // 1 rows.
  std::vector<std::string> fresh = rows_text(engine.supporting_files(100));
  EXPECT_EQ(fresh.size(), kSupportingRows.size() + 1);
  EXPECT_NE(
      std::find(fresh.begin(), fresh.end(), "pyproject.toml | manifest | Dependencies, scripts, or package metadata"),
      fresh.end());
}

TEST(SupportingFiles, RootAgentFilesAreAddedToTheListerOutput) {
  TestTree tree;
  tree.write("CLAUDE.md");
  tree.write("SKILL.md");
  tree.mkdir("README.md");  // a directory, not a file
  // The lister leaves out SKILL.md, which must be added from the disk, and names CLAUDE.md, which
  // must not appear twice. The directory README.md must not become a row.
  FakeRunner runner(ProcessStatus::kOk, "docs/a.md\nCLAUDE.md\n");
  GitignoreParser gitignore(tree.root());
  std::vector<SupportingFile> rows = supporting_files(tree.root(), gitignore, runner);
  ASSERT_EQ(runner.requests.size(), 1u);
  // Unlike the source listing, this one passes no extension patterns, because supporting files
  // such as Makefile may have no extension.
  EXPECT_EQ(runner.requests[0].argv, (Files{"rg", "--threads", "1", "--files", "--hidden", "-g", "!**/*.min.js"}));
  EXPECT_EQ(rows_text(rows), (std::vector<std::string>{
                                 "CLAUDE.md | agent-context | Injected project structure, rules, and workflow context",
                                 "SKILL.md | skill-doc | Skill entrypoint, typically the skill repository core",
                                 "docs/a.md | docs | Supplementary documentation or reference"}));
}

}  // namespace
}  // namespace korvane
