/*
 * Adds call edges found by per-language call graph analysis to the graph. A pass has two halves:
 * resolving reads the graph, picks files by their ending and runs the analyzer; merging turns the
 * resulting file, name and line references into symbol ids and inserts the edges that are new. A
 * failure while resolving travels inside the pass's result and is logged on merging, so the other
 * languages still contribute. Summaries the scan has already made can replace analysis from disk;
 * they are moved out when used, so a set of them serves one run.
 */
#include "engine/precise_edges.h"

#include <fmt/format.h>

#include <exception>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "parse/callgraph/callgraph.h"
#include "util/log.h"

namespace korvane {
namespace {

// The symbols of one file, indexed for the repeated lookups of one merge. Returned ids point into the graph's
// symbols and stay valid while no symbol is added or removed.
class FileSymbols {
 public:
  FileSymbols(const RepoGraph& graph, std::string_view file) {
    for (const std::string& id : graph.file_symbols.get(file)) {
      const Symbol* symbol = graph.find_symbol(id);
      if (symbol == nullptr) continue;
      symbols_.push_back(symbol);
      // try_emplace keeps the first entry, so a name used twice in a file stands for the symbol
      // listed first.
      first_by_name_.try_emplace(symbol->name, &symbol->id);
    }
  }

  // The full name has priority over its last part: "Server.start" is looked up as written, then as
  // "start".
  const std::string* by_name(std::string_view name) const {
    if (const std::string* id = named(name)) return id;
    size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? nullptr : named(name.substr(dot + 1));
  }

  // Remembers the answer for each line, including nullptr for a line outside every symbol, so
  // repeated calls to one target scan the symbols once.
  const std::string* by_line(int line) const {
    auto [it, inserted] = by_line_.try_emplace(line, nullptr);
    if (inserted) it->second = innermost_at(line);
    return it->second;
  }

 private:
  const std::string* named(std::string_view name) const {
    auto it = first_by_name_.find(name);
    return it == first_by_name_.end() ? nullptr : it->second;
  }

  const std::string* innermost_at(int line) const {
    const Symbol* best = nullptr;
    int best_span = 0;
    for (const Symbol* symbol : symbols_) {
      // A symbol without an end line covers its first line only.
      int last = symbol->end_line > 0 ? symbol->end_line : symbol->line;
      if (line < symbol->line || line > last) continue;
      int span = last - symbol->line;
      if (best == nullptr || span < best_span) {
        best = symbol;
        best_span = span;
      }
    }
    return best == nullptr ? nullptr : &best->id;
  }

  std::vector<const Symbol*> symbols_;
  std::unordered_map<std::string_view, const std::string*> first_by_name_;
  // Filled from const methods without a lock, so one object must not be used by several threads at
  // once.
  mutable std::unordered_map<int, const std::string*> by_line_;
};

// Builds a file's index when it is first asked for and keeps it, so many edges between the same
// files cost one pass over their symbols. It refers to the graph and must not outlive it.
class SymbolLookup {
 public:
  explicit SymbolLookup(const RepoGraph& graph) : graph_(graph) {}

  const FileSymbols& file(const std::string& path) {
    auto it = files_.find(path);
    if (it == files_.end()) it = files_.emplace(path, std::make_unique<FileSymbols>(graph_, path)).first;
    return *it->second;
  }

 private:
  const RepoGraph& graph_;
  std::unordered_map<std::string, std::unique_ptr<FileSymbols>> files_;
};

struct ResolvedEdge {
  uint32_t source;  // interned ids
  uint32_t target;
  // Points into the caller's PreciseEdge, so it is valid only while that list exists.
  const std::string* kind;
};

}  // namespace

std::optional<std::string> find_symbol_id(const RepoGraph& graph, std::string_view file, std::string_view name) {
  // The index is a temporary, but the id it returns belongs to the graph and can still be copied
  // on the next line.
  const std::string* id = FileSymbols(graph, file).by_name(name);
  return id == nullptr ? std::nullopt : std::optional<std::string>(*id);
}

std::optional<std::string> find_symbol_id_by_line(const RepoGraph& graph, std::string_view file, int line) {
  const std::string* id = FileSymbols(graph, file).by_line(line);
  return id == nullptr ? std::nullopt : std::optional<std::string>(*id);
}

// Works in two steps: first both ends of each edge are resolved, and edges with an unknown end are
// dropped; then the pairs not yet in the graph are added. Returns the number added.
size_t add_precise_edges(RepoGraph& graph, const std::vector<PreciseEdge>& edges) {
  SymbolLookup lookup(graph);
  std::vector<ResolvedEdge> resolved;
  std::unordered_set<uint32_t> sources;
  for (const PreciseEdge& edge : edges) {
    const std::string* source = lookup.file(edge.caller_file).by_name(edge.caller_name);
    if (source == nullptr) continue;
    const std::string* target = lookup.file(edge.callee_file).by_line(edge.callee_line);
    if (target == nullptr) continue;
    // Interning waits until both ends are known, so a dropped edge leaves no new ids behind.
    resolved.push_back({graph.ids.intern(*source), graph.ids.intern(*target), &edge.kind});
    sources.insert(resolved.back().source);
  }
  if (resolved.empty()) return 0;

  // Existing pairs only matter for the sources about to get an edge.
  const auto pair_key = [](uint32_t source, uint32_t target) { return uint64_t{source} << 32 | target; };
  // A pair is packed into one number with the source in the upper 32 bits: source 2 and target 5
  // give 2 * 4294967296 + 5 = 8589934597.
  std::unordered_set<uint64_t> present;
  for (const Edge& edge : graph.edges) {
    if (sources.count(edge.source) != 0) present.insert(pair_key(edge.source, edge.target));
  }
  size_t added = 0;
  for (const ResolvedEdge& edge : resolved) {
    // insert() tests and records in one go, so duplicates within this batch are dropped too. The
    // kind is not part of the key: a pair already linked in any way gets no second edge.
    if (!present.insert(pair_key(edge.source, edge.target)).second) continue;
    graph.add_edge(Edge{edge.source, edge.target, PRECISE_EDGE_WEIGHT, *edge.kind});
    ++added;
  }
  return added;
}

PrecisePassResult resolve_precise_pass(const RepoGraph& graph, std::string_view project_root,
                                       const TreeSitterAdapter& adapter, std::string_view label,
                                       const std::vector<std::string_view>& endings,
                                       const CallgraphAnalyzer& analyzer) {
  PrecisePassResult result;
  result.label = std::string(label);
  std::vector<std::string> files;
  for (const auto& [file, ids] : graph.file_symbols) {
    for (std::string_view ending : endings) {
      if (std::string_view(file).ends_with(ending)) {
        files.push_back(file);
        // Stops at the first match, so a file that fits two endings is listed once.
        break;
      }
    }
  }
  // Without files of this language the analyzer is not run, and the empty result is not a failure.
  if (files.empty()) return result;
  try {
    result.edges = resolve_precise_edges(analyzer(project_root, files, adapter));
  } catch (const std::exception& error) {
    result.failure = error.what();
  } catch (...) {
    // Needed for exceptions not derived from std::exception; without a text here, the merge would
    // take the pass for a success without edges.
    result.failure = "unknown error";
  }
  return result;
}

size_t merge_precise_pass(RepoGraph& graph, const PrecisePassResult& result) {
  const Logger& log = get_logger("korvane");
  if (result.failure) {
    log.debug(fmt::format("{} call graph enrichment failed: {}", result.label, *result.failure));
    return 0;
  }
  try {
    size_t added = add_precise_edges(graph, result.edges);
    if (added > 0) log.debug(fmt::format("{} precise call graph added {} edges", result.label, added));
    return added;
  } catch (const std::exception& error) {
    log.debug(fmt::format("{} call graph enrichment failed: {}", result.label, error.what()));
  }
  return 0;
}

size_t run_precise_pass(RepoGraph& graph, std::string_view project_root, const TreeSitterAdapter& adapter,
                        std::string_view label, const std::vector<std::string_view>& endings,
                        const CallgraphAnalyzer& analyzer) {
  return merge_precise_pass(graph, resolve_precise_pass(graph, project_root, adapter, label, endings, analyzer));
}

namespace {

// One language of the table below. The order of the rows is also the order in which results are
// produced and merged.
struct PrecisePass {
  std::string_view label;
  std::vector<std::string_view> endings;
  ModuleMap (*analyze)(std::string_view, const std::vector<std::string>&, const TreeSitterAdapter&);
  bool (*summarize)(const SyntaxTree&, ModuleInfo&);
  std::string_view (*grammar)(std::string_view file);  // the grammar the pass parses `file` with
};

std::string_view python_grammar(std::string_view) { return "python"; }
// TSX has a grammar of its own, because JSX tags clash with TypeScript's angle-bracket type
// assertions.
std::string_view ts_grammar(std::string_view file) { return file.ends_with(".tsx") ? "tsx" : "typescript"; }
std::string_view go_grammar(std::string_view) { return "go"; }
std::string_view rust_grammar(std::string_view) { return "rust"; }

const std::vector<PrecisePass>& precise_passes() {
  static const std::vector<PrecisePass> kPasses = {
      {"Python", {".py", ".pyi"}, &analyze_python_callgraph, &summarize_python_tree, &python_grammar},
      {"TypeScript", {".ts", ".tsx"}, &analyze_ts_callgraph, &summarize_ts_tree, &ts_grammar},
      {"Go", {".go"}, &analyze_go_callgraph, &summarize_go_tree, &go_grammar},
      {"Rust", {".rs"}, &analyze_rust_callgraph, &summarize_rust_tree, &rust_grammar},
  };
  return kPasses;
}

// Returns nullptr for a file whose ending belongs to no pass.
const PrecisePass* pass_for(std::string_view file) {
  for (const PrecisePass& pass : precise_passes()) {
    for (std::string_view ending : pass.endings) {
      if (file.ends_with(ending)) return &pass;
    }
  }
  return nullptr;
}

// The summaries of `files` in their order: taken from `prepared` where the scan made them, analysed from disk
// otherwise.
ModuleMap prepared_or_analyzed(const PrecisePass& pass, std::string_view project_root,
                               const std::vector<std::string>& files, const TreeSitterAdapter& adapter,
                               PreparedSummaries& prepared) {
  std::vector<std::string> missing;
  for (const std::string& file : files) {
    if (!prepared.contains(file)) missing.push_back(file);
  }
  ModuleMap from_disk = missing.empty() ? ModuleMap{} : pass.analyze(project_root, missing, adapter);
  ModuleMap modules;
  modules.reserve(files.size());
  // Both lists are walked in step, which relies on the analysis keeping the order of its input. It
  // may leave files out: for missing files a, c, d and results a, d, c does not match d and is
  // passed over, then d is taken.
  size_t next_from_disk = 0;
  for (const std::string& file : files) {
    if (auto it = prepared.find(file); it != prepared.end()) {
      // A prepared entry without a value means the scan found no summary for the file; it is left
      // out and not analysed again.
      if (it->second) modules.emplace_back(file, std::move(*it->second));
    } else if (next_from_disk < from_disk.size() && from_disk[next_from_disk].first == file) {
      modules.push_back(std::move(from_disk[next_from_disk++]));
    }
  }
  return modules;
}

}  // namespace

// The two optional layers give three answers: an empty outer one leaves the file to the pass, an
// empty inner one says the file was examined and has no summary, and otherwise the summary is
// inside.
std::optional<std::optional<ModuleInfo>> summarize_for_precise_pass(const SyntaxTree& tree, std::string_view lang,
                                                                    std::string_view file) {
  const PrecisePass* pass = pass_for(file);
  // A tree made with another grammar than the pass would use is not summarised, since the outcome
  // could differ from the pass's own.
  if (pass == nullptr || pass->grammar(file) != lang) return std::nullopt;
  ModuleInfo info;
  info.filepath = std::string(file);
  try {
    // The type is spelled out on purpose: std::nullopt would empty the outer layer and have the
    // file analysed again.
    if (!pass->summarize(tree, info)) return std::optional<ModuleInfo>();
  } catch (const std::exception&) {
    return std::nullopt;  // left to the pass, which reports its own failure
  }
  return std::optional<ModuleInfo>(std::move(info));
}

std::vector<PrecisePassResult> resolve_precise_call_graph(const RepoGraph& graph, std::string_view project_root,
                                                          const TreeSitterAdapter& adapter,
                                                          PreparedSummaries* prepared) {
  std::vector<PrecisePassResult> results;
  for (const PrecisePass& pass : precise_passes()) {
    CallgraphAnalyzer analyzer = pass.analyze;
    if (prepared != nullptr) {
      // Capturing by reference is enough, because the analyzer is called within the same turn of
      // the loop.
      analyzer = [&](std::string_view root, const std::vector<std::string>& files, const TreeSitterAdapter& a) {
        return prepared_or_analyzed(pass, root, files, a, *prepared);
      };
    }
    results.push_back(resolve_precise_pass(graph, project_root, adapter, pass.label, pass.endings, analyzer));
  }
  return results;
}

size_t merge_precise_call_graph(RepoGraph& graph, const std::vector<PrecisePassResult>& results) {
  size_t added = 0;
  for (const PrecisePassResult& result : results) added += merge_precise_pass(graph, result);
  return added;
}

size_t enrich_call_edges(RepoGraph& graph, std::string_view project_root, const TreeSitterAdapter& adapter,
                         PreparedSummaries* prepared) {
  // All passes are resolved before the first edge is merged, so no pass sees edges added by
  // another.
  return merge_precise_call_graph(graph, resolve_precise_call_graph(graph, project_root, adapter, prepared));
}

}  // namespace korvane
