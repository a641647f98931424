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
  facts.symbols = extract_symbols(adapter, tree, lang, file);
  facts.imports = extract_imports(adapter, tree, lang);
  facts.import_bindings = extract_js_ts_import_bindings(adapter, tree, lang);
  facts.export_bindings = extract_js_ts_export_bindings(adapter, tree, lang);
  facts.calls = extract_calls(adapter, tree, lang);
  facts.routes = extract_http_routes(adapter, tree, lang, file);
  if (has_type_annotations(lang) && !facts.symbols.empty()) extract_types_for_file(tree, lang, facts.symbols);
  return facts;
}

}  // namespace korvane
