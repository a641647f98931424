// Runs every extractor over one parsed file.
#pragma once

#include <string_view>

#include "parse/adapter.h"
#include "parse/file_facts.h"

namespace korvane {

// The facts of one file in the order the graph records them: symbols (with their type annotations for the
// languages that have them), imports, import bindings, export bindings, calls and routes. Pure: touches no shared
// state beyond the adapter's prepared queries, so files may be extracted on several threads at once.
FileFacts extract_file_facts(const TreeSitterAdapter& adapter, const SyntaxTree& tree, std::string_view lang,
                             std::string_view file);

// True for the languages whose symbols get return types and parameter lists.
bool has_type_annotations(std::string_view lang);

}  // namespace korvane
