/*
 * Works out what a change to the given files reaches and prints it as a Markdown report or a JSON
 * document. Target paths are normalized first, then a scan supplies the graph from which affected
 * files, tests, risk and type impacts are derived. Key symbols and the language server hint are
 * added on request. Both output forms use the same computed rows, and nothing is written until all
 * of them are ready.
 */
#include "cli/commands/impact.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "cli/exit_codes.h"
#include "cli/output.h"
#include "cli/project.h"
#include "session/session.h"
#include "lsp/registry.h"
#include "report/impact.h"
#include "report/impact_report.h"
#include "report/symbol_choice.h"
#include "session/session.h"
#include "topic/related.h"
#include "util/json.h"

namespace korvane::cli {
namespace {

// The input paths, project-relative, each once in the order first given.
std::vector<std::string> normalized_targets(const std::string& root, const std::vector<std::string>& values) {
  std::vector<std::string> targets;
  std::unordered_set<std::string> seen;
  for (std::string& path : normalize_project_relative_paths(root, values)) {
    // insert copies the path into `seen`, so moving it into `targets` afterwards is harmless. A
    // repeated path makes `second` false and is dropped: a, b, a gives a, b.
    if (seen.insert(path).second) targets.push_back(std::move(path));
  }
  return targets;
}

// The call to to_json is resolved for the row type of each use, so a new row type needs its own
// overload. No rows give an empty array.
template <typename Row>
Json rows_json(const std::vector<Row>& rows) {
  Json out = Json::array();
  for (const Row& row : rows) out.push_back(to_json(row));
  return out;
}

// The sorted list makes the input of assess_risk independent of the order in which the affected
// files were found.
std::vector<std::string> affected_paths(const std::vector<AffectedFile>& rows) {
  std::vector<std::string> paths;
  for (const AffectedFile& row : rows) paths.push_back(row.file);
  std::sort(paths.begin(), paths.end());
  return paths;
}

// The language server a target file would be checked with; nullopt for a file of no known language. One search
// context serves every file, so npm is asked for its prefix at most once.
std::optional<LspHintDetection> detect_impact_lsp_server(const std::string& root, const std::string& file,
                                                         const LspSearchContext& context) {
  std::optional<std::string> language = language_for_file(file);
  if (!language) return std::nullopt;
  LspServerDetection found = detect_lsp_server(root, *language, file, context);
  return LspHintDetection{found.language, found.server_name, found.status, detection_to_dict(found)};
}

}  // namespace

// The order of steps matters: risk is assessed on the affected files before order_affected_files
// applies the display limit, and the reading suggestions are made after it. Errors from any step
// end in one message and kExitError.
int run_impact(const std::string& project, int max_files, const std::vector<std::string>& target_files,
               int max_affected_files, bool as_json, bool with_symbols, int depth, bool incremental) {
  try {
    const std::string root = resolve_project(project);
    const std::vector<std::string> targets = normalized_targets(root, target_files);
    std::shared_ptr<KorvaneEngine> engine = scan_engine(root, max_files, incremental);
    const RepoGraph& graph = engine->graph;

    std::vector<AffectedFile> affected = impact_affected_files(graph, targets, depth);
    std::vector<TestMatch> tests = find_related_tests(targets, graph, engine->project_root());
    ChangeRisk risk = assess_risk(targets, affected_paths(affected), *engine);
    std::vector<TypeImpact> type_impacts = impact_type_level(graph, targets);
    // Must stay below assess_risk, which would otherwise judge the change by the rows left for
    // display. It must also stay above the report, which is filled from `affected`.
    order_affected_files(affected, graph, max_affected_files);

    ImpactReportInput report{targets, affected, tests, risk.level, risk.notes, {}, {}, false};
    // Stays an empty object without `with_symbols`, so the JSON document has a `lspHint` key
    // either way.
    Json lsp_hint = Json::object();
    if (with_symbols) {
      report.key_symbols = impact_key_symbols(graph, targets);
      // Created once outside the lambda, which captures it by reference, so every target file
      // shares the same search context.
      const LspSearchContext context = LspSearchContext::from_environment();
      lsp_hint = impact_lsp_hint(engine->project_root(), targets, [&](const std::string& file) {
        return detect_impact_lsp_server(engine->project_root(), file, context);
      });
      report.lsp_available = lsp_hint["available"].get<bool>();
    }
    // Filled last because it draws on the targets, the limited affected files and the tests
    // together.
    report.read_next = impact_read_next(targets, affected, tests);

    if (as_json) {
      Json result = Json::object();
      result["inputFiles"] = targets;
      result["affectedFiles"] = rows_json(affected);
      result["tests"] = rows_json(tests);
      result["riskLevel"] = risk.level;
      result["riskNotes"] = risk.notes;
      result["keySymbols"] = rows_json(report.key_symbols);
      result["readNext"] = rows_json(report.read_next);
      result["lspHint"] = std::move(lsp_hint);
      result["typeImpacts"] = rows_json(type_impacts);
      Json doc = Json{{"schema_version", "1.0"},
                      {"command", "impact"},
                      {"project", engine->project_root()},
                      {"scanStats", scan_stats_payload(*engine)},
                      {"result", std::move(result)}};
      write_stdout(json_dumps(doc, pretty_json()) + "\n");
      return kExitSuccess;
    }
    write_stdout(render_impact_report(report) + "\n" + render_type_level_tail(type_impacts));
    return kExitSuccess;
  } catch (const std::exception& error) {
    write_stderr(fmt::format("[korvane] impact failed: {}\n", error.what()));
    return kExitError;
  }
}

}  // namespace korvane::cli
