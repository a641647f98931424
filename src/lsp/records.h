// The evidence records the collectors return, their JSON forms, and the conversions from the shapes language
// servers answer with. Positions in every record are 1-based lines and columns (the server's 0-based values plus
// one); files are project-relative with "/" when they lie inside the project root, else the server's path.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace korvane {

struct LspDiagnostic {
  std::string file;
  int line = 0;
  int col = 0;
  int end_line = 0;
  int end_col = 0;
  std::string severity;  // "error", "warning" or "info"
  std::string code;
  std::string message;
  std::string source = "lsp";
};

struct LspLocation {
  std::string file;
  int line = 0;
  int col = 0;
  int end_line = 0;
  int end_col = 0;

  bool operator==(const LspLocation&) const = default;
};

// The outcome of one collector session.
struct LspRunResult {
  std::string server;
  std::string language;
  std::string status;  // "ok", "skipped", "timeout" or "failed"
  std::vector<LspDiagnostic> diagnostics;
  std::vector<LspLocation> definitions;
  std::vector<LspLocation> references;
  std::vector<std::string> command;
  std::string workspace_root;
  std::string reason;
  long long duration_ms = 0;
};

struct LspSymbolInfo {
  std::string name;
  int kind = 0;  // the LSP symbol kind
  std::string kind_name;
  std::string file;
  int line = 0;
  int end_line = 0;
  int col = 0;
  int end_col = 0;
  std::string detail;
  std::vector<LspSymbolInfo> children;
};

struct LspHoverInfo {
  std::string file;
  int line = 0;
  int col = 0;
  std::string contents;
};

// {"server", "language", "status", "command", "workspaceRoot", "reason", "durationMs", "diagnostics",
// "definitions", "references"}, in this order.
Json run_result_to_dict(const LspRunResult& result);
Json diagnostic_to_dict(const LspDiagnostic& diagnostic);
Json location_to_dict(const LspLocation& location);
// {"name", "kind", "kind_name", "file", "line", "end_line", "col", "end_col", "detail", "children"}, recursively.
Json symbol_info_to_dict(const LspSymbolInfo& symbol);

// "file", "module", ... for the LSP symbol kinds 1 to 26; "kind<N>" for any other N.
std::string lsp_symbol_kind_name(int kind);

// 1 "error", 2 "warning", anything else (missing, null, 0, 3, 4, unknown) "info".
std::string severity_name(const Json& severity);

// A server's URI as a file name for a record: project-relative with "/" when the file resolves inside
// `project_root` (already resolved), else the decoded path unchanged.
std::string record_path(const std::string& project_root, std::string_view uri);

// One item of a publishDiagnostics "diagnostics" list; `params` is the publication.
LspDiagnostic diagnostic_from_lsp(const std::string& project_root, const Json& params, const Json& item);

// A Location or LocationLink; nullopt without a URI or a range object.
std::optional<LspLocation> location_from_lsp(const std::string& project_root, const Json& item);

// null, one location or a list of them; entries that give no location are skipped, repeats dropped, order kept.
std::vector<LspLocation> normalize_lsp_locations(const std::string& project_root, const Json& answer);

// DocumentSymbol trees or flat SymbolInformation lists; anything but a list gives an empty list. `file` is left
// empty. Depth is bounded by the JSON reader's nesting limit.
std::vector<LspSymbolInfo> parse_lsp_symbol_tree(const Json& answer);

// The text of a hover answer in any of its forms (text, MarkupContent, MarkedString, lists of them).
std::string parse_hover_response(const Json& answer);

// Where a symbol's name sits: the resolved file (project root joined with `file_path`), the 0-based line
// (`line` - 1, not below 0) and the character index (in code points) of the name's first occurrence in that line;
// 0 when the line or the name is absent or the file cannot be read.
struct SymbolPosition {
  std::string file;
  int line = 0;
  int character = 0;
};
SymbolPosition symbol_position(const std::string& project_root, const std::string& file_path, int line,
                               std::string_view symbol_name);

}  // namespace korvane
