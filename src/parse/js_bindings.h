// JavaScript/TypeScript module bindings: which local name is bound to which export of which module (ES imports
// and CommonJS require), and which names a file exports under which local names (ES exports, exports.x and
// module.exports). Pure functions of the tree: safe to call from several threads at once. The adapter parameter
// keeps the signature in line with the other extractors; these walks run no query.
#pragma once

#include <tree_sitter/api.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"
#include "parse/adapter.h"
#include "parse/syntax_tree.h"

namespace korvane {

// The import bindings of a "javascript", "typescript" or "tsx" file (empty for any other language): top-level ES
// import statements and `require` calls bound by variable declarators anywhere in the file. Without duplicates,
// sorted by (line, module, local name, imported name, kind).
std::vector<JSImportBinding> extract_js_ts_import_bindings(const TreeSitterAdapter& adapter, const SyntaxTree& tree,
                                                           std::string_view lang);

// The export bindings of a "javascript", "typescript" or "tsx" file (empty for any other language): top-level ES
// export statements and CommonJS export assignments anywhere in the file. Without duplicates, sorted by (line,
// exported name, source name or "", module or "", kind).
std::vector<JSExportBinding> extract_js_ts_export_bindings(const TreeSitterAdapter& adapter, const SyntaxTree& tree,
                                                           std::string_view lang);

// The CommonJS export name a member expression assigns to: P for `exports.P` and `module.exports.P`, "default"
// for `module.exports`; nullopt for any other node (including a null node).
std::optional<std::string> commonjs_export_target(TSNode node, std::string_view source);

// The local name an exported expression binds: an identifier's text; the name of a class declaration, function
// expression or function declaration, or "<anonymous@N>" (N its 1-based start line) when it has none;
// "<anonymous@N>" for an arrow function; nullopt for anything else.
std::optional<std::string> expression_binding_name(TSNode node, std::string_view source);

}  // namespace korvane
