// The route inventory as Markdown: the plain route table, the compact per-file form the overview embeds, and the
// report of routes with their client-side consumers.
#pragma once

#include <string>
#include <vector>

#include "model/records.h"
#include "routes/consumers.h"

namespace korvane {

class KorvaneEngine;

// Routes shown in the table; later ones are left out without a note.
inline constexpr size_t ROUTE_TABLE_MAX_ROWS = 20;
// Above this many routes the compact form lists files instead of routes.
inline constexpr size_t ROUTE_COMPACT_THRESHOLD = 12;
inline constexpr size_t ROUTE_COMPACT_MAX_FILES = 6;

// "## API Routes", an empty line, the routes ordered by (file, line), and a final empty line. With `compact` and
// more than 12 routes, one line per file (the first 6 files, then a count of the rest) with its methods counted;
// otherwise a table of the first 20 routes.
std::vector<std::string> format_route_lines(const std::vector<HttpRoute>& routes, bool compact);

// The overview's route section: the compact route lines, or nothing when the engine has no routes.
std::vector<std::string> render_route_section(const KorvaneEngine& engine);

// The `routes` command's text: "No HTTP routes detected." without routes; the consumer report when `consumers`
// is given and not empty; otherwise the full route table.
std::string render_routes_report(const KorvaneEngine& engine, const RouteConsumers* consumers = nullptr);

}  // namespace korvane
