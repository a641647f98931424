// The precise call graph: per-language analysers that summarise each file (ModuleInfo) and the resolution of every
// recorded call against the summaries of all files of that language.
//
// Each analyser takes project-relative paths, reads project_root + "/" + path (decoding non-UTF-8 bytes as the
// scan does), parses it with the adapter and returns the summaries in input order. Missing, unreadable and
// unparsable files are left out silently. The analysers keep no state and only read the adapter, so they may run
// on several threads at once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "parse/adapter.h"
#include "parse/callgraph/module_info.h"

namespace korvane {

// Python files, parsed with the "python" grammar. A file whose tree holds any syntax error (or a Python 2
// print/exec statement) contributes nothing.
ModuleMap analyze_python_callgraph(std::string_view project_root, const std::vector<std::string>& files,
                                   const TreeSitterAdapter& adapter);

// TypeScript files: ".tsx" with the "tsx" grammar, every other file with "typescript".
ModuleMap analyze_ts_callgraph(std::string_view project_root, const std::vector<std::string>& files,
                               const TreeSitterAdapter& adapter);

// Go files, parsed with the "go" grammar.
ModuleMap analyze_go_callgraph(std::string_view project_root, const std::vector<std::string>& files,
                               const TreeSitterAdapter& adapter);

// Rust files, parsed with the "rust" grammar.
ModuleMap analyze_rust_callgraph(std::string_view project_root, const std::vector<std::string>& files,
                                 const TreeSitterAdapter& adapter);

// The per-file steps of the analysers above, for a tree the caller already parsed with the same grammar: each
// fills `info` (whose filepath the caller sets) and returns false when the file contributes nothing.
bool summarize_python_tree(const SyntaxTree& tree, ModuleInfo& info);
bool summarize_ts_tree(const SyntaxTree& tree, ModuleInfo& info);
bool summarize_go_tree(const SyntaxTree& tree, ModuleInfo& info);
bool summarize_rust_tree(const SyntaxTree& tree, ModuleInfo& info);

// The precise edges of one language's summaries, in module order and, within a module, call order. Calls that
// resolve to nothing, and calls without an enclosing caller definition, give no edge.
std::vector<PreciseEdge> resolve_precise_edges(const ModuleMap& modules);

}  // namespace korvane
