/*
 * Reports whether the tool's environment is ready: which parsers are loaded, whether the packaging
 * tool is on PATH, and which language servers exist for a project's languages. The commands
 * resolve the project root, take LspServerDetection rows from detect_lsp_servers where they need
 * them, and hold back their output until it is complete. An exception during detection therefore
 * leaves standard output empty and ends in a message on standard error with kExitError. Install
 * commands come from a fixed table and are printed, not run.
 */
#include "cli/commands/doctor.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdlib>
#include <map>

#include "cli/commands/build.h"
#include "cli/exit_codes.h"
#include "cli/output.h"
#include "cli/project.h"
#include "lsp/registry.h"
#include "model/constants.h"
#include "parse/adapter.h"
#include "util/json.h"
#include "util/process.h"

namespace korvane::cli {
namespace {

// Both views point at string literals, so a row owns no text. `cmd` is shown as it stands, and
// some rows, such as swift, hold a description instead of a command that can be run.
struct InstallStrategy {
  std::string_view tool;
  std::string_view cmd;
};

// How a missing server of each language can be installed. bash, css, html, json and yaml have no entry.
const std::map<std::string_view, InstallStrategy>& install_strategies() {
  // Built on the first call and not changed afterwards, so the pointers that strategy_for hands
  // out stay valid while commands run. The keys must equal the language names in
  // LspServerDetection exactly.
  static const std::map<std::string_view, InstallStrategy> table = {
      {"python", {"uv", "uv pip install pyright"}},
      {"typescript", {"npm", "npm install -g typescript-language-server typescript"}},
      {"rust", {"rustup", "rustup component add rust-analyzer"}},
      {"go", {"go", "go install golang.org/x/tools/gopls@latest"}},
      {"cpp", {"apt/brew", "clangd (system package: apt install clangd-12 / brew install llvm)"}},
      {"csharp", {"dotnet", "dotnet tool install --global csharp-ls"}},
      {"java", {"mason/nvim", "nvim +MasonInstall jdtls"}},
      {"lua", {"npm", "npm install -g lua-language-server"}},
      {"php", {"npm", "npm install -g intelephense"}},
      {"ruby", {"gem", "gem install ruby-lsp"}},
      {"swift", {"xcode", "sourcekit-lsp (included with Xcode on macOS / Swift toolchain on Linux)"}},
      {"kotlin", {"mason/nvim", "nvim +MasonInstall kotlin-language-server"}},
  };
  return table;
}

// Null means the table has no row for the language, as with "bash". Callers must test for it;
// those here print a "manual" text instead.
const InstallStrategy* strategy_for(const std::string& language) {
  auto it = install_strategies().find(language);
  return it == install_strategies().end() ? nullptr : &it->second;
}

// Puts a line break between entries and one after the last. An entry that itself begins with "\n"
// therefore shows as a blank line and then its text, which the callers use to separate sections.
void print_lines(const std::vector<std::string>& lines) { write_stdout(fmt::format("{}\n", fmt::join(lines, "\n"))); }

std::string available_line(const LspServerDetection& d) {
  return fmt::format("  {}: {} ({})", d.language, d.server_name, d.source);
}

// Keeps the original order within each list. The lists hold pointers into `detections`, so the
// caller must keep that vector alive and unchanged while using them; a temporary argument would
// leave them dangling.
void split_by_status(const std::vector<LspServerDetection>& detections, std::vector<const LspServerDetection*>& found,
                     std::vector<const LspServerDetection*>& missing) {
  for (const LspServerDetection& d : detections) (d.available() ? found : missing).push_back(&d);
}

// Appends to `lines` and does not print, so run_doctor can add the packager line below this block
// and still write everything at once. Missing servers add text but do not change the exit code.
void add_doctor_lsp_lines(const std::string& root, std::vector<std::string>& lines) {
  std::vector<LspServerDetection> detections = detect_lsp_servers(root);
  std::vector<const LspServerDetection*> found, missing;
  split_by_status(detections, found, missing);
  lines.push_back(fmt::format("\nLSP servers (project: {}):", root));
  for (const LspServerDetection* d : found) lines.push_back(available_line(*d));
  if (missing.empty()) {
    lines.push_back("\nAll LSP servers available.");
  } else {
    lines.push_back(fmt::format("\nMissing ({}):", missing.size()));
    for (const LspServerDetection* d : missing) {
      const InstallStrategy* strategy = strategy_for(d->language);
      lines.push_back(fmt::format("  {}: {} — install: {}", d->language, d->server_name,
                                  strategy ? strategy->cmd : std::string_view("manual")));
    }
  }
  lines.push_back("\nTip: run `korvane lsp setup --dry-run` to preview auto-install.");
}

std::string packager_line() {
  // getenv returns null when PATH is unset, so the search then gets an empty string instead of a
  // null pointer.
  const char* path = std::getenv("PATH");
  std::string name(BUILD_BINARY_TOOL);
  if (find_executable(name, path ? path : "")) return name + ": available";
  return name + ": not installed in current runtime, only required for build-binary";
}

// The cells must stay in the order of the table header in run_lsp_doctor. Empty server and source
// fields become "-", and an empty workspace becomes the project root, so no column is blank. A
// missing server without a reason reads "missing (not found)".
std::string lsp_doctor_row(const LspServerDetection& d, const std::string& root) {
  std::string status =
      d.available() ? "available" : fmt::format("missing ({})", d.reason.empty() ? "not found" : d.reason);
  return fmt::format("| {} | {} | {} | {} | `{}` |", d.language, d.server_name.empty() ? "-" : d.server_name, status,
                     d.source.empty() ? "-" : d.source, d.workspace_root.empty() ? root : d.workspace_root);
}

void report_failure(std::string_view command, const std::exception& error) {
  write_stderr(fmt::format("[{}] {} failed: {}\n", CLI_NAME, command, error.what()));
}

}  // namespace

// The exit code depends on the parsers: no parser at all, or no "tsx" parser, gives kExitError, as
// does an exception. A missing language server or packager is only mentioned in the output.
int run_doctor(const std::string& project, bool show_lsp) {
  try {
    std::vector<std::string> parsers = TreeSitterAdapter().loaded_languages();
    // An empty project means the current directory. The root is resolved even without `show_lsp`,
    // so an error thrown here fails the command in that case too.
    std::string root = resolve_project(project.empty() ? "." : project);
    if (parsers.empty()) {
      write_stderr("tree-sitter bindings are missing\n");
      return kExitError;
    }
    std::vector<std::string> lines = {fmt::format("tree-sitter parsers: {}", fmt::join(parsers, ", "))};
    if (std::find(parsers.begin(), parsers.end(), "tsx") == parsers.end()) {
      // The parser line collected so far is printed before the error, so the user still sees which
      // grammars did load.
      print_lines(lines);
      write_stderr("TSX parser: unavailable\n");
      return kExitError;
    }
    // The grammars are compiled into this program, so the binding has no file of its own.
    lines.push_back("tree_sitter: built-in");
    lines.push_back("LSP client: available");
    if (show_lsp) {
      add_doctor_lsp_lines(root, lines);
    } else {
      lines.push_back("LSP servers: run `korvane doctor --lsp` to check");
    }
    lines.push_back(packager_line());
    print_lines(lines);
    return kExitSuccess;
  } catch (const std::exception& error) {
    report_failure("doctor", error);
    return kExitError;
  }
}

int run_lsp_doctor(const std::string& project, bool as_json) {
  try {
    std::string root = resolve_project(project);
    std::vector<LspServerDetection> detections = detect_lsp_servers(root);
    // The JSON form returns before any text is built. Missing servers are plain data in `servers`,
    // so the exit code is still success.
    if (as_json) {
      Json doc = Json::object();
      doc["command"] = "lsp doctor";
      doc["project"] = root;
      doc["lspClient"] = "available";
      doc["bundledServers"] = Json::array();
      Json servers = Json::array();
      for (const LspServerDetection& d : detections) servers.push_back(detection_to_dict(d));
      doc["servers"] = std::move(servers);
      write_stdout(json_dumps(doc, pretty_json()) + "\n");
      return kExitSuccess;
    }
    std::vector<std::string> lines = {"## LSP Doctor\n", fmt::format("Project: `{}`", root), "LSP client: available",
                                      "Bundled LSP servers: none"};
    // Without detections the table would be a header with no rows, so a sentence takes its place.
    if (detections.empty()) {
      lines.push_back("\nNo supported source files detected.");
    } else {
      lines.push_back("\n| Language | Server | Status | Source | Workspace |");
      lines.push_back("|---|---|---|---|---|");
      for (const LspServerDetection& d : detections) lines.push_back(lsp_doctor_row(d, root));
    }
    lines.push_back(
        "\n> korvane checks project-local executables, PATH, and trusted user tool bins such as "
        "npm/pnpm/yarn/bun/pipx/uv/mason/cargo/go directories; it does not install or bundle servers.");
    print_lines(lines);
    return kExitSuccess;
  } catch (const std::exception& error) {
    report_failure("lsp doctor", error);
    return kExitError;
  }
}

// Returns success when no server is missing or when `dry_run` is set. With servers missing and
// `dry_run` off it returns kExitInvalidArgs, because the commands were listed but nothing was
// installed.
int run_lsp_setup(const std::string& project, const std::optional<std::vector<std::string>>& languages, bool dry_run) {
  try {
    std::string root = resolve_project(project);
    std::vector<LspServerDetection> detections =
        detect_lsp_servers(root, languages.value_or(std::vector<std::string>{}));
    std::vector<const LspServerDetection*> found, missing;
    split_by_status(detections, found, missing);
    std::vector<std::string> lines = {fmt::format("Project: {}", root),
                                      fmt::format("Detected languages: {}", detections.size()), ""};
    if (!found.empty()) {
      lines.push_back("Already available:");
      for (const LspServerDetection* d : found) lines.push_back(available_line(*d));
    }
    if (missing.empty()) {
      lines.push_back("\nAll LSP servers are already available.");
      print_lines(lines);
      return kExitSuccess;
    }
    lines.push_back(fmt::format("\n{} {} server(s):", dry_run ? "Would install" : "Installing", missing.size()));
    lines.push_back("");
    for (const LspServerDetection* d : missing) {
      // A language without a table row still gets its block, with "unknown" as the tool and
      // "manual install" as the command.
      const InstallStrategy* strategy = strategy_for(d->language);
      lines.push_back(fmt::format("  [{}] {}", d->language, d->server_name));
      lines.push_back(fmt::format("    Tool: {}", strategy ? strategy->tool : std::string_view("unknown")));
      lines.push_back(fmt::format("    Command: {}", strategy ? strategy->cmd : std::string_view("manual install")));
      lines.push_back("");
    }
    if (dry_run) {
      lines.push_back("Dry run — no changes made. Remove --dry-run to execute.");
      print_lines(lines);
      return kExitSuccess;
    }
    lines.push_back("Installation not yet automated. Run the commands above manually.");
    lines.push_back("Tip: korvane cannot auto-install LSP servers without your consent.");
    lines.push_back("      Use the commands listed above, then re-run `korvane lsp doctor`.");
    print_lines(lines);
    return kExitInvalidArgs;
  } catch (const std::exception& error) {
    report_failure("lsp setup", error);
    return kExitError;
  }
}

}  // namespace korvane::cli
