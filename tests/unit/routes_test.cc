/*
 * Feeds small source texts in several languages through the parser and the route extraction and
 * compares the routes found, in order, with expected rows. One parser adapter is shared by the
 * tests, and a helper turns a language, a text and a file path into comparable tuples. Two tables
 * drive the checks: one of paths that do or do not count as test files, one of sources with the
 * routes they must give. A last test joins the two by running one source under different paths.
 */
#include "parse/routes.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "parse/adapter.h"

namespace korvane {
namespace {

// The function-local static is built on the first call and then serves later calls, so the tests
// do not set up a parser per case.
const TreeSitterAdapter& adapter() {
  static TreeSitterAdapter instance;
  return instance;
}

// (method, path, handler, line, framework); the file is checked separately.
using RouteRow = std::tuple<std::string, std::string, std::string, int, std::string>;

// A text that gives no tree returns an empty list, the same result as a text without routes. Rows
// keep the order of the extraction, so comparing the vectors also checks the sorting.
std::vector<RouteRow> routes_of(std::string_view lang, const std::string& source, std::string_view file) {
  std::optional<SyntaxTree> tree = adapter().parse(source, lang);
  if (!tree) return {};
  std::vector<RouteRow> rows;
  for (const HttpRoute& r : extract_http_routes(adapter(), *tree, lang, file)) {
    EXPECT_EQ(r.file, file);
    rows.emplace_back(r.method, r.path, r.handler, r.line, r.framework);
  }
  return rows;
}

TEST(RoutesExtraction, SkipsTestAndEndToEndFiles) {
  // Directory names match as whole components and in any case, with either slash:
  // "pkg\\Tests\\app.py" is skipped, while "src/testsuite/app.py" and the singular
  // "test/server.js" are kept. Suffixes depend on the extension: "api_test.rs" is skipped,
  // "api_test.py" is not.
  const std::pair<const char*, bool> cases[] = {
      {"tests/api.py", true},          {"src/__tests__/routes.js", true}, {"web/E2E/server.ts", true},
      {"pkg\\Tests\\app.py", true},    {"src/api.test.ts", true},         {"src/users.spec.js", true},
      {"src/App.Spec.TSX", true},      {"lib/util.test.mjs", true},       {"src/api_test.rs", true},
      {"src/test_api.py", false},      {"test/server.js", false},         {"src/api_test.py", false},
      {"src/testsuite/app.py", false}, {"src/api.test.py", false},        {"src/server.ts", false},
  };
  for (const auto& [file, skipped] : cases) EXPECT_EQ(should_skip_route_file(file), skipped) << file;
}

struct RouteCase {
  const char* label;
  const char* lang;
  const char* source;
  std::vector<RouteRow> expected;
};

TEST(RoutesExtraction, FrameworksAndTheirRules) {
  const RouteCase cases[] = {
      {"fastapi: line of the function name, not of the decorator",
       "python",
       "from fastapi import APIRouter\n\nrouter = APIRouter()\n\n\n\n\n\n\n\n"
       "@router.post(\"/items\")\nasync def create_item(item):\n    return item\n",
       {{"POST", "/items", "create_item", 12, "fastapi"}}},
      {"fastapi: the word route and foreign objects give nothing",
       "python",
       "@app.route(\"/x\")\ndef a():\n    pass\n\n@bp.get(\"/x\")\ndef b():\n    pass\n\n"
       "@api.delete('/items/{item_id}')\ndef c(item_id):\n    pass\n",
       {{"DELETE", "/items/{item_id}", "c", 10, "fastapi"}}},
      {"express: identifier handlers, use, and inline functions",
       "javascript",
       "router.get(\"/users/:id\", getUser);\napp.use(\"/api\", apiRouter);\n"
       "app.post('/login', function (req, res) {});\n",
       {{"GET", "/users/:id", "getUser", 1, "express"},
        {"USE", "/api", "apiRouter", 2, "express"},
        {"POST", "/login", "<anonymous@3>", 3, "express"}}},
      {"express: an arrow handler gets the line where it starts",
       "typescript",
       "app.get(\"/\",\n  (req, res) => {\n    res.send(\"ok\");\n  });\n",
       {{"GET", "/", "<anonymous@2>", 2, "express"}}},
      {"express: the handler is the argument right after the path",
       "tsx",
       "app.get(\"/x\", auth, handler);\n",
       {{"GET", "/x", "auth", 1, "express"}}},
      {"express: other objects, template paths and other methods give nothing",
       "javascript",
       "server.get(\"/x\", h);\napp.get(`/t`, h);\napp.listen(\"/x\", h);\napp.get(\"\", h);\n",
       {}},
      {"axum: route with a method router",
       "rust",
       "fn app() -> Router {\n    Router::new()\n        .route(\"/health\", get(health))\n"
       "        .route(\"/x\", get(a).post(b))\n        .layer(\"/y\", get(c))\n}\n",
       {{"GET", "/health", "health", 3, "axum"}}},
      {"routes sorted by line, then method",
       "javascript",
       "app.post(\"/b\", h2);\napp.get(\"/a\", h1);\napp.delete(\"/b\", h3); app.all(\"/b\", h4);\n",
       {{"POST", "/b", "h2", 1, "express"},
        {"GET", "/a", "h1", 2, "express"},
        {"ALL", "/b", "h4", 3, "express"},
        {"DELETE", "/b", "h3", 3, "express"}}},
      {"no route query", "go", "package main\nfunc main() { app.get(\"/x\", h) }\n", {}},
  };
  // The path "src/server" has no test marker and no extension, so the language comes from the case
  // alone.
  for (const RouteCase& c : cases) EXPECT_EQ(routes_of(c.lang, c.source, "src/server"), c.expected) << c.label;
}

TEST(RoutesExtraction, TestFilesYieldNothingEvenWithRoutes) {
  const std::string source = "app.get(\"/x\", h);\n";
  // This one route shows that the source does yield something, so the empty results below come
  // from the path.
  EXPECT_EQ(routes_of("javascript", source, "src/routes.js").size(), 1u);
  EXPECT_TRUE(routes_of("javascript", source, "src/routes.test.js").empty());
  EXPECT_TRUE(routes_of("javascript", source, "e2e/routes.js").empty());
}

}  // namespace
}  // namespace korvane
