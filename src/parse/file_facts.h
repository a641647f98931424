// Everything one source file contributes to the graph. Extraction is a pure function of the file's bytes and
// language, so files can be processed on any thread and recorded afterwards in file-list order.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "model/records.h"

namespace korvane {

// One import text with the 1-based line where it is written.
struct ImportEntry {
  std::string module;
  int line = 0;
  bool operator==(const ImportEntry&) const = default;
};

struct FileFacts {
  std::vector<Symbol> symbols;  // extraction order, ids unique; types filled
  std::vector<ImportEntry> imports;
  std::vector<JSImportBinding> import_bindings;
  std::vector<JSExportBinding> export_bindings;
  std::vector<CallReference> calls;
  std::vector<HttpRoute> routes;
};

}  // namespace korvane
