// The precise-edge stage of a scan: runs the call-graph analysers of Python, TypeScript, Go and Rust over the
// graph's files and merges the edges they resolve into the graph, after the ordinary import and call edges.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/constants.h"
#include "model/records.h"
#include "parse/adapter.h"
#include "parse/callgraph/module_info.h"

namespace korvane {

// The id of the first symbol of `file` (in file_symbols order) named `name`; failing that, of the first named
// the part of `name` after its last "."; nullopt when neither exists.
std::optional<std::string> find_symbol_id(const RepoGraph& graph, std::string_view file, std::string_view name);

// The id of the innermost symbol of `file` whose lines contain `line`: from line to end_line inclusive, or exactly
// line when end_line is 0. Innermost means the smallest span (end_line - line, 0 when end_line is 0); equal spans
// go to the first in file_symbols order. nullopt when no symbol contains the line.
std::optional<std::string> find_symbol_id_by_line(const RepoGraph& graph, std::string_view file, int line);

// Adds each edge whose caller (found by name) and callee (found by line) both exist and whose (source, target)
// pair has no edge yet, whatever that edge's kind, as an Edge of weight PRECISE_EDGE_WEIGHT with the given kind.
// Edges from a symbol to itself are allowed. Returns the number of edges added.
size_t add_precise_edges(RepoGraph& graph, const std::vector<PreciseEdge>& edges);

// One language's analyser: (project root, project-relative files, adapter) -> file summaries.
using CallgraphAnalyzer = std::function<ModuleMap(std::string_view project_root, const std::vector<std::string>& files,
                                                  const TreeSitterAdapter& adapter)>;

// One precise pass: analyses the files of file_symbols (in order) whose paths end with one of `endings`, resolves
// and merges the edges. Without such files nothing runs. Logs "<label> precise call graph added <n> edges" at
// debug level when edges were added; any failure is logged at debug level as
// "<label> call graph enrichment failed: <error>" and swallowed. Returns the number of edges added.
size_t run_precise_pass(RepoGraph& graph, std::string_view project_root, const TreeSitterAdapter& adapter,
                        std::string_view label, const std::vector<std::string_view>& endings,
                        const CallgraphAnalyzer& analyzer);

// Summaries made while the scan had each file parsed anyway: file -> its summary, or nullopt when the file was
// analysed and contributes nothing. Files missing from the map are read and parsed again by their pass.
using PreparedSummaries = std::unordered_map<std::string, std::optional<ModuleInfo>>;

// For a file that a precise pass covers and that was parsed with that pass's grammar `lang`: the summary the pass
// would make of it (nullopt inside when the file contributes nothing). nullopt when no pass covers the file with
// that grammar, or when summarising failed (the pass then analyses the file itself and reports the failure).
std::optional<std::optional<ModuleInfo>> summarize_for_precise_pass(const SyntaxTree& tree, std::string_view lang,
                                                                    std::string_view file);

// What one pass resolved, before it is merged: its edges, or the failure that stopped it.
struct PrecisePassResult {
  std::string label;
  std::vector<PreciseEdge> edges;
  std::optional<std::string> failure;
};

// The resolving half of run_precise_pass: reads the graph's file list only, writes nothing.
PrecisePassResult resolve_precise_pass(const RepoGraph& graph, std::string_view project_root,
                                       const TreeSitterAdapter& adapter, std::string_view label,
                                       const std::vector<std::string_view>& endings, const CallgraphAnalyzer& analyzer);
// The merging half: adds the edges (or logs the failure) as run_precise_pass does.
size_t merge_precise_pass(RepoGraph& graph, const PrecisePassResult& result);

// The four passes in order: "Python" (".py", ".pyi"), "TypeScript" (".ts", ".tsx"), "Go" (".go"), "Rust" (".rs").
// Summaries found in `prepared` are used (and moved out) instead of parsing those files again. Resolving reads
// only the graph's file list, so it may run while other edges are being added; merging must follow those edges.
// Neither throws.
std::vector<PrecisePassResult> resolve_precise_call_graph(const RepoGraph& graph, std::string_view project_root,
                                                          const TreeSitterAdapter& adapter,
                                                          PreparedSummaries* prepared = nullptr);
size_t merge_precise_call_graph(RepoGraph& graph, const std::vector<PrecisePassResult>& results);

// Both steps, one after the other. Returns the number of edges added by all passes.
size_t enrich_call_edges(RepoGraph& graph, std::string_view project_root, const TreeSitterAdapter& adapter,
                         PreparedSummaries* prepared = nullptr);

}  // namespace korvane
