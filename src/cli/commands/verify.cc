/*
 * Runs the `verify` and `check` commands and turns their outcome into a report and an exit code.
 * run_verify goes from git changes to a scanned engine, then to risks, compiler check,
 * language-server runs and graph difference, and folds these into one status before it builds the
 * payload. run_check is shorter: it goes straight to the checker and scans the project only when
 * symbols are to be resolved. In both, one SharedLspDiagnostics object supplies the checker, and
 * run_verify uses it again for its "lsp" section. Exceptions end as a message on standard error
 * and kExitError.
 */
#include "cli/commands/verify.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "check/checker.h"
#include "check/lsp_runs.h"
#include "check/verify.h"
#include "cli/exit_codes.h"
#include "cli/output.h"
#include "cli/project.h"
#include "engine/engine.h"
#include "report/check_report.h"
#include "report/verify_report.h"
#include "session/session.h"
#include "topic/related.h"
#include "util/json.h"

namespace korvane::cli {

namespace {

// The file cap both commands hand to the scan; `verify` always scans, `check` only to resolve
// symbols.
constexpr int64_t kSymbolScanMaxFiles = 8000;

// Costs a project scan, so run_check calls it only with `resolve_symbols`; run_verify takes the
// spans from the engine it already holds.
std::vector<check::SymbolSpan> graph_symbols(const std::string& root) {
  std::shared_ptr<KorvaneEngine> engine = scan_engine(root, kSymbolScanMaxFiles);
  return check::symbol_spans(engine->graph);
}

}  // namespace

namespace {

// What check and verify hand the checker; `symbols` must outlive the options.
check::CheckOptions check_options(const std::optional<std::vector<std::string>>& types, bool resolve_symbols,
                                  const std::vector<check::SymbolSpan>& symbols,
                                  const std::optional<std::vector<std::string>>& files, bool with_lsp,
                                  double lsp_timeout, int lsp_max_files) {
  check::CheckOptions options;
  options.types = types.value_or(std::vector<std::string>{});
  options.resolve_symbols = resolve_symbols;
  options.symbols = &symbols;
  // Stays optional on purpose: run_verify passes its change list even when that is empty, while
  // run_check passes no list when the user named no files.
  options.modified_files = files;
  options.with_lsp = with_lsp;
  options.lsp_timeout = lsp_timeout;
  options.lsp_max_files = lsp_max_files;
  return options;
}

// Shared by the "check" and "lsp" sections, so both give the same reason under `quick`.
constexpr const char* kQuickReason = "verify --quick";

// Stands in for a check that was not run. It carries "status" because run_verify reads that key
// whichever payload it holds; "incremental" and "errorsByFile" are absent here.
Json quick_check_payload() {
  return Json{{"status", "skipped"}, {"summary", Json::object()}, {"runs", Json::array()}, {"reason", kQuickReason}};
}

// The verify "check" object: the check report's status, summary, incremental block, runs and issues by file.
Json check_payload_from_report(const Json& report) {
  // Each key has a default, so a report lacking one still gives a complete object; a missing
  // status becomes "unknown". The snake_case "errors_by_file" is renamed on the way.
  return Json{{"status", report.value("status", "unknown")},
              {"summary", report.value("summary", Json::object())},
              {"incremental", report.value("incremental", Json::object())},
              {"runs", report.value("runs", Json::array())},
              {"errorsByFile", report.value("errors_by_file", Json::object())}};
}

// `enabled` separates "not asked for" (false) from "asked for, but nothing to do" (true). Without
// a reason the key is left out rather than set to null.
Json skipped_lsp_payload(bool enabled, std::optional<std::string> reason) {
  Json payload =
      Json{{"enabled", enabled}, {"status", "skipped"}, {"runs", Json::array()}, {"summary", Json::object()}};
  if (reason) payload["reason"] = *reason;
  return payload;
}

// The order of the tests decides what is reported: `quick` wins over `with_lsp`, so asking for
// both gives enabled=false with the quick reason. An empty change list counts as enabled but
// skipped.
Json lsp_payload(check::SharedLspDiagnostics& lsp, const std::vector<std::string>& changed, bool quick, bool with_lsp,
                 double timeout, int max_files) {
  if (quick) return skipped_lsp_payload(false, kQuickReason);
  if (!with_lsp) return skipped_lsp_payload(false, std::nullopt);
  if (changed.empty()) return skipped_lsp_payload(true, "no changed files");
  try {
    return check::lsp_payload_from_runs(lsp.collect(changed, timeout, max_files));
  } catch (const std::exception& error) {
    // A collection error becomes a "failed" section instead of leaving run_verify, so the rest of
    // the report is still produced.
    return Json{{"enabled", true},
                {"status", "failed"},
                {"runs", Json::array()},
                {"summary", Json::object()},
                {"reason", error.what()}};
  }
}

// The skipped form still has an empty "breakingChanges", which run_verify reads as "no breaking
// changes" when it works out the status.
Json graph_diff_payload(bool with_diff, const std::string& root, const KorvaneEngine& engine) {
  if (!with_diff) {
    return Json{
        {"enabled", false}, {"status", "skipped"}, {"summary", Json::object()}, {"breakingChanges", Json::array()}};
  }
  return check::verify_graph_diff_payload(root, engine);
}

// Starts as an explicit array so that no affected files gives [] in the report.
Json affected_json(const std::vector<check::AffectedFile>& affected) {
  Json out = Json::array();
  for (const check::AffectedFile& a : affected) {
    out.push_back(Json{{"file", a.file}, {"why", a.why}, {"confidence", a.confidence}});
  }
  return out;
}

// Goes to standard error, because run_verify calls it in JSON mode too and standard output must
// then hold nothing but the JSON.
void print_no_change_hints(bool quick) {
  std::string text = "\n> No git changes detected.\n";
  if (quick) {
    text +=
        "> verify --quick mode only analyzes git changes; no changes found, risk assessment unavailable.\n"
        "> Suggestion: make code changes first, then run `korvane verify` for full verification.\n";
  } else {
    text += "> Suggestion: use `korvane overview` for project structure or `korvane check` for compilation checks.\n";
  }
  write_stderr(text);
}

}  // namespace

// An empty change list is not an error: the scan and, without `quick`, the checker still run, and
// hints follow the report. Only failing to collect the changes, an exception or an overall
// "failed" gives kExitError.
int run_verify(const std::string& project, bool as_json, const std::optional<std::vector<std::string>>& types,
               int max_issues, bool resolve_symbols, bool with_lsp, double lsp_timeout, int lsp_max_files,
               bool with_diff, bool quick, bool incremental) {
  try {
    std::string root = resolve_project(project);
    check::ChangedFiles changes = check::collect_changed_files(root);
    // Stops before the scan, since the risk, contract and diagnostics steps all work from the
    // change list.
    if (changes.error) {
      write_stderr(fmt::format("[korvane] verify failed: {}\n", *changes.error));
      return kExitError;
    }
    const std::vector<std::string>& changed = changes.files;
    std::shared_ptr<KorvaneEngine> engine = scan_engine(root, kSymbolScanMaxFiles, incremental);
    check::DiffRiskEvidence evidence = check::diff_risk_evidence(*engine, changed);
    Json contract_risks = check::detect_contract_risks(*engine, changed);

    // Declared outside the block below because it is needed twice: as the checker's source and
    // again for the "lsp" section.
    check::SharedLspDiagnostics lsp(engine->project_root());
    Json check_payload = quick_check_payload();
    if (!quick) {
      // Must live in the same scope as `options`, which keeps only a pointer to it. It stays empty
      // when symbols are not resolved.
      std::vector<check::SymbolSpan> symbols;
      if (resolve_symbols) symbols = check::symbol_spans(engine->graph);
      check::CheckOptions options =
          check_options(types, resolve_symbols, symbols, changed, with_lsp, lsp_timeout, lsp_max_files);
      check::KorvaneChecker checker(engine->project_root(), max_issues, nullptr, lsp.as_check_source());
      check_payload = check_payload_from_report(checker.check(options));
    }
    Json lsp_result = lsp_payload(lsp, changed, quick, with_lsp, lsp_timeout, lsp_max_files);
    Json graph_diff = graph_diff_payload(with_diff, engine->project_root(), *engine);
    // Has to run before the sections are moved into `result` below, because it reads the status of
    // the check and LSP payloads and the breaking changes of the graph difference.
    std::string status = check::overall_verify_status(
        check_payload["status"].get<std::string>(), lsp_result["status"].get<std::string>(), !changed.empty(),
        !evidence.missing_checks.empty(), !graph_diff.value("breakingChanges", Json::array()).empty());
    Json untested = Json::array();
    // Looks at the whole graph, not just the changed files; under `quick` the report shows an
    // empty list because nothing was searched.
    if (!quick) {
      for (const UntestedSymbol& row : find_untested_symbols(engine->graph)) untested.push_back(to_json(row));
    }
    Json tests = Json::array();
    for (const TestMatch& match : evidence.tests) tests.push_back(to_json(match));
    Json result = Json::object();
    result["status"] = status;
    result["changedFiles"] = changed;
    result["risk"] = Json{
        {"level", evidence.risk_level}, {"reasons", evidence.risk_reasons}, {"missingChecks", evidence.missing_checks}};
    result["affectedFiles"] = affected_json(evidence.affected);
    result["tests"] = std::move(tests);
    result["untestedSymbols"] = std::move(untested);
    result["check"] = std::move(check_payload);
    result["lsp"] = std::move(lsp_result);
    result["graphDiff"] = std::move(graph_diff);
    result["contractRisks"] = std::move(contract_risks);
    Json payload = Json{{"schema_version", "1.0"},
                        {"command", "verify"},
                        {"project", engine->project_root()},
                        {"scanStats", scan_stats_payload(*engine)},
                        {"result", std::move(result)}};
    if (as_json) {
      write_stdout(json_dumps(payload, pretty_json()) + "\n");
    } else {
      write_stdout(render_verify_report(payload) + "\n");
    }
    if (changed.empty()) print_no_change_hints(quick);
    // Text mode only: appending these lines after the JSON would make standard output unparseable.
    if (!changed.empty() && !as_json) {
      write_stdout(fmt::format("{}\n", fmt::join(check::missed_files_section(*engine, changed), "\n")));
    }
    // Statuses other than "failed" exit with 0, so a caller that needs finer detail has to read
    // the report.
    return status == "failed" ? kExitError : kExitSuccess;
  } catch (const std::exception& error) {
    write_stderr(fmt::format("[korvane] verify failed: {}\n", error.what()));
    return kExitError;
  }
}

int run_check(const std::string& project, const std::optional<std::vector<std::string>>& types, int max_issues,
              const std::optional<std::string>& since_commit,
              const std::optional<std::vector<std::string>>& modified_files, bool resolve_symbols, bool with_lsp,
              double lsp_timeout, int lsp_max_files) {
  try {
    std::string root = resolve_project(project);
    std::optional<std::vector<std::string>> files;
    // A given but empty list leaves `files` absent, just as if none had been given.
    if (modified_files && !modified_files->empty()) {
      try {
        // Paths are checked before any scan or compiler starts, and one bad path ends the command.
        // `must_exist` keeps its default of false, so a file that has since been deleted is
        // accepted.
        files = normalize_project_relative_paths(root, *modified_files);
      } catch (const UserError& error) {
        // Caught separately from the outer handler so that the message says the modified file was
        // the problem.
        write_stderr(fmt::format("[korvane] check failed: unsafe modified file: {}\n", error.what()));
        return kExitError;
      }
    }
    // Declared before `options`, which points to it until checker.check returns.
    std::vector<check::SymbolSpan> symbols;
    if (resolve_symbols) symbols = graph_symbols(root);
    check::CheckOptions options =
        check_options(types, resolve_symbols, symbols, files, with_lsp, lsp_timeout, lsp_max_files);
    // Set here and not in check_options because run_verify has no commit to pass.
    options.since_commit = since_commit;
    check::SharedLspDiagnostics lsp(root);
    check::KorvaneChecker checker(root, max_issues, nullptr, lsp.as_check_source());
    Json report = checker.check(options);
    write_stdout(format_check_report(report, max_issues) + "\n");
    return report["status"] == "failed" ? kExitError : kExitSuccess;
  } catch (const std::exception& error) {
    write_stderr(fmt::format("[korvane] check failed: {}\n", error.what()));
    return kExitError;
  }
}

}  // namespace korvane::cli
