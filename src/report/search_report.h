// The text the `search` command prints: its ranked symbols, or the dense files it offers when nothing matched.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/analyzer.h"
#include "model/symbol.h"

namespace korvane {

// "Found {n} symbols (backend: {backend})", the heading and one entry per result (name, kind, place, the line
// range of a large symbol, score, PageRank x 1000, return type and signature when known), joined by "\n".
std::string render_search_results(std::string_view query, std::string_view backend,
                                  const std::vector<std::pair<const Symbol*, double>>& results);

// The hotspot fall-back: the fall-back notice, a heading naming the query and one line per dense file.
std::string render_search_hotspot_fallback(std::string_view query, const std::vector<HotspotRow>& rows);

}  // namespace korvane
