// What a local language server says about one chosen symbol, for the symbol commands: collected through the LSP
// collectors and printed as report lines.
#pragma once

#include <string>
#include <vector>

#include "util/json.h"

namespace korvane {

class KorvaneEngine;
struct Symbol;

namespace cli {

// The symbol's evidence run as a JSON object (run_result_to_dict), plus "hover": {"file", "line", "col",
// "contents"} when the run was "ok" and a second session returned hover text. Never throws for a server problem.
Json collect_lsp_evidence_for_symbol(const KorvaneEngine& engine, const Symbol& symbol, double timeout);

// The report lines: "", "### LSP evidence", "", "- Status: ...", the server, reason and hover lines when present,
// the definition count with the first 10 and the reference count with the first 20, each "  - `file:line:col`".
std::vector<std::string> format_lsp_evidence(const Json& evidence);

}  // namespace cli
}  // namespace korvane
