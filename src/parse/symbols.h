// Symbol extraction: turns one parsed file into the Symbol records the graph is built from.
//
// Code languages get their functions, methods, classes and other type-like definitions from the "function" and
// "class" queries; JavaScript, TypeScript and TSX also get names for exported function expressions, object-literal
// methods and multi-line anonymous callbacks; HTML elements, CSS selectors and JSON keys come from tree walks.
// Pure functions of their arguments: safe to call from several threads with one shared adapter.
#pragma once

#include <tree_sitter/api.h>

#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"
#include "parse/adapter.h"
#include "parse/syntax_tree.h"

namespace korvane {

// The symbols of one file, sorted by (line, end_line, col, name, kind) for code languages and by (line, col,
// name) for "html", "css" and "json". Ids are "{file}::{name}::{line}" and unique within the result. `file` is
// the project-relative path used in ids and in Symbol::file; `lang` a language id (unknown ids and languages
// without queries give an empty list). Fills id, name, kind, file, line, end_line, col, visibility ("public" or
// "private", never "exported"), docstring and signature. Never throws for any tree.
std::vector<Symbol> extract_symbols(const TreeSitterAdapter& adapter, const SyntaxTree& tree, std::string_view lang,
                                    std::string_view file);
// The same from the file's query matches (TreeSitterAdapter::run_queries), when other extractors share them.
std::vector<Symbol> extract_symbols(const QueryMatches& matches, const SyntaxTree& tree, std::string_view lang,
                                    std::string_view file);

// The documentation text of a definition node: for "python" the first string statement of its body block; for
// "javascript", "typescript", "tsx", "go" and "rust" the comment that is its immediately preceding sibling, with
// the comment markers trimmed. Empty for other languages and when there is none. `previous_sibling` is the
// node's preceding sibling (null when it has none; see visit_with_ancestors); `source` is the tree's text.
std::string docstring(TSNode node, TSNode previous_sibling, std::string_view lang, std::string_view source);

// A one-line signature of a definition node: the match of the language's signature pattern in the first line of
// the node's text, trimmed ("python", "javascript", "typescript", "tsx", "go", "rust"). Empty otherwise.
std::string signature(TSNode node, std::string_view lang, std::string_view source);

}  // namespace korvane
