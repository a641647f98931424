/*
 * Works out what a change to some files reaches by following the edges of the symbol graph. The
 * search for affected files starts with direct neighbours of the target files, then widens one
 * depth at a time, keeping one row per path with a reason and a confidence. Ordering, the reading
 * list and the areas take that row list as input, while key symbols and type checks start again
 * from the target files. Ids that lead to no symbol are tolerated throughout, so each lookup is
 * tested before use. The graph is taken by const reference, and no state is kept between calls.
 */
#include "report/impact.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace korvane {
namespace {

using FileSet = std::unordered_set<std::string_view>;

// Lower sorts first. Any text other than "high" and "medium" ranks with "low".
int confidence_rank(std::string_view confidence) {
  if (confidence == "high") return 0;
  if (confidence == "medium") return 1;
  return 2;
}

// The affected files found so far, by path.
class AffectedMap {
 public:
  // Replaces an existing row, so a stronger finding overrides a weaker one, and among several
  // "high" findings the last reason stays.
  void set(std::string_view file, std::string why, const char* confidence) {
    rows_.insert_or_assign(std::string(file), AffectedFile{std::string(file), std::move(why), confidence});
  }
  // Only when the file has no entry yet.
  void add(std::string_view file, const std::function<std::string()>& why, const char* confidence) {
    // `why` is called only when the row is missing, so the reason text is not formatted for files
    // already known.
    if (!rows_.count(std::string(file))) set(file, why(), confidence);
  }
  bool empty() const { return rows_.empty(); }
  // Copies the rows in path order, which is the order of the map's keys.
  std::vector<AffectedFile> rows() const {
    std::vector<AffectedFile> out;
    for (const auto& [file, row] : rows_) out.push_back(row);
    return out;
  }

 private:
  std::map<std::string, AffectedFile> rows_;
};

// Using a target symbol gives "high" through set(), being used by one gives "medium" through
// add(). The pair makes the result independent of visiting order: if b.cc both calls and is called
// by a target, it ends as "high" whichever edge comes first. Replacing add() by set() here could
// downgrade such a file.
void add_direct_impact(const RepoGraph& graph, const std::vector<std::string>& targets, const FileSet& target_set,
                       AffectedMap& affected) {
  for (const std::string& file : targets) {
    for (const std::string& id : graph.file_symbols.get(file)) {
      const Symbol* target = graph.find_symbol(id);
      if (!target) continue;
      for (size_t index : graph.incoming_of(id)) {
        const Symbol* user = graph.find_symbol(graph.source_of(graph.edge(index)));
        // Files in the target set are passed over, so edges between two changed files produce no
        // row.
        if (user && !target_set.count(user->file)) affected.set(user->file, "references " + target->name, "high");
      }
      for (size_t index : graph.outgoing_of(id)) {
        const Symbol* used = graph.find_symbol(graph.target_of(graph.edge(index)));
        if (!used || target_set.count(used->file)) continue;
        affected.add(
            used->file, [&] { return fmt::format("input file calls {}（via {}）", used->name, target->name); },
            "medium");
      }
    }
  }
}

// One more depth out from `frontier`; returns the files reached that were not processed yet.
std::set<std::string> add_transitive_step(const RepoGraph& graph, const std::set<std::string>& frontier,
                                          const std::set<std::string, std::less<>>& processed, int depth,
                                          AffectedMap& affected) {
  // `processed` stays unchanged during the step, so several frontier files may reach the same new
  // file. The set holds it once for the next round, and add() keeps the first reason found.
  std::set<std::string> next;
  for (const std::string& file : frontier) {
    for (const std::string& id : graph.file_symbols.get(file)) {
      const Symbol* here = graph.find_symbol(id);
      for (size_t index : graph.incoming_of(id)) {
        const Symbol* user = graph.find_symbol(graph.source_of(graph.edge(index)));
        if (!user || processed.count(user->file)) continue;
        next.insert(user->file);
        affected.add(
            user->file,
            [&] { return fmt::format("transitive impact depth={}: calls {} in {}", depth, file, user->name); }, "low");
      }
      // Incoming edges were followed without this symbol, as their reason names only the user. The
      // outgoing reason needs `here->name`, so the check has to stand before that loop.
      if (!here) continue;
      for (size_t index : graph.outgoing_of(id)) {
        const Symbol* used = graph.find_symbol(graph.target_of(graph.edge(index)));
        if (!used || processed.count(used->file)) continue;
        next.insert(used->file);
        affected.add(
            used->file,
            [&] { return fmt::format("transitive impact depth={}: called by {} in {}", depth, file, here->name); },
            "low");
      }
    }
  }
  return next;
}

// Returns a signed count because the sort key of the key symbols negates it; negating an unsigned
// value would wrap.
int64_t count_edges(std::span<const size_t> edges) { return static_cast<int64_t>(edges.size()); }

}  // namespace

Json to_json(const AffectedFile& row) {
  return Json{{"file", row.file}, {"why", row.why}, {"confidence", row.confidence}};
}

std::vector<AffectedFile> impact_affected_files(const RepoGraph& graph, const std::vector<std::string>& target_files,
                                                int depth) {
  // The set holds views into `target_files`, so those strings must stay alive and unchanged while
  // it is used.
  const FileSet target_set(target_files.begin(), target_files.end());
  AffectedMap affected;
  add_direct_impact(graph, target_files, target_set, affected);
  if (depth > 1 && !affected.empty()) {
    // Seeded with the targets, and below with the direct hits, so that later depths cannot walk
    // back to them. The transparent comparator allows lookups by string types other than
    // std::string.
    std::set<std::string, std::less<>> processed(target_files.begin(), target_files.end());
    std::set<std::string> frontier;
    for (const AffectedFile& row : affected.rows()) frontier.insert(row.file), processed.insert(row.file);
    // Direct hits are depth 1, so the loop starts at 2. If b uses target a, c uses b and d uses c,
    // then depth 1 returns b, depth 2 adds c as "low" and depth 3 adds d. An empty frontier ends
    // the walk early, which also makes cycles harmless.
    for (int d = 2; d <= depth && !frontier.empty(); ++d) {
      frontier = add_transitive_step(graph, frontier, processed, d, affected);
      // Merged only after the step, so the next one expands just the files that are new.
      processed.insert(frontier.begin(), frontier.end());
    }
  }
  return affected.rows();
}

// Counts edges, not distinct callers: two "call" edges from the same outside symbol add 2. Calls
// within the file and edges of other kinds add nothing.
int64_t affected_severity(const std::string& file, const RepoGraph& graph) {
  int64_t severity = 0;
  for (const std::string& id : graph.file_symbols.get(file)) {
    for (size_t index : graph.incoming_of(id)) {
      const Edge& edge = graph.edge(index);
      if (edge.kind != "call") continue;
      const Symbol* caller = graph.find_symbol(graph.source_of(edge));
      if (caller && caller->file != file) ++severity;
    }
  }
  return severity;
}

void order_affected_files(std::vector<AffectedFile>& rows, const RepoGraph& graph, int64_t max_files) {
  std::unordered_map<std::string, int64_t> severity;
  // Computed once per row before sorting, since the comparator runs many times and would otherwise
  // walk the graph on each comparison. Every path is entered here, so the lookups below never
  // insert.
  for (const AffectedFile& row : rows) severity[row.file] = affected_severity(row.file, graph);
  std::sort(rows.begin(), rows.end(), [&](const AffectedFile& a, const AffectedFile& b) {
    // Severity is negated to put the highest first: "high" with 5 gives (0, -5) and comes before
    // "high" with 2, (0, -2), while "medium" with 9 gives (1, -9) and follows both. The path
    // settles ties, so the order is repeatable.
    return std::make_tuple(confidence_rank(a.confidence), -severity[a.file], std::string_view(a.file)) <
           std::make_tuple(confidence_rank(b.confidence), -severity[b.file], std::string_view(b.file));
  });
  // A negative `max_files` is raised to 0 before the cast, which would otherwise turn it into a
  // huge size and keep every row.
  rows.resize(std::min<size_t>(rows.size(), static_cast<size_t>(std::max<int64_t>(max_files, 0))));
}

Json to_json(const KeySymbolRow& row) {
  return Json{{"name", row.name},
              {"kind", row.kind},
              {"file", row.file},
              {"line", row.line},
              {"pagerank", row.pagerank},
              {"incomingCount", row.incoming_count},
              {"outgoingCount", row.outgoing_count},
              {"signature", row.signature}};
}

// Ranking and limit apply to each file separately, so the joined list is not in PageRank order
// overall. A file named twice in `target_files` contributes its rows twice.
std::vector<KeySymbolRow> impact_key_symbols(const RepoGraph& graph, const std::vector<std::string>& target_files,
                                             size_t limit_per_file) {
  std::vector<KeySymbolRow> out;
  for (const std::string& file : target_files) {
    std::vector<KeySymbolRow> rows;
    for (const std::string& id : graph.file_symbols.get(file)) {
      const Symbol* s = graph.find_symbol(id);
      if (!s) continue;
      rows.push_back({s->name, s->kind, s->file, s->line, s->pagerank, count_edges(graph.incoming_of(id)),
                      count_edges(graph.outgoing_of(id)), s->signature});
    }
    // PageRank and incoming count are negated for descending order. Rows equal in all four keys
    // keep the order in which the graph lists the file's symbols.
    std::stable_sort(rows.begin(), rows.end(), [](const KeySymbolRow& a, const KeySymbolRow& b) {
      return std::make_tuple(-a.pagerank, -a.incoming_count, a.line, std::string_view(a.name)) <
             std::make_tuple(-b.pagerank, -b.incoming_count, b.line, std::string_view(b.name));
    });
    rows.resize(std::min(rows.size(), limit_per_file));
    out.insert(out.end(), rows.begin(), rows.end());
  }
  return out;
}

Json to_json(const ReadNextRow& row) { return Json{{"file", row.file}, {"reason", row.reason}, {"role", row.role}}; }

// Rows keep the order of the lists passed in, so `affected` should already be sorted if its
// strongest entries are to survive the limit.
std::vector<ReadNextRow> impact_read_next(const std::vector<std::string>& target_files,
                                          const std::vector<AffectedFile>& affected,
                                          const std::vector<TestMatch>& tests, size_t limit) {
  std::vector<ReadNextRow> rows;
  std::unordered_set<std::string> listed;
  auto add = [&](const std::string& file, const std::string& reason, const char* role) {
    // The limit is tested first, so nothing is marked as listed once the result is full. A path
    // keeps the reason and role of its first addition: a target that is also a test stays
    // "target".
    if (rows.size() < limit && listed.insert(file).second) rows.push_back({file, reason, role});
  };
  for (const std::string& file : target_files) add(file, "target file", "target");
  for (const AffectedFile& row : affected) {
    if (row.confidence == "high") add(row.file, row.why, "affected");
  }
  for (const TestMatch& test : tests) add(test.test_file, test.reason, "test");
  // The "high" rows are already listed, so this pass adds only the remaining ones. With a limit of
  // 3, two targets and one "high" file leave no room for tests or for these.
  for (const AffectedFile& row : affected) add(row.file, row.why, "affected");
  return rows;
}

Json to_json(const TypeImpact& row) {
  return Json{{"symbol", row.symbol},
              {"file", row.file},
              {"line", row.line},
              {"kind", row.kind},
              {"affected_callers", row.affected_callers},
              {"return_type_changed", row.return_type_changed},
              {"param_type_changed", row.param_type_changed},
              {"note", row.note}};
}

// Compares declared texts, not resolved types, so the flags point to a possible mismatch and do
// not prove one. Callers inside the target files take part in the comparison, but only outside
// callers decide whether a symbol gets a row.
std::vector<TypeImpact> impact_type_level(const RepoGraph& graph, const std::vector<std::string>& target_files) {
  const FileSet target_set(target_files.begin(), target_files.end());
  std::vector<TypeImpact> out;
  for (const std::string& file : target_files) {
    for (const std::string& id : graph.file_symbols.get(file)) {
      const Symbol* s = graph.find_symbol(id);
      if (!s) continue;
      // Positional initialisation: the values must follow the field order of TypeImpact, and a
      // field inserted there has to be added here too.
      TypeImpact impact{s->name, s->file, s->line, s->kind, {}, false, false, "", {}};
      std::vector<const Symbol*> users;  // every existing source of an incoming edge, in order
      for (size_t index : graph.incoming_of(id)) {
        const Symbol* user = graph.find_symbol(graph.source_of(graph.edge(index)));
        if (!user) continue;
        users.push_back(user);
        // One entry per edge, so a caller joined by two edges is listed twice.
        if (!target_set.count(user->file)) impact.external_callers.push_back(user->name + " (" + user->file + ")");
      }
      if (impact.external_callers.empty()) continue;
      // With 12 outside callers this list gets the first 10, while `external_callers` keeps all
      // 12.
      impact.affected_callers.assign(impact.external_callers.begin(),
                                     impact.external_callers.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(
                                                                           10, impact.external_callers.size())));
      if (!s->return_type.empty()) {
        for (const Symbol* user : users) {
          // Callers with no return type, or an equal one, are skipped, so the note names the first
          // caller that differs.
          if (user->return_type.empty() || user->return_type == s->return_type) continue;
          impact.return_type_changed = true;
          impact.note = fmt::format("Return type `{}` may not match caller `{}` expectation `{}`", s->return_type,
                                    user->name, user->return_type);
          break;
        }
      }
      if (!s->signature.empty()) {
        for (const Symbol* user : users) {
          if (user->signature.empty() || user->signature == s->signature) continue;
          impact.param_type_changed = true;
          // A return type note takes precedence. The flag is set either way, so both flags may be
          // true while the note explains only the return type.
          if (impact.note.empty()) {
            impact.note = fmt::format("Signature `{}` may conflict with caller `{}` signature `{}`", s->signature,
                                      user->name, user->signature);
          }
          break;
        }
      }
      out.push_back(std::move(impact));
    }
  }
  return out;
}

// "src/report/impact.cc" gives "report", "docs/a.md" gives "docs", and a path without a slash
// gives nothing. For "src/main.cc" no second slash is found, so the whole rest, "main.cc", becomes
// the area.
std::vector<std::string> extract_impact_areas(const std::vector<std::string>& target_files,
                                              const std::vector<AffectedFile>& affected) {
  std::set<std::string> areas;
  auto add = [&](std::string_view path) {
    size_t first = path.find('/');
    if (first == std::string_view::npos) return;
    std::string_view head = path.substr(0, first);
    if (head == "src" || head == "app" || head == "lib") {
      std::string_view rest = path.substr(first + 1);
      areas.insert(std::string(rest.substr(0, rest.find('/'))));
    } else {
      areas.insert(std::string(head));
    }
  };
  for (const std::string& file : target_files) add(file);
  for (const AffectedFile& row : affected) add(row.file);
  std::vector<std::string> out(areas.begin(), areas.end());
  // The set is sorted, so the 8 kept are the alphabetically first ones, not the most affected.
  if (out.size() > 8) out.resize(8);
  return out;
}

}  // namespace korvane

namespace korvane {

Json impact_lsp_hint(const std::string& project_root, const std::vector<std::string>& target_files,
                     const LspHintDetector& detect) {
  Json servers = Json::array();
  std::set<std::pair<std::string, std::string>> seen;
  bool available = false;
  for (const std::string& file : target_files) {
    std::optional<LspHintDetection> found = detect(file);
    // `found` is tested before it is dereferenced. The emplace both checks and records the pair,
    // so ten files served by the same server give one entry, taken from the first of them.
    if (!found || !seen.emplace(found->language, found->server_name).second) continue;
    available = available || found->status == "available";
    // Moving out the detection comes last, when the other fields have been read.
    servers.push_back(std::move(found->detection));
  }
  Json commands = Json::array();
  if (available && !target_files.empty()) {
    // One option per file: the option takes a single value, so a list after one option would not parse.
    std::string check = "korvane check --project " + project_root;
    for (const std::string& file : target_files) check += " --modified-file \"" + file + "\"";
    commands.push_back(check);
    commands.push_back("korvane refs --project " + project_root + " --symbol <symbol> --file-path <file>");
  }
  return Json{{"available", available}, {"servers", std::move(servers)}, {"suggestedCommands", std::move(commands)}};
}

}  // namespace korvane
