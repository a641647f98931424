// doctor, lsp doctor and lsp setup, run as the real binary with a PATH that holds only what each test puts there.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/run_korvane.h"
#include "support/temp_project.h"
#include "util/json.h"

namespace korvane {
namespace {

using testing_support::KorvaneRun;
using testing_support::KorvaneRunOptions;
using testing_support::TempProject;

// Gives each test its own temporary project and home, and sends every command through run(), which
// swaps HOME and PATH for that home and its bin folder. A server therefore counts as installed
// only after a test has put an executable of that name into bin(). The tests write sources with
// project_, run several commands in turn on the same tree, and compare exit codes and printed
// text.
class DoctorCommands : public testing::Test {
 protected:
  // project_ is a member, so it is already constructed when this body runs and home() can be used.
  // The folder must exist before a test links a server into it.
  DoctorCommands() { std::filesystem::create_directories(bin()); }
  std::string bin() const { return project_.home() + "/bin"; }
  std::string root() const { return project_.root(); }
  // Both variables matter: with the host's PATH or HOME, a gopls or cmake installed on the machine
  // running the tests would change the expected reports.
  KorvaneRun run(std::vector<std::string> args) {
    KorvaneRunOptions options;
    options.env["HOME"] = project_.home();
    options.env["PATH"] = bin();
    return testing_support::run_korvane(args, project_.home(), options, 60);
  }

  TempProject project_;
};

// Starts with a newline because the text before it already ends its line, which gives the blank
// line above the note.
const char* const kNote =
    "\n> korvane checks project-local executables, PATH, and trusted user tool bins such as "
    "npm/pnpm/yarn/bun/pipx/uv/mason/cargo/go directories; it does not install or bundle servers.\n";

TEST_F(DoctorCommands, ProjectWithoutSources) {
  KorvaneRun doctor = run({"doctor", "--project", root()});
  EXPECT_EQ(doctor.exit_code, 0);
  // Compared whole, so a new parser or a reworded line fails here. The cmake line depends on bin()
  // being empty.
  EXPECT_EQ(doctor.out,
            "tree-sitter parsers: c, c_sharp, cpp, css, go, html, java, javascript, json, kotlin, php, python, ruby, "
            "rust, swift, tsx, typescript\n"
            "tree_sitter: built-in\n"
            "LSP client: available\n"
            "LSP servers: run `korvane doctor --lsp` to check\n"
            "cmake: not installed in current runtime, only required for build-binary\n");
  EXPECT_EQ(doctor.err, "");

  KorvaneRun with_lsp = run({"doctor", "--project", root(), "--lsp"});
  // The fragment runs from the client line to the start of the cmake line, which proves that --lsp
  // puts the server section in place of the one-line hint.
  EXPECT_NE(with_lsp.out.find("LSP client: available\n\nLSP servers (project: " + root() +
                              "):\n\nAll LSP servers available.\n\n"
                              "Tip: run `korvane lsp setup --dry-run` to preview auto-install.\ncmake: "),
            std::string::npos)
      << with_lsp.out;

  KorvaneRun table = run({"lsp", "doctor", "--project", root()});
  EXPECT_EQ(table.exit_code, 0);
  EXPECT_EQ(table.out,
            "## LSP Doctor\n\nProject: `" + root() +
                "`\nLSP client: available\nBundled LSP servers: none\n\nNo supported source files detected.\n" + kNote);

  KorvaneRun json = run({"lsp", "doctor", "--project", root(), "--json"});
  // An exact text match also fixes the key order and the two-space indentation.
  EXPECT_EQ(json.out, "{\n  \"command\": \"lsp doctor\",\n  \"project\": \"" + root() +
                          "\",\n  \"lspClient\": \"available\",\n  \"bundledServers\": [],\n  \"servers\": []\n}\n");

  for (const char* flag : {"--dry-run", ""}) {
    std::vector<std::string> args = {"lsp", "setup", "--project", root()};
    // An empty flag is left out, since pushing it would hand the binary an empty argument.
    if (*flag) args.push_back(flag);
    KorvaneRun setup = run(args);
    EXPECT_EQ(setup.exit_code, 0) << flag;
    EXPECT_EQ(setup.out,
              "Project: " + root() + "\nDetected languages: 0\n\n\nAll LSP servers are already available.\n");
  }
}

TEST_F(DoctorCommands, RustAndGoWithNeitherServerInstalled) {
  project_.write("src/main.rs", "fn main() {}\n");
  project_.write("cmd/main.go", "package main\n");
  // Shared by the dry run and the real setup, which differ only in the heading and the closing
  // lines. go is expected before rust although the Rust file is written first.
  const std::string listing =
      "Project: " + root() +
      "\nDetected languages: 2\n\n\n{} 2 server(s):\n\n"
      "  [go] gopls\n    Tool: go\n    Command: go install golang.org/x/tools/gopls@latest\n\n"
      "  [rust] rust-analyzer\n    Tool: rustup\n    Command: rustup component add rust-analyzer\n\n";
  // Works on a copy, so listing keeps its placeholder for the second call: "{} 2 server(s)"
  // becomes "Would install 2 server(s)". The first "{}" is the one replaced, so nothing ahead of
  // it, the project path included, may contain that pair.
  auto with_heading = [&](const std::string& heading) {
    std::string text = listing;
    return text.replace(text.find("{}"), 2, heading);
  };
  KorvaneRun dry = run({"lsp", "setup", "--project", root(), "--dry-run"});
  EXPECT_EQ(dry.exit_code, 0);
  EXPECT_EQ(dry.out, with_heading("Would install") + "Dry run — no changes made. Remove --dry-run to execute.\n");

  KorvaneRun setup = run({"lsp", "setup", "--project", root()});
  // Exit code 2 reports servers still missing, where the dry run over the same list returns 0.
  // Setup only prints the commands, so the doctor calls below still find both servers missing.
  EXPECT_EQ(setup.exit_code, 2);
  EXPECT_EQ(setup.out, with_heading("Installing") +
                           "Installation not yet automated. Run the commands above manually.\n"
                           "Tip: korvane cannot auto-install LSP servers without your consent.\n"
                           "      Use the commands listed above, then re-run `korvane lsp doctor`.\n");

  KorvaneRun doctor = run({"doctor", "--project", root(), "--lsp"});
  EXPECT_NE(doctor.out.find("\nLSP servers (project: " + root() +
                            "):\n\nMissing (2):\n"
                            "  go: gopls — install: go install golang.org/x/tools/gopls@latest\n"
                            "  rust: rust-analyzer — install: rustup component add rust-analyzer\n\nTip: "),
            std::string::npos)
      << doctor.out;

  KorvaneRun table = run({"lsp", "doctor", "--project", root()});
  EXPECT_NE(
      table.out.find("\n| Language | Server | Status | Source | Workspace |\n|---|---|---|---|---|\n"
                     "| go | gopls | missing (local LSP server executable not found) | - | `" +
                     root() + "` |\n| rust | rust-analyzer | missing (local LSP server executable not found) | - | `" +
                     root() + "` |\n"),
      std::string::npos)
      << table.out;

  KorvaneRun json = run({"lsp", "doctor", "--project", root(), "--json"});
  Json doc = Json::parse(json.out);
  // Must stop the test on a wrong size, because the next check indexes the second entry.
  ASSERT_EQ(doc["servers"].size(), 2u);
  // Entry 1 is rust, as go sorts first. The command array stays empty for a missing server; the
  // install command that setup prints is not repeated here.
  EXPECT_EQ(doc["servers"][1].dump(), Json({{"language", "rust"},
                                            {"server", "rust-analyzer"},
                                            {"status", "missing"},
                                            {"command", Json::array()},
                                            {"source", ""},
                                            {"workspaceRoot", root()},
                                            {"reason", "local LSP server executable not found"}})
                                          .dump());
}

TEST_F(DoctorCommands, AvailableServersAndLanguagesWithoutAStrategy) {
  project_.write("app.py", "x = 1\n");
  std::filesystem::create_symlink(KORVANE_FAKE_LSP_SERVER, bin() + "/pyright-langserver");
  KorvaneRun table = run({"lsp", "doctor", "--project", root()});
  EXPECT_NE(table.out.find("| python | pyright-langserver | available | path | `" + root() + "` |\n"),
            std::string::npos)
      << table.out;
  KorvaneRun setup = run({"lsp", "setup", "--project", root()});
  EXPECT_EQ(setup.exit_code, 0);
  EXPECT_EQ(setup.out, "Project: " + root() +
                           "\nDetected languages: 1\n\nAlready available:\n  python: pyright-langserver (path)\n\n"
                           "All LSP servers are already available.\n");

  // The project holds no bash source, so --languages replaces detection: one server is listed, and
  // it is not the Python one.
  KorvaneRun bash = run({"lsp", "setup", "--project", root(), "--languages", "bash"});
  EXPECT_EQ(bash.exit_code, 2);
  // With no known installer for bash, the tool and command fall back to "unknown" and "manual
  // install", and the exit code is still 2.
  EXPECT_NE(bash.out.find("Installing 1 server(s):\n\n  [bash] bash-language-server\n    Tool: unknown\n"
                          "    Command: manual install\n\n"),
            std::string::npos)
      << bash.out;
  // Asking for bash above leaves no trace: doctor goes back to the detected Python alone and
  // reports nothing missing.
  KorvaneRun doctor = run({"doctor", "--project", root(), "--lsp"});
  EXPECT_NE(doctor.out.find("  python: pyright-langserver (path)\n\nAll LSP servers available.\n"), std::string::npos);
}

}  // namespace
}  // namespace korvane
