// Import texts and call references of one parsed file: the raw material of import and call edges. Both are
// driven by the language's "import" and "call" queries and know nothing about files or enclosing symbols; the
// resolver maps import texts to files and the edge builder attributes calls to symbols by line.
//
// Pure functions of (adapter, tree, language): safe to call from several threads with one shared adapter.
#pragma once

#include <tree_sitter/api.h>

#include <span>
#include <string_view>
#include <vector>

#include "model/records.h"
#include "parse/adapter.h"
#include "parse/file_facts.h"
#include "parse/syntax_tree.h"

namespace korvane {

// The module texts imported by the file, as written in the source with surrounding double and single quotes
// removed (backquotes and angle brackets stay), each with the 1-based line of the captured node. Without
// duplicates, sorted by (line, module). For JavaScript and TypeScript only ES import sources count (CommonJS
// `require` arrives through the import bindings instead). Rust keeps, per line, the path of a two-segment `use`
// or else the plain names (`use log;`, `extern crate log;`). Empty when the language has no import query.
std::vector<ImportEntry> extract_imports(const TreeSitterAdapter& adapter, const SyntaxTree& tree,
                                         std::string_view lang);
std::vector<ImportEntry> extract_imports(const QueryMatches& matches, const SyntaxTree& tree, std::string_view lang);

// The names the file calls, as (name, 1-based line, kind) with kind from call_reference_kind. Without duplicates,
// sorted by (line, name, kind). Empty when the language has no call query.
std::vector<CallReference> extract_calls(const TreeSitterAdapter& adapter, const SyntaxTree& tree,
                                         std::string_view lang);
std::vector<CallReference> extract_calls(const QueryMatches& matches, const SyntaxTree& tree);

// The kind of the call a called-name node belongs to, given the node's ancestors (root first, parent last, as
// visit_with_ancestors finds them): "member" when the nearest "call" or "call_expression" ancestor calls an
// attribute, field, member or selector expression, "direct" otherwise (also when there is no such ancestor, or it
// has no "function" field). The returned view points to static storage.
std::string_view call_reference_kind(std::span<const TSNode> ancestors);

}  // namespace korvane
