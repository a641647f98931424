/*
 * Turns the engine's route list into Markdown. The routes are ordered by file and line before
 * rendering; format_route_lines then chooses between per-file lines and a table. The overview
 * section and the plain command both go through it and differ in whether they allow the compact
 * form. A non-empty consumer map sends render_routes_report to a separate layout with one heading
 * per route.
 */
#include "report/routes_report.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>

#include "engine/engine.h"

namespace korvane {

namespace {

// Sorts its own copy, so the caller's list keeps its order; routes with the same file and line
// stay in the order they came in.
std::vector<HttpRoute> by_file_and_line(std::vector<HttpRoute> routes) {
  std::stable_sort(routes.begin(), routes.end(), [](const HttpRoute& a, const HttpRoute& b) {
    if (a.file != b.file) return a.file < b.file;
    return a.line < b.line;
  });
  return routes;
}

// "GETx3 POSTx1": the five common methods that occur, in this fixed order.
std::string method_counts(const std::vector<const HttpRoute*>& routes) {
  // Other methods still count in the file's total: 3 GET and 1 HEAD routes read "4 routes
  // (GETx3)".
  static constexpr std::array<std::string_view, 5> kMethods = {"GET", "POST", "PUT", "DELETE", "PATCH"};
  std::vector<std::string> parts;
  for (std::string_view method : kMethods) {
    size_t n = std::count_if(routes.begin(), routes.end(), [&](const HttpRoute* r) { return r->method == method; });
    if (n > 0) parts.push_back(fmt::format("{}x{}", method, n));
  }
  return fmt::format("{}", fmt::join(parts, " "));
}

void append_compact_lines(const std::vector<HttpRoute>& ordered, std::vector<std::string>& lines) {
  std::vector<std::vector<const HttpRoute*>> files;  // consecutive runs: the routes are ordered by file
  for (const HttpRoute& route : ordered) {
    // Compares with the last group alone, so unordered input would give one file several lines.
    // The groups hold pointers into `ordered`, which must stay unchanged until the lines are
    // written.
    if (files.empty() || files.back().front()->file != route.file) files.emplace_back();
    files.back().push_back(&route);
  }
  for (size_t i = 0; i < files.size() && i < ROUTE_COMPACT_MAX_FILES; ++i) {
    lines.push_back(
        fmt::format("- `{}` — {} routes ({})", files[i].front()->file, files[i].size(), method_counts(files[i])));
  }
  // With 9 files, 6 are listed and this line counts the other 3.
  if (files.size() > ROUTE_COMPACT_MAX_FILES) {
    lines.push_back(fmt::format("- ... {} more files with routes", files.size() - ROUTE_COMPACT_MAX_FILES));
  }
}

void append_table_lines(const std::vector<HttpRoute>& ordered, std::vector<std::string>& lines) {
  lines.push_back("| Method | Path | Handler | File | Framework |");
  lines.push_back("|--------|------|---------|------|-----------|");
  for (size_t i = 0; i < ordered.size() && i < ROUTE_TABLE_MAX_ROWS; ++i) {
    const HttpRoute& r = ordered[i];
    lines.push_back(
        fmt::format("| {} | `{}` | `{}` | `{}:{}` | {} |", r.method, r.path, r.handler, r.file, r.line, r.framework));
  }
}

// An unknown or empty confidence word reads as LOW.
std::string_view level_word(std::string_view confidence) {
  if (confidence == "high") return "HIGH";
  if (confidence == "medium") return "MED";
  return "LOW";
}

std::string render_consumer_report(const std::vector<HttpRoute>& routes, const RouteConsumers& consumers) {
  std::vector<std::string> lines = {"## API Routes with Consumers", ""};
  for (const HttpRoute& r : by_file_and_line(routes)) {
    lines.push_back("");
    lines.push_back(fmt::format("### {} `{}`", r.method, r.path));
    lines.push_back("");
    lines.push_back(fmt::format("- **Handler**: `{}` — `{}:{}` ({})", r.handler, r.file, r.line, r.framework));
    // A route missing from the map and one with an empty consumer list are reported alike.
    auto found = consumers.find(route_key(r));
    if (found == consumers.end() || found->second.empty()) {
      lines.push_back("- **Consumers**: none detected");
      continue;
    }
    lines.push_back("- **Consumers**:");
    for (const RouteConsumer& c : found->second) {
      lines.push_back(fmt::format("  - `{}:{}` [{}: {}]", c.file, c.line, level_word(c.confidence), c.match_type));
      if (!c.context.empty()) lines.push_back("    > " + c.context);
    }
  }
  return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace

std::vector<std::string> format_route_lines(const std::vector<HttpRoute>& routes, bool compact) {
  std::vector<std::string> lines = {"## API Routes", ""};
  std::vector<HttpRoute> ordered = by_file_and_line(routes);
  // 12 routes still get the table; 13 switch to file lines.
  if (compact && ordered.size() > ROUTE_COMPACT_THRESHOLD) {
    append_compact_lines(ordered, lines);
  } else {
    append_table_lines(ordered, lines);
  }
  lines.push_back("");
  return lines;
}

std::vector<std::string> render_route_section(const KorvaneEngine& engine) {
  if (engine.list_routes().empty()) return {};
  return format_route_lines(engine.list_routes(), true);
}

std::string render_routes_report(const KorvaneEngine& engine, const RouteConsumers* consumers) {
  const std::vector<HttpRoute>& routes = engine.list_routes();
  if (routes.empty()) return "No HTTP routes detected.";
  // An empty map counts as no consumer data, so the plain table appears instead of "none detected"
  // under each route.
  if (consumers && !consumers->empty()) return render_consumer_report(routes, *consumers);
  return fmt::format("{}", fmt::join(format_route_lines(routes, false), "\n"));
}

}  // namespace korvane
