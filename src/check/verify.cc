/*
 * Gathers the evidence behind a verify status and reduces it to one word. collect_changed_files
 * turns git's status into project-relative paths, and the risk, contract and missed-file functions
 * take such a list and look its files up in the engine's symbol graph. The language-server and
 * graph-diff payloads are built independently of that list. overall_verify_status sees no payload
 * itself, just two status words and three flags that its caller derives from the evidence.
 */
#include "check/verify.h"

#include <dirent.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "check/project_detect.h"
#include "engine/baseline.h"
#include "git/git_backend.h"
#include "report/symbol_choice.h"
#include "topic/roles.h"
#include "util/fs.h"
#include "util/paths.h"

namespace korvane::check {

namespace {

constexpr size_t kBreakingChangesKept = 20;
constexpr int kCoChangeNeighbours = 3;
// Words (lower case) in a changed path that mark a configuration or runtime file.
constexpr const char* kConfigWords[] = {".env", "config", "dockerfile", "makefile", "migration", "schema"};

// Works byte by byte. The cast to unsigned char is needed because std::tolower is undefined for
// negative values, which non-ASCII bytes can have where char is signed.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The changed files once each, in first-met order.
std::vector<std::string> distinct(const std::vector<std::string>& files) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const std::string& file : files) {
    if (seen.insert(file).second) out.push_back(file);
  }
  return out;
}

// Calls `visit(target, source)` for every incoming edge of a symbol of `file` whose source symbol exists.
template <typename Visit>
void for_each_reference(const RepoGraph& graph, const std::string& file, Visit&& visit) {
  for (const std::string& id : graph.file_symbols.get(file)) {
    const Symbol* target = graph.find_symbol(id);
    for (size_t index : graph.incoming_of(id)) {
      const Symbol* source = graph.find_symbol(graph.source_of(graph.edge(index)));
      // The target goes out as a pointer because it may be null; the source is checked here and
      // goes out as a reference. Visitors must handle a null target themselves: diff_risk_evidence
      // prints "?" for it, missed_files_section leaves the reference out.
      if (source) visit(target, *source);
    }
  }
}

std::string not_a_repository_text(const std::string& project_path) {
  std::string text = "not a git repository: " + project_path +
                     ". Run from the intended project directory or pass --project explicitly.";
  std::vector<std::string> candidates = child_git_project_candidates(project_path);
  if (candidates.empty()) return text;
  text +=
      "\nLLM action: select the intended project root, then re-run the same korvane command with exactly one "
      "--project argument.\nCandidate --project arguments:";
  for (const std::string& candidate : candidates) text += "\n- --project " + candidate;
  return text;
}

// A missing key or a value that is not a number counts as 0, so an incomplete summary reads as "no
// change" instead of throwing.
int64_t count_of(const Json& summary, const char* key) {
  auto it = summary.find(key);
  return it != summary.end() && it->is_number() ? it->get<int64_t>() : 0;
}

}  // namespace

std::vector<std::string> parse_git_status_porcelain_paths(std::string_view text) {
  std::vector<std::string> paths;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    std::string_view path;
    // " M src/a.cc" has its blank at index 2, so the path starts at index 3. If the leading blank
    // was trimmed, "M src/a.cc" has it at index 1 and the path starts at index 2. The
    // three-character form must be tested first, since in "M  src/a.cc" both positions are blank.
    if (line.size() >= 3 && line[2] == ' ') {
      path = line.substr(3);
    } else if (line.size() >= 2 && line[1] == ' ') {
      path = line.substr(2);
    } else {
      continue;
    }
    // "R  old.cc -> new.cc" yields "new.cc". The search runs from the right, so the text after the
    // last arrow is kept.
    if (size_t arrow = path.rfind(" -> "); arrow != std::string_view::npos) path = path.substr(arrow + 4);
    while (!path.empty() && std::isspace(static_cast<unsigned char>(path.front()))) path.remove_prefix(1);
    while (!path.empty() && std::isspace(static_cast<unsigned char>(path.back()))) path.remove_suffix(1);
    if (!path.empty()) paths.emplace_back(path);
  }
  return paths;
}

std::vector<std::string> child_git_project_candidates(const std::string& project_path, size_t limit) {
  std::vector<std::pair<std::string, std::string>> entries;  // (lower-cased name, name)
  // A directory that can't be opened gives an empty list, and not_a_repository_text then leaves
  // out its candidate section.
  DIR* dir = ::opendir(project_path.c_str());
  if (!dir) return {};
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") entries.emplace_back(lower(name), name);
  }
  ::closedir(dir);
  // readdir gives no useful order, so sorting makes the result repeatable. Names that differ just
  // in case are ordered by their real spelling, the second half of the pair.
  std::sort(entries.begin(), entries.end());
  std::vector<std::string> out;
  for (const auto& [key, name] : entries) {
    // The limit counts accepted candidates, not directory entries, so plain files and ordinary
    // directories early in the order don't use up places.
    if (out.size() == limit) break;
    std::string child = join_path(project_path, name);
    if (is_directory(child) && file_status(join_path(child, ".git"), false)) out.push_back(resolve_path(child));
  }
  return out;
}

ChangedFiles collect_changed_files(const std::string& project_root, ProcessRunner* runner) {
  std::string root = resolve_path(project_root);
  GitBackend git(root, runner);
  std::optional<std::string> top = git.show_toplevel();
  // The file list stays empty here, so callers must look at error to tell this case from a clean
  // working tree.
  if (!top) return {{}, not_a_repository_text(root)};
  std::string text = fmt::format("{}", fmt::join(git.status_porcelain(), "\n"));
  std::string top_resolved = resolve_path(*top);
  ChangedFiles out;
  for (const std::string& path : parse_git_status_porcelain_paths(text)) {
    // Git names paths from the top of the repository, while the project may be a directory below
    // it. Both roots are resolved first so that they can be compared as text; a path without a
    // project-relative form is dropped.
    if (std::optional<std::string> relative = project_relative_git_path(top_resolved, root, path)) {
      out.files.push_back(std::move(*relative));
    }
  }
  return out;
}

DiffRiskEvidence diff_risk_evidence(KorvaneEngine& engine, const std::vector<std::string>& changed) {
  const RepoGraph& graph = engine.graph;
  std::unordered_set<std::string> changed_set(changed.begin(), changed.end());
  // The map gives the file order that the affected list promises, and try_emplace keeps the first
  // reason found when a file references several changed symbols.
  std::map<std::string, std::string> affected;  // file -> reason, ordered by file
  for (const std::string& file : distinct(changed)) {
    for_each_reference(graph, file, [&](const Symbol* target, const Symbol& source) {
      // A file that is itself changed is already part of the change, so its references don't make
      // it affected.
      if (changed_set.count(source.file) != 0) return;
      affected.try_emplace(source.file, "references changed symbol " + (target ? target->name : std::string("?")));
    });
  }
  DiffRiskEvidence out;
  std::vector<std::string> affected_files;
  for (const auto& [file, why] : affected) {
    out.affected.push_back({file, why, "high"});
    affected_files.push_back(file);
  }
  std::vector<std::string> sources;
  // Tests are left out of the files whose related tests and risk are worked out below. Duplicates
  // in the list are kept here, unlike in the graph walk above.
  for (const std::string& file : changed) {
    if (!is_test_like_file(file)) sources.push_back(file);
  }
  out.tests = find_related_tests(sources, graph, engine.project_root(), &engine.process_runner());
  // Needs affected_files complete, so the graph walk has to come first.
  ChangeRisk risk = assess_risk(sources, affected_files, engine);
  out.risk_level = risk.level;
  out.risk_reasons = risk.notes;
  auto any_changed = [&](auto&& pred) { return std::any_of(changed.begin(), changed.end(), pred); };
  auto any_test = [&](auto&& pred) {
    return std::any_of(out.tests.begin(), out.tests.end(), [&](const TestMatch& t) { return pred(t.test_file); });
  };
  auto is_ts = [](const std::string& f) { return f.ends_with(".ts") || f.ends_with(".tsx"); };
  auto is_py = [](const std::string& f) { return f.ends_with(".py"); };
  if (any_changed(is_ts) && !any_test(is_ts)) {
    out.missing_checks.push_back("No frontend test file changes detected; consider adding frontend tests");
  }
  if (any_changed(is_py) && !any_test(is_py)) {
    out.missing_checks.push_back("No Python test file changes detected; consider adding backend tests");
  }
  return out;
}

// Runs its rules in a fixed order: routes, reference counts, types, the balance of tests and
// implementation, then configuration. The rules are independent, so one file or symbol can produce
// several entries. An empty list of changes gives an empty array.
Json detect_contract_risks(const KorvaneEngine& engine, const std::vector<std::string>& changed) {
  const RepoGraph& graph = engine.graph;
  std::unordered_set<std::string> changed_set(changed.begin(), changed.end());
  std::vector<std::string> files = distinct(changed);
  Json risks = Json::array();
  auto add = [&](std::string level, std::string message) {
    risks.push_back(Json{{"level", std::move(level)}, {"message", std::move(message)}});
  };
  for (const HttpRoute& route : engine.list_routes()) {
    if (changed_set.count(route.file) == 0) continue;
    add("MED", fmt::format("Route `{} {}` (handler in `{}`) changed; review consumers and related tests.", route.method,
                           route.path, route.file));
  }
  // Counted once and read by both loops below, which keeps all messages about exported and heavily
  // used symbols ahead of those about types.
  std::vector<std::pair<const Symbol*, int64_t>> referenced;  // symbols of changed files, cross-file counts
  for (const std::string& file : files) {
    for (const std::string& id : graph.file_symbols.get(file)) {
      const Symbol* symbol = graph.find_symbol(id);
      if (!symbol) continue;
      int64_t count = 0;
      for (size_t index : graph.incoming_of(id)) {
        const Symbol* source = graph.find_symbol(graph.source_of(graph.edge(index)));
        // Adds 1 per edge from another file and 0 for a missing source or one in the same file.
        // Edges are counted, not files: two symbols of one other file that reference this one add
        // 2.
        count += source && source->file != symbol->file;
      }
      referenced.emplace_back(symbol, count);
    }
  }
  for (const auto& [symbol, count] : referenced) {
    bool visible = symbol->visibility == "exported" || symbol->visibility == "public";
    // An exported or public symbol is reported from 3 references, others from 10. With 9
    // references a private symbol stays silent; with 12 an exported one gets the first message and
    // not the second as well.
    if (visible && count >= 3) {
      add("MED",
          fmt::format("Exported symbol `{}` in `{}` has {} cross-file references.", symbol->name, symbol->file, count));
    } else if (count >= 10) {
      add("MED", fmt::format("Heavily referenced symbol `{}` `({})` in `{}` changed; {} cross-file references.",
                             symbol->name, symbol->kind, symbol->file, count));
    }
  }
  for (const auto& [symbol, count] : referenced) {
    static const std::unordered_set<std::string> kTypeKinds = {"enum", "type", "struct", "class"};
    // One outside reference is enough for a type, whatever its visibility. An exported struct with
    // 3 references is therefore listed here and in the loop above.
    if (kTypeKinds.count(symbol->kind) == 0 || count < 1) continue;
    add("MED", fmt::format("Type `{}` `({})` in `{}` changed; {} cross-file references.", symbol->name, symbol->kind,
                           symbol->file, count));
  }
  size_t tests = 0, implementation = 0;
  std::vector<std::string> configs;
  for (const std::string& file : files) {
    bool test = is_test_like_file(file);
    tests += test;
    // Markdown files and paths containing "dist/" or "docs/" count neither as implementation nor,
    // unless they look like tests, as tests. A change to README.md alone thus triggers neither
    // message below.
    implementation += !test && !file.ends_with(".md") && file.find("dist/") == std::string::npos &&
                      file.find("docs/") == std::string::npos;
    std::string lowered = lower(file);
    // The words are looked for anywhere in the lower-cased path, directories included, so
    // "src/Config/load.cc" matches through "config".
    bool config = !file.ends_with(".md") &&
                  std::any_of(std::begin(kConfigWords), std::end(kConfigWords),
                              [&](const char* word) { return lowered.find(word) != std::string::npos; });
    if (config) configs.push_back(file);
  }
  // With both kinds changed, or neither, nothing is added. Both counters run over distinct files,
  // so a path listed twice is counted once.
  if (tests > 0 && implementation == 0) {
    add("LOW", fmt::format("Only test files changed ({} file(s)); verify tests are intentional.", tests));
  } else if (implementation > 0 && tests == 0) {
    add("MED", fmt::format("Implementation file(s) changed ({} file(s)) without related tests.", implementation));
  }
  if (!configs.empty()) {
    std::vector<std::string> shown;
    // At most three names are shown; further ones are left out without a note.
    for (size_t i = 0; i < configs.size() && i < 3; ++i) shown.push_back("`" + configs[i] + "`");
    add("MED", fmt::format("Config/runtime files changed: {}.", fmt::join(shown, ", ")));
  }
  return risks;
}

Json lsp_payload_from_runs(const std::vector<LspRunResult>& runs) {
  int64_t errors = 0, warnings = 0, failed = 0, skipped = 0;
  Json run_list = Json::array();
  for (const LspRunResult& run : runs) {
    run_list.push_back(run_result_to_dict(run));
    // Any severity other than "error" is counted as a warning, hints and notes included.
    for (const LspDiagnostic& d : run.diagnostics) (d.severity == "error" ? errors : warnings) += 1;
    failed += run.status == "failed" || run.status == "timeout";
    skipped += run.status == "skipped";
  }
  // A run that failed or timed out fails the pass even when it delivered no diagnostics; warnings
  // alone do not.
  std::string status = errors > 0 || failed > 0 ? "failed" : "passed";
  // Without the test for an empty list, 0 == 0 would report "skipped" when there were no runs;
  // that case stays "passed". A mix of skipped and successful runs without errors is "passed" too.
  if (!runs.empty() && skipped == static_cast<int64_t>(runs.size())) status = "skipped";
  return Json{
      {"enabled", true},
      {"status", status},
      {"runs", std::move(run_list)},
      {"summary",
       Json{{"totalErrors", errors}, {"totalWarnings", warnings}, {"failedRuns", failed}, {"skippedRuns", skipped}}}};
}

// Reads the saved baseline and scans the project afresh, then compares the two. The comparison's
// keys are merged into the result, and the later steps read "modified_symbols" and "summary" back
// from there, so the merge must come before them.
Json verify_graph_diff_payload(const std::string& project_root, const KorvaneEngine& engine) {
  std::optional<SymbolCache> baseline = load_cache(project_root);
  if (!baseline) {
    return Json{{"enabled", true},
                {"status", "skipped"},
                {"summary", Json::object()},
                {"breakingChanges", Json::array()},
                {"reason", NO_BASELINE_MESSAGE}};
  }
  BaselineScan scan = scan_project(project_root, BASELINE_MAX_FILES);
  Json result = Json::object();
  result["scan_time"] = baseline_time_now();
  result["last_scan"] = baseline->scan_time;
  Json comparison = compare_graph_snapshots(scan.snapshot, baseline->symbols, baseline->edges, &engine.graph);
  for (auto it = comparison.begin(); it != comparison.end(); ++it) result[it.key()] = std::move(it.value());
  Json breaking = Json::array();
  for (const Json& entry : result.value("modified_symbols", Json::array())) {
    std::string risk = entry.value("risk", "");
    // Kept are the first 20 modified symbols that have both a changed signature and a HIGH or
    // MEDIUM risk. A HIGH risk without a signature change is not listed.
    if (breaking.size() < kBreakingChangesKept && (risk == "HIGH" || risk == "MEDIUM") &&
        entry.value("signature_changed", false)) {
      breaking.push_back(entry);
    }
  }
  const Json& summary = result.value("summary", Json::object());
  bool changed = false;
  for (const char* key : {"added", "removed", "modified", "edges_added", "edges_removed"}) {
    // Any single non-zero count, edges included, makes the status "changed", even when no breaking
    // change was kept.
    changed = changed || count_of(summary, key) != 0;
  }
  result["breakingChanges"] = std::move(breaking);
  result["status"] = changed ? "changed" : "unchanged";
  return result;
}

// The first matching rule wins, so failures come before every warning. An unknown check status is
// made up for by a passed language-server pass alone: "unknown" with "skipped" gives "warning",
// "unknown" with "passed" gives "passed". A skipped language-server pass does not hurt when the
// check itself passed.
std::string overall_verify_status(std::string_view check_status, std::string_view lsp_status, bool has_changes,
                                  bool has_missing_checks, bool has_breaking_changes) {
  if (check_status == "failed" || lsp_status == "failed") return "failed";
  // With nothing changed there is nothing to verify, so even a passed check gives "warning".
  if (!has_changes) return "warning";
  if (has_missing_checks || has_breaking_changes) return "warning";
  if (check_status == "warning") return "warning";
  if (check_status == "unknown" && lsp_status != "passed") return "warning";
  return "passed";
}

std::vector<std::string> missed_files_section(const KorvaneEngine& engine, const std::vector<std::string>& changed,
                                              ProcessRunner* runner) {
  const RepoGraph& graph = engine.graph;
  std::unordered_set<std::string> changed_set(changed.begin(), changed.end());
  std::map<std::string, std::vector<std::string>> reasons;
  for (const std::string& file : distinct(changed)) {
    for_each_reference(graph, file, [&](const Symbol* target, const Symbol& source) {
      if (!target || changed_set.count(source.file) != 0) return;
      std::vector<std::string>& list = reasons[source.file];
      std::string reason = target->name + " (via " + source.name + ")";
      // Several edges can join the same pair of symbols; the search keeps one entry for them and
      // preserves the order in which reasons were found.
      if (std::find(list.begin(), list.end(), reason) == list.end()) list.push_back(std::move(reason));
    });
  }
  std::vector<std::string> lines = {"", "### Potentially missed files", ""};
  if (reasons.empty()) {
    lines.push_back("  (no callers outside git diff)");
  } else {
    lines.push_back("Callers of changed symbols NOT in git diff:");
    for (auto& [file, list] : reasons) {
      // Shortens each list to its first three reasons; the file itself stays listed.
      if (list.size() > 3) list.resize(3);
      lines.push_back(fmt::format("  - `{}` — called by: {}", file, fmt::join(list, ", ")));
    }
  }
  // The history part is optional: an exception from here ends it, and the lines gathered so far
  // are still returned.
  try {
    GitBackend git(engine.project_root(), runner);
    std::string prefix;
    if (std::optional<std::string> top = git.show_toplevel()) {
      std::string top_resolved = resolve_path(*top);
      if (engine.project_root() != top_resolved && engine.project_root().starts_with(top_resolved + "/")) {
        // For a project at "/r/app" in a repository at "/r", the prefix is "app/", so "x.py" is
        // looked up as "app/x.py". When the project is the top itself, or no top is found, the
        // prefix stays empty.
        prefix = engine.project_root().substr(top_resolved.size() + 1) + "/";
      }
    }
    std::unordered_set<std::string> changed_repo;
    for (const std::string& file : changed) changed_repo.insert(prefix + file);
    bool any = false;
    for (const std::string& file : distinct(changed)) {
      auto neighbours = get_co_change_neighbors(engine.project_root(), prefix + file, kCoChangeNeighbours,
                                                DEFAULT_CO_CHANGE_DAYS, runner);
      if (neighbours.empty()) continue;
      if (!any) lines.push_back("\nCo-change neighbors (files that frequently change together):");
      any = true;
      for (const auto& [neighbour, count] : neighbours) {
        // Neighbours are compared with the prefixed names, because both must be in repository form
        // to match. Those already changed were not missed.
        if (changed_repo.count(neighbour) != 0) continue;
        lines.push_back(fmt::format("  - `{}` — co-changed {} times with `{}`", neighbour, count, file));
      }
    }
    if (!any) lines.push_back("\n  (no co-change neighbors found)");
  } catch (const std::exception&) {
  }
  lines.push_back("");
  return lines;
}

}  // namespace korvane::check
