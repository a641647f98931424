// The reports of the commands that zoom in on one symbol or file: symbol matches split into exact and other ones,
// the call chain of a symbol and the detail of a file (with the language server's symbol outline when one
// answered). Renderers read a scanned engine and never change it; their text is returned, not printed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "util/json.h"

namespace korvane {

struct SymbolMatchGroups {
  std::vector<const Symbol*> exact;  // name equal to the query (case-sensitive), in match order
  std::vector<const Symbol*> other;  // the rest, in match order
};

SymbolMatchGroups group_symbol_matches(const std::vector<const Symbol*>& results, std::string_view symbol);

// One symbol as a report line fragment: "- **{name}** ({kind}) `{file}:{line}` PR={pagerank x 1000}" followed by
// its non-empty signature, return type and parameters on lines of their own.
std::vector<std::string> symbol_match_entry(const Symbol& symbol);

// The call chain of `symbol` (callers and callees up to `depth` steps) with its type, location, importance and
// signature; at most 20 entries per direction, the rest counted. No size limit is applied.
std::string render_selected_call_chain(KorvaneEngine& engine, const Symbol& symbol, int depth);

// The same report for the best-ranked symbol whose name contains `symbol_name`, in the engine's own layout (ASCII
// parentheses in the count headings, an empty line where a missing signature would be), or
// "> Symbol `{symbol_name}` not found". No size limit is applied.
std::string render_call_chain_report(KorvaneEngine& engine, std::string_view symbol_name, int max_depth = 3);

// The symbols of `file_path` in line order with signatures, documentation and callers, the file's cross-file
// reference count, and the language server's symbol outline when `lsp_symbol_tree` (an array of symbol tree nodes
// in their JSON form, see append_lsp_symbol_outline) is not empty. A path without symbols falls back to the first
// file of the graph whose path contains it. `max_symbols` 0 or less shows every symbol; the text is cut to
// `max_chars` characters by the output-size rule.
std::string render_file_detail_report(KorvaneEngine& engine, std::string_view file_path, int max_symbols = 12,
                                      int max_chars = 6000, const Json& lsp_symbol_tree = Json::array());

// Appends one line per node of `nodes` (an array of maps with "name", "kind_name", "detail", "line", "end_line"
// and "children"), depth first, `level` two-space steps in, each named by its path from the top node ("A/m").
// Missing fields read as "?" for the name, "" for kind name and detail, 0 for lines and no children.
void append_lsp_symbol_outline(std::vector<std::string>& lines, const Json& nodes, int level,
                               const std::string& parent_path = "");

// The symbol limit file-detail uses: the default limit (12) grows to the file's symbol count for 21 to 50 symbols
// and to 50 beyond that; any other limit is kept.
int adapt_file_detail_symbol_limit(int max_symbols, size_t file_symbol_count);

}  // namespace korvane
