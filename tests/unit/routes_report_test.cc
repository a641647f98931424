/*
 * Checks the Markdown produced for detected HTTP routes, both as a block of lines and as a
 * standalone report. format_route_lines chooses between a table and a compact list per file, and
 * its second argument permits the compact form. render_routes_report reads engine.routes, which
 * the test fills by hand instead of scanning a project, and takes the consumers through an
 * optional pointer.
 */
#include "report/routes_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine.h"
#include "support/temp_project.h"

namespace korvane {
namespace {

using testing_support::TempProject;

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  // Newlines go between lines and not after the last, so an expected text ending in "\n" means
  // that the final element is an empty line.
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

// `count` routes spread round-robin over `files` files named f0.py, f1.py, ...
std::vector<HttpRoute> spread_routes(int count, int files) {
  static const char* kMethods[] = {"GET", "POST", "GET", "USE", "DELETE"};
  std::vector<HttpRoute> routes;
  for (int i = 0; i < count; ++i) {
    // Line numbers fall as i rises, so the input is not already in file and line order.
    routes.push_back(HttpRoute{kMethods[i % 5], "/r" + std::to_string(i), "h" + std::to_string(i),
                               "f" + std::to_string(i % files) + ".py", 100 - i, "fastapi"});
  }
  return routes;
}

TEST(RoutesReport, TableIsOrderedByFileAndLine) {
  std::vector<HttpRoute> routes = {
      {"POST", "/items", "create", "b.py", 3, "fastapi"},
      {"GET", "/users/:id", "getUser", "a.js", 9, "express"},
      {"GET", "/", "<anonymous@2>", "a.js", 2, "express"},
  };
  // The compact form is allowed here, but three routes are too few for it.
  EXPECT_EQ(joined(format_route_lines(routes, true)),
            "## API Routes\n"
            "\n"
            "| Method | Path | Handler | File | Framework |\n"
            "|--------|------|---------|------|-----------|\n"
            "| GET | `/` | `<anonymous@2>` | `a.js:2` | express |\n"
            "| GET | `/users/:id` | `getUser` | `a.js:9` | express |\n"
            "| POST | `/items` | `create` | `b.py:3` | fastapi |\n");
}

TEST(RoutesReport, CompactFormAboveTwelveRoutesAndTableCapOfTwenty) {
  // 12 routes stay a table even in compact form.
  EXPECT_EQ(format_route_lines(spread_routes(12, 7), true).size(), 2u + 2u + 12u + 1u);
  // 13 routes in 7 files: six file lines and a count of the rest; other methods count but are not listed.
  std::vector<std::string> compact = format_route_lines(spread_routes(13, 7), true);
  // Route i goes to file i % 7 with method i % 5. f1.py holds routes 1 and 8, POST and USE, hence
  // two routes but just POSTx1. f4.py holds DELETE (4) and POST (11), yet POST is shown first, so
  // the methods do not follow input order. f6.py, with route 6, is the one file left over.
  EXPECT_EQ(joined(compact),
            "## API Routes\n"
            "\n"
            "- `f0.py` — 2 routes (GETx2)\n"
            "- `f1.py` — 2 routes (POSTx1)\n"
            "- `f2.py` — 2 routes (GETx1 DELETEx1)\n"
            "- `f3.py` — 2 routes (GETx1)\n"
            "- `f4.py` — 2 routes (POSTx1 DELETEx1)\n"
            "- `f5.py` — 2 routes (GETx2)\n"
            "- ... 1 more files with routes\n");
  // The standalone table never compacts and shows the first 20 routes only.
  std::vector<std::string> table = format_route_lines(spread_routes(25, 7), false);
  EXPECT_EQ(table.size(), 2u + 2u + 20u + 1u);
}

TEST(RoutesReport, StandaloneReportWithAndWithoutConsumers) {
  TempProject p;
  KorvaneEngine engine(p.root());
  EXPECT_EQ(render_routes_report(engine), "No HTTP routes detected.");
  RouteConsumers none;
  EXPECT_EQ(render_routes_report(engine, &none), "No HTTP routes detected.");

  // Two handlers in different files share the same method and path, and so the same consumer key.
  engine.routes = {{"GET", "/users/{id}", "get_user", "api.py", 12, "fastapi"},
                   {"GET", "/users/{id}", "get_user_v2", "a_api.py", 40, "fastapi"},
                   {"GET", "/health", "health", "api.py", 4, "fastapi"}};
  const std::string table = render_routes_report(engine);
  EXPECT_EQ(table.substr(0, table.find('|')), "## API Routes\n\n");
  // An empty map gives the plain table, without a "none detected" note per route.
  EXPECT_EQ(render_routes_report(engine, &none), table);  // no consumer at all: the plain table

  RouteConsumers consumers;
  // The empty context of the second consumer leaves out its quote line in the report.
  consumers["GET /users/{id}"] = {{"web/a.ts", 3, "fetch(`/users/${id}`)", "medium", "normalized_dynamic"},
                                  {"web/b.ts", 7, "", "low", "prefix_concatenation"}};
  // Sections follow file and line, so the two GET /users/{id} handlers are separated by /health at
  // api.py:4. Both repeat the full consumer list, because consumers are looked up by method and
  // path and not by handler.
  EXPECT_EQ(render_routes_report(engine, &consumers),
            "## API Routes with Consumers\n"
            "\n"
            "\n"
            "### GET `/users/{id}`\n"
            "\n"
            "- **Handler**: `get_user_v2` — `a_api.py:40` (fastapi)\n"
            "- **Consumers**:\n"
            "  - `web/a.ts:3` [MED: normalized_dynamic]\n"
            "    > fetch(`/users/${id}`)\n"
            "  - `web/b.ts:7` [LOW: prefix_concatenation]\n"
            "\n"
            "### GET `/health`\n"
            "\n"
            "- **Handler**: `health` — `api.py:4` (fastapi)\n"
            "- **Consumers**: none detected\n"
            "\n"
            "### GET `/users/{id}`\n"
            "\n"
            "- **Handler**: `get_user` — `api.py:12` (fastapi)\n"
            "- **Consumers**:\n"
            "  - `web/a.ts:3` [MED: normalized_dynamic]\n"
            "    > fetch(`/users/${id}`)\n"
            "  - `web/b.ts:7` [LOW: prefix_concatenation]");
}

}  // namespace
}  // namespace korvane
