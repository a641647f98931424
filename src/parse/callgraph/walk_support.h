// Helpers shared by the call-graph analysers: loading and parsing the files of one pass and small node queries.
// Internal to src/parse/callgraph.
#pragma once

#include <tree_sitter/api.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "parse/adapter.h"
#include "parse/callgraph/module_info.h"
#include "parse/syntax_tree.h"

namespace korvane::callgraph {

// Walks of TypeScript, Go and Rust do not visit nodes deeper than this below the root.
inline constexpr int MAX_WALK_DEPTH = 50;

// Fills `info` from the parsed tree of one file; returns false when the file must be left out.
using FileAnalyzer = std::function<bool(const SyntaxTree& tree, ModuleInfo& info)>;

// For each file: read project_root + "/" + file, decode it as the scan does, parse it with the grammar that
// `grammar_of(file)` names and run `analyze`. Files that cannot be read or parsed, and files for which `analyze`
// returns false, are left out of the result.
ModuleMap analyze_files(std::string_view project_root, const std::vector<std::string>& files,
                        const TreeSitterAdapter& adapter,
                        const std::function<std::string_view(std::string_view)>& grammar_of,
                        const FileAnalyzer& analyze);

inline int line_of(TSNode node) { return static_cast<int>(ts_node_start_point(node).row) + 1; }

// Accepts a null node (trees with syntax errors lack fields) and gives "" for it.
inline std::string_view type_of(TSNode node) { return ts_node_is_null(node) ? std::string_view() : ts_node_type(node); }

// Calls fn(child, field name or nullptr) for every direct child, left to right, until fn returns false.
// A cursor keeps this linear in the number of children.
template <typename Fn>
void for_each_child(TSNode node, Fn&& fn) {
  if (ts_node_is_null(node) || ts_node_child_count(node) == 0) return;
  TSTreeCursor cursor = ts_tree_cursor_new(node);
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do {
      if (!fn(ts_tree_cursor_current_node(&cursor), ts_tree_cursor_current_field_name(&cursor))) break;
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  ts_tree_cursor_delete(&cursor);
}

// The last direct child of the given type, or a null node.
TSNode last_child_of_type(TSNode node, std::string_view type);

// `object` + `separator` + `member`, or `member` alone when `object` is empty: the name of a call through a
// receiver in the tree-walked languages.
std::string joined_call_name(std::string_view object, std::string_view separator, std::string_view member);

}  // namespace korvane::callgraph
