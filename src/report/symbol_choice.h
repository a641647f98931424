// Choosing one symbol for a name, formatting symbol references, and the risk score of changing a set of files.
// Shared by the commands that take a symbol name and by the change-oriented commands. Every function reads a
// scanned engine and never changes it; none throws for an unknown name, id or path.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/symbol.h"
#include "util/json.h"

namespace korvane {

class KorvaneEngine;

// How a symbol was chosen: by an exact name ("treesitter") or among partial matches ("fuzzy"). Never printed.
inline constexpr std::string_view RESOLUTION_TIER_EXACT = "treesitter";
inline constexpr std::string_view RESOLUTION_TIER_FUZZY = "fuzzy";

// The outcome of choosing a symbol: exactly one of `symbol` and `message` is set. `symbol` points into the
// engine's graph. A caller prints `message` to standard error and fails with exit code 1.
struct SymbolChoice {
  const Symbol* symbol = nullptr;
  std::optional<std::string> message;
  std::string tier;
};

// Chooses the symbol `symbol` names among the engine's case-insensitive name matches (highest PageRank first):
// the exact-name matches when there are any, else every match; only those whose file equals `file_path` as given
// when it is set. One candidate is chosen; none or several give the not-found or the candidate-list message.
SymbolChoice select_symbol_match(KorvaneEngine& engine, std::string_view symbol,
                                 const std::optional<std::string>& file_path = std::nullopt);

// The risk of changing `target_files`, whose change reaches `affected_files`: the level "high", "medium" or
// "low" and its notes in the order found. Files the graph does not know add nothing to the structure score.
struct ChangeRisk {
  std::string level;
  std::vector<std::string> notes;
};
ChangeRisk assess_risk(const std::vector<std::string>& target_files, const std::vector<std::string>& affected_files,
                       KorvaneEngine& engine);

// The name of the symbol with this id, or "?" when the graph has no such symbol.
std::string sym_name(const KorvaneEngine& engine, std::string_view symbol_id);

// {"name", "file", "line"} of the symbol with this id; {"name": "?", "file": "?", "line": 0} when there is none.
Json format_symbol_ref(const KorvaneEngine& engine, std::string_view symbol_id);

}  // namespace korvane
