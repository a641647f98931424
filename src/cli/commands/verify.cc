#include "cli/commands/verify.h"

#include <fmt/format.h>

#include "check/checker.h"
#include "cli/commands/pending.h"
#include "cli/exit_codes.h"
#include "cli/output.h"
#include "cli/project.h"
#include "engine/engine.h"
#include "report/check_report.h"

namespace korvane::cli {

namespace {

constexpr int64_t kSymbolScanMaxFiles = 8000;

std::vector<check::SymbolSpan> graph_symbols(const std::string& root) {
  std::shared_ptr<KorvaneEngine> engine = scan_engine(root, kSymbolScanMaxFiles);
  return check::symbol_spans(engine->graph);
}

}  // namespace

int run_verify(const std::string&, bool, const std::optional<std::vector<std::string>>&, int, bool, bool, double, int,
               bool, bool, bool) {
  return report_not_implemented("verify");
}

int run_check(const std::string& project, const std::optional<std::vector<std::string>>& types, int max_issues,
              const std::optional<std::string>& since_commit,
              const std::optional<std::vector<std::string>>& modified_files, bool resolve_symbols, bool with_lsp,
              double lsp_timeout, int lsp_max_files) {
  try {
    std::string root = resolve_project(project);
    std::optional<std::vector<std::string>> files;
    if (modified_files && !modified_files->empty()) {
      try {
        files = normalize_project_relative_paths(root, *modified_files);
      } catch (const UserError& error) {
        write_stderr(fmt::format("[korvane] check failed: unsafe modified file: {}\n", error.what()));
        return kExitError;
      }
    }
    std::vector<check::SymbolSpan> symbols;
    if (resolve_symbols) symbols = graph_symbols(root);
    check::CheckOptions options;
    options.types = types.value_or(std::vector<std::string>{});
    options.resolve_symbols = resolve_symbols;
    options.symbols = &symbols;
    options.since_commit = since_commit;
    options.modified_files = files;
    options.with_lsp = with_lsp;
    options.lsp_timeout = lsp_timeout;
    options.lsp_max_files = lsp_max_files;
    check::KorvaneChecker checker(root, max_issues);
    Json report = checker.check(options);
    write_stdout(format_check_report(report, max_issues) + "\n");
    return report["status"] == "failed" ? kExitError : kExitSuccess;
  } catch (const std::exception& error) {
    write_stderr(fmt::format("[korvane] check failed: {}\n", error.what()));
    return kExitError;
  }
}

}  // namespace korvane::cli
