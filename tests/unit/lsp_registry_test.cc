/*
 * Checks how a language server is found: from a file name to its language, from a project to its
 * workspace root and languages, and from a language to an executable on disk. The search tests run
 * in a temporary project and home folder, with a context that holds the home, the PATH list and
 * the npm runner, so a test decides what can be found by which files it creates. Several tests
 * build up their files step by step, and each expectation relies on the steps before it, so the
 * order of the statements matters.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "lsp/registry.h"
#include "support/temp_project.h"
#include "util/process.h"

namespace korvane {
namespace {

using testing_support::TempProject;
namespace fs = std::filesystem;

// The mode is set by chmod after writing, so the umask has no say in it. A second call on the same
// path rewrites the file and can flip its mode.
void make_executable(const std::string& path, bool executable = true) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << "#!/bin/sh\n";
  ::chmod(path.c_str(), executable ? 0755 : 0644);
}

// Answers "npm config get prefix" with a fixed outcome and counts the calls.
class FakeNpm : public ProcessRunner {
 public:
  explicit FakeNpm(ProcessResult result) : result_(std::move(result)) {}
  ProcessResult run(const ProcessRequest& request) override {
    ++calls;
    // Checked inside the fake, so a changed npm command or time limit fails every test whose
    // search gets as far as asking npm.
    EXPECT_EQ(request.argv, (std::vector<std::string>{"npm", "config", "get", "prefix"}));
    EXPECT_EQ(request.timeout_seconds, 2.0);
    return result_;
  }
  int calls = 0;

 private:
  ProcessResult result_;
};

// The status says that the process ran, the exit code whether it succeeded: npm_printed("/usr\n",
// 1) is a run that ended normally but failed.
ProcessResult npm_printed(std::string text, int exit_code = 0) {
  ProcessResult result;
  result.status = ProcessStatus::kOk;
  result.exit_code = exit_code;
  result.stdout_text = std::move(text);
  return result;
}

TEST(LspRegistry, TableOrderAndLanguageOfAFile) {
  std::vector<std::string> order;
  for (const LspServerSpec& spec : LSP_SPECS()) order.emplace_back(spec.server_name);
  // Pins the size of the table, so adding or removing a row means changing this number. Row order
  // matters too: when both python servers are installed, the earlier row is chosen.
  EXPECT_EQ(order.size(), 18u);
  EXPECT_EQ(order[0], "typescript-language-server");
  EXPECT_EQ(order[1], "pyright-langserver");
  EXPECT_EQ(order[2], "pylsp");
  EXPECT_EQ(order.back(), "yaml-language-server");
  ASSERT_EQ(specs_for_language("python").size(), 2u);
  EXPECT_TRUE(specs_for_language("haskell").empty());

  // Only the part after the last dot counts, in any letter case, and a leading dot starts no
  // extension: "a.tar.hpp" is cpp, and ".zshrc" has no language although "run.zsh" is bash.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"README", std::nullopt}, {".bashrc", std::nullopt}, {"A.TSX", "typescript"},    {"src/x.cjs", "typescript"},
      {"dir.d/x.py", "python"}, {"a.tar.hpp", "cpp"},      {"x/.zshrc", std::nullopt}, {"run.zsh", "bash"},
      {"conf.yml", "yaml"},     {"a.jsonc", "json"},       {"Main.kts", "kotlin"},     {"x.", std::nullopt},
  };
  for (const auto& [path, language] : cases) EXPECT_EQ(language_for_file(path), language) << path;
}

TEST(LspRegistry, WorkspaceRootIsTheNearestMarkerInsideTheProject) {
  TempProject project;
  project.write("package.json", "{}");
  project.write("src/app/package.json", "{}");
  project.write("src/app/main.ts", "");
  project.write("src/lib/util.ts", "");
  project.write("py/pkg/.venv/keep", "");
  project.write("py/pkg/mod/a.py", "");
  std::string root = project.root();
  EXPECT_EQ(detect_lsp_workspace_root(root, "src/app/main.ts", "typescript"), root + "/src/app");
  // src/lib and src hold no marker, so the climb ends at the project's own package.json. An
  // absolute path works like a relative one.
  EXPECT_EQ(detect_lsp_workspace_root(root, root + "/src/lib/util.ts", "typescript"), root);
  EXPECT_EQ(detect_lsp_workspace_root(root, "src/app", "typescript"), root + "/src/app");  // a directory starts there
  EXPECT_EQ(detect_lsp_workspace_root(root, "py/pkg/mod/a.py", "python"), root + "/py/pkg");  // .venv is a marker
  EXPECT_EQ(detect_lsp_workspace_root(root, std::nullopt, "typescript"), root);
  // A path outside the project, and below it a language without a table row, both fall back to the
  // project root, even where a nearer package.json exists.
  EXPECT_EQ(detect_lsp_workspace_root(root, "/etc/passwd", "typescript"), root);
  EXPECT_EQ(detect_lsp_workspace_root(root, "src/app/main.ts", "haskell"), root);
}

TEST(LspRegistry, CensusSortsPrunesAndStopsAtItsLimit) {
  TempProject project;
  project.write("b/z.go", "");
  project.write("a.py", "");
  project.write("node_modules/x.ts", "");
  project.write("deep/build/x.rs", "");
  project.write("web/x.html", "");
  // The files under node_modules and build don't count, at whatever depth, so neither typescript
  // nor rust appears. The result is sorted by language name, not by the order of the walk.
  EXPECT_EQ(detect_project_languages(project.root()), (std::vector<std::string>{"go", "html", "python"}));
  // Files of the root come first in the walk, so with a limit of 2 "b/z.go" is never met.
  project.write("c.txt", "");
  // c.txt has no language but still uses up one of the two files allowed.
  EXPECT_EQ(detect_project_languages(project.root(), 2), (std::vector<std::string>{"python"}));

  TempProject big;
  // These files fill the default limit without giving a language, so b/late.go, file 2001 in the
  // walk, is reached only when the limit is raised by hand.
  for (int i = 0; i < 2000; ++i) big.write("a/" + std::to_string(10000 + i) + ".txt", "");
  big.write("b/late.go", "");
  EXPECT_TRUE(detect_project_languages(big.root()).empty());
  EXPECT_EQ(detect_project_languages(big.root(), 2001), (std::vector<std::string>{"go"}));
}

// Gives each test its own project, home, empty PATH folder and an npm that fails, so by default a
// search finds nothing. The context holds a plain pointer to npm_, which is declared before it and
// so outlives it.
class LspServerSearch : public ::testing::Test {
 protected:
  LspServerSearch() {
    context_.home = project_.home();
    context_.path_list = project_.home() + "/path-bin";
    context_.runner = &npm_;
    fs::create_directories(context_.path_list);
  }
  // Passes no file, so the workspace root in the result is the project root.
  LspServerDetection detect(const std::string& language) {
    return detect_lsp_server(project_.root(), language, std::nullopt, context_);
  }

  TempProject project_;
  FakeNpm npm_{npm_printed("", 1)};
  LspSearchContext context_;
};

TEST_F(LspServerSearch, ProjectThenPathThenUserFoldersInTheirOrder) {
  std::string root = project_.root();
  // Nothing anywhere: the first row's name and the reason.
  LspServerDetection none = detect("python");
  EXPECT_EQ(none.status, "missing");
  EXPECT_EQ(none.server_name, "pyright-langserver");
  EXPECT_EQ(none.reason, "local LSP server executable not found");
  EXPECT_EQ(none.workspace_root, root);
  EXPECT_TRUE(none.command.empty());

  // A user folder, then PATH, then the project: each later one wins over the earlier.
  make_executable(project_.home() + "/.cargo/bin/pylsp");
  LspServerDetection user = detect("python");
  EXPECT_EQ(user.server_name, "pylsp");
  EXPECT_EQ(user.source, "user");
  // The command is the full path followed by the server's own arguments: none for pylsp, --stdio
  // for pyright-langserver.
  EXPECT_EQ(user.command, (std::vector<std::string>{project_.home() + "/.cargo/bin/pylsp"}));

  make_executable(context_.path_list + "/pyright-langserver");
  LspServerDetection path = detect("python");
  EXPECT_EQ(path.server_name, "pyright-langserver");  // the first row wins over a pylsp found earlier in the search
  EXPECT_EQ(path.source, "path");
  EXPECT_EQ(path.command, (std::vector<std::string>{context_.path_list + "/pyright-langserver", "--stdio"}));

  make_executable(root + "/.venv/bin/pyright-langserver", false);  // not executable: skipped
  EXPECT_EQ(detect("python").source, "path");
  make_executable(root + "/.venv/bin/pyright-langserver");
  LspServerDetection local = detect("python");
  EXPECT_EQ(local.source, "project");
  EXPECT_EQ(local.command, (std::vector<std::string>{root + "/.venv/bin/pyright-langserver", "--stdio"}));
  EXPECT_EQ(detection_to_dict(local).dump(), Json({{"language", "python"},
                                                   {"server", "pyright-langserver"},
                                                   {"status", "available"},
                                                   {"command", local.command},
                                                   {"source", "project"},
                                                   {"workspaceRoot", root},
                                                   {"reason", ""}})
                                                 .dump());

  // Unlike a server that isn't installed, an unsupported language has no server name to report,
  // but the workspace root is still filled in.
  LspServerDetection unknown = detect("haskell");
  EXPECT_EQ(unknown.status, "missing");
  EXPECT_EQ(unknown.reason, "unsupported language");
  EXPECT_EQ(unknown.server_name, "");
  EXPECT_EQ(unknown.workspace_root, root);
}

TEST_F(LspServerSearch, UserCandidatesAreDedupedAndIncludeToolFoldersAndNpm) {
  std::string home = project_.home();
  make_executable(home + "/.local/bin/gopls");
  fs::create_directories(home + "/.cargo/bin");
  fs::create_symlink(home + "/.local/bin/gopls", home + "/.cargo/bin/gopls");
  make_executable(home + "/.local/share/pipx/venvs/b-tool/bin/gopls");
  make_executable(home + "/.local/share/pipx/venvs/a-tool/node_modules/.bin/gopls");
  // Only the first line counts, trimmed and with ~ replaced by the context's home, which gives the
  // last candidate, home/npm-prefix/bin/gopls. That file is never created: candidates are listed
  // without checking that they exist.
  FakeNpm npm(npm_printed("  ~/npm-prefix\nignored second line\n"));
  context_.runner = &npm;
  std::vector<std::string> candidates = trusted_user_lsp_candidates("gopls", context_);
  ASSERT_EQ(candidates.size(), 11u);  // 8 of the 9 fixed ones (one is the same file by a link), 2 tool folders, npm
  EXPECT_EQ(candidates[0], home + "/.local/bin/gopls");
  EXPECT_EQ(std::count(candidates.begin(), candidates.end(), home + "/.cargo/bin/gopls"), 0);
  // Indexes 0 to 7 are the fixed places. The tool folders follow by name, a-tool before b-tool,
  // although b-tool was created first.
  EXPECT_EQ(candidates[8], home + "/.local/share/pipx/venvs/a-tool/node_modules/.bin/gopls");
  EXPECT_EQ(candidates[9], home + "/.local/share/pipx/venvs/b-tool/bin/gopls");
  EXPECT_EQ(candidates[10], home + "/npm-prefix/bin/gopls");
  EXPECT_EQ(npm.calls, 1);
  trusted_user_lsp_candidates("rust-analyzer", context_);
  EXPECT_EQ(npm.calls, 1) << "one search asks npm once";
}

TEST_F(LspServerSearch, NpmPrefixAnswersThatGiveNoCandidate) {
  ProcessResult timed_out;
  timed_out.status = ProcessStatus::kTimeout;
  ProcessResult missing;  // could not start
  // The "failed" case prints a usable path, so the exit code alone rules it out.
  const std::pair<const char*, ProcessResult> cases[] = {
      {"undefined", npm_printed("Undefined\n")},
      {"empty", npm_printed("  \n")},
      {"failed", npm_printed("/usr\n", 1)},
      {"time-out", timed_out},
      {"npm missing", missing},
  };
  for (const auto& [name, result] : cases) {
    FakeNpm npm(result);
    // Works on a copy, so no case can pick up the npm answer of another.
    LspSearchContext context = context_;
    context.runner = &npm;
    EXPECT_EQ(npm_prefix_bin("x", context), std::nullopt) << name;
  }
}

TEST_F(LspServerSearch, SearchProblemsOnlyRemoveCandidates) {
  // A PATH entry that is a file, an unreadable tool folder: the search goes on and finds nothing, without errors.
  std::ofstream(project_.home() + "/not-a-dir") << "x";
  // The bad entry goes in front, so the search has to get past it to reach the real folder.
  context_.path_list = project_.home() + "/not-a-dir:" + context_.path_list;
  fs::create_directories(project_.home() + "/.local/share/uv/tools/t");
  ::chmod((project_.home() + "/.local/share/uv/tools").c_str(), 0);
  LspServerDetection detection;
  // A throw is recorded here instead of ending the test, so the chmod below still makes the folder
  // readable again.
  EXPECT_NO_THROW(detection = detect("go"));
  EXPECT_EQ(detection.status, "missing");
  ::chmod((project_.home() + "/.local/share/uv/tools").c_str(), 0755);

  // The real npm query, with npm not on the PATH: no candidate, no error.
  LspSearchContext real;
  real.home = project_.home();
  real.path_list = context_.path_list;
  EXPECT_EQ(npm_prefix_bin("gopls", real), std::nullopt);
}

TEST_F(LspServerSearch, DetectServersFollowsTheGivenLanguagesOrTheCensus) {
  project_.write("a.rs", "");
  project_.write("b.go", "");
  // An empty list asks for the census, which gives go before rust although a.rs comes first by
  // file name.
  std::vector<LspServerDetection> census = detect_lsp_servers(project_.root(), {}, context_);
  ASSERT_EQ(census.size(), 2u);
  EXPECT_EQ(census[0].language, "go");
  EXPECT_EQ(census[1].language, "rust");
  // Given languages are taken in their order, without a look at the project's files: there is no
  // bash file here. Servers that aren't installed still get an entry.
  std::vector<LspServerDetection> given = detect_lsp_servers(project_.root(), {"rust", "bash"}, context_);
  ASSERT_EQ(given.size(), 2u);
  EXPECT_EQ(given[1].server_name, "bash-language-server");
}

}  // namespace
}  // namespace korvane
