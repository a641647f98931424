/*
 * Gathers the facts of one parsed file into a FileFacts. Symbols, imports, calls and routes are
 * drawn from one shared set of query matches, while the import and export bindings are extracted
 * from the tree through the adapter. Type annotations come last, since that step works on the
 * symbols already extracted.
 */
#include "parse/extract.h"

#include <algorithm>
#include <array>

#include "parse/imports_calls.h"
#include "parse/js_bindings.h"
#include "parse/routes.h"
#include "parse/symbols.h"
#include "parse/type_annotations.h"

namespace korvane {

bool has_type_annotations(std::string_view lang) {
  static constexpr std::array<std::string_view, 10> kLanguages = {"python", "typescript", "tsx",   "go",      "rust",
                                                                  "java",   "kotlin",     "swift", "c_sharp", "cpp"};
  return std::find(kLanguages.begin(), kLanguages.end(), lang) != kLanguages.end();
}

FileFacts extract_file_facts(const TreeSitterAdapter& adapter, const SyntaxTree& tree, std::string_view lang,
                             std::string_view file) {
  FileFacts facts;
  // One walk of the tree finds the matches of every query kind.
  QueryMatches matches = adapter.run_queries(lang, tree);
  facts.symbols = extract_symbols(matches, tree, lang, file);
  facts.imports = extract_imports(matches, tree, lang);
  facts.import_bindings = extract_js_ts_import_bindings(adapter, tree, lang);
  facts.export_bindings = extract_js_ts_export_bindings(adapter, tree, lang);
  facts.calls = extract_calls(matches, tree);
  facts.routes = extract_http_routes(matches, tree, lang, file);
  // Skipped for languages outside the list, such as javascript, and for files without symbols,
  // which leave nothing to attach types to.
  if (has_type_annotations(lang) && !facts.symbols.empty()) extract_types_for_file(tree, lang, facts.symbols);
  return facts;
}

}  // namespace korvane
