/*
 * Checks the search for client code that calls declared HTTP routes, from the inside out. Route
 * paths are first normalised, then RouteMatcher assigns one URL literal to a route with a
 * confidence and match type. find_consumers_in_text applies language-specific call patterns to a
 * text and appends what matches to a RouteConsumers map, and find_route_consumers does this for
 * the files of a project. flatten turns the map into strings, so that order and duplicates are
 * compared along with the content.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "routes/consumers.h"
#include "support/temp_project.h"

namespace korvane {
namespace {

using testing_support::TempProject;

// Handler and framework are fixed because no test here looks at them. File and line matter where a
// route's own declaration must be told apart from a call.
HttpRoute route(std::string method, std::string path, std::string file = "server.py", int line = 1) {
  return HttpRoute{std::move(method), std::move(path), "handler", std::move(file), line, "fastapi"};
}

// "GET /users/:id high exact_literal @3" per finding, in map order.
std::vector<std::string> flatten(const RouteConsumers& consumers) {
  std::vector<std::string> out;
  for (const auto& [key, list] : consumers) {
    for (const RouteConsumer& c : list) {
      out.push_back(key + " " + c.confidence + " " + c.match_type + " " + c.file + ":" + std::to_string(c.line));
    }
  }
  return out;
}

TEST(RouteConsumers, NormalizesColonParametersOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"/users/:id", "/users/{id}"},
      {"/a/:x/b/:y_z", "/a/{x}/b/{y_z}"},
      {"/items/{item_id}", "/items/{item_id}"},
      {"/time/:", "/time/:"},
      {"/", "/"},
  };
  // A colon counts as a parameter only with a name after it, so "/time/:" is left alone, and
  // braces pass through unchanged.
  for (const auto& [path, normalized] : cases) EXPECT_EQ(normalize_route_path(path), normalized) << path;
}

TEST(RouteConsumers, MatcherChoosesTheRouteAndTheMatchKind) {
  RouteMatcher matcher({route("GET", "/users/:id"), route("POST", "/items/{item_id}/tags"), route("GET", "/health")});
  struct Case {
    std::string literal;
    std::string expected;  // "key confidence match_type", or "" for no route
  };
  // "/users/{id}" is exact because the route ":id" normalises to the same text. A parameter fills
  // one segment, so "/users/4/posts" falls back to the fixed prefix before the first parameter.
  // That rule needs more than the prefix plus one character: "/users/" has 7 characters and 6 + 1
  // is 7, so it fails. "/health" has no parameter and therefore no prefix rule, which is why
  // "/healthz" finds nothing.
  const Case cases[] = {
      {"/users/:id", "GET /users/:id high exact_literal"},
      {"/users/{id}", "GET /users/:id high exact_literal"},
      {"/users/${id}", "GET /users/:id medium normalized_dynamic"},
      {"/users/4", "GET /users/:id medium normalized_dynamic"},
      // "/users/" is not longer than the prefix "/users" plus one character.
      {"/users/", ""},
      {"/users/4/posts", "GET /users/:id low prefix_concatenation"},
      {"/items/", ""},
      {"/items/42/tags", "POST /items/{item_id}/tags medium normalized_dynamic"},
      {"/items/42/tags/x", "POST /items/{item_id}/tags low prefix_concatenation"},
      {"/health", "GET /health high exact_literal"},
      {"/healthz", ""},
  };
  for (const Case& c : cases) {
    std::optional<RouteMatcher::Match> m = matcher.match(c.literal);
    EXPECT_EQ(m ? m->key + " " + m->confidence + " " + m->match_type : "", c.expected) << c.literal;
  }
}

TEST(RouteConsumers, ExactMatchOfALaterRouteWinsButOnlyExactReplaces) {
  RouteMatcher exact_later({route("GET", "/users/{id}"), route("GET", "/users/me")});
  // The earlier route also fits, with "me" as its id, but as a dynamic match, so the exact one
  // replaces it.
  EXPECT_EQ(exact_later.match("/users/me")->key, "GET /users/me");
  EXPECT_EQ(exact_later.match("/users/me")->match_type, "exact_literal");
  // The first route that fits at all keeps the literal against a later, closer dynamic fit.
  RouteMatcher first_fit({route("GET", "/a/{x}"), route("GET", "/a/b/{y}")});
  // The first route fits merely by its prefix "/a", while the second would fit fully with y = c.
  // Route order thus decides between two matches that are not exact.
  EXPECT_EQ(first_fit.match("/a/b/c")->key, "GET /a/{x}");
  EXPECT_EQ(first_fit.match("/a/b/c")->match_type, "prefix_concatenation");
}

TEST(RouteConsumers, ScriptPatternsFindFetchAndAxiosCalls) {
  RouteMatcher matcher({route("GET", "/users/:id"), route("GET", "/health")});
  const std::string text =
      "const a = await fetch(\"/users/:id\");\n"
      "const b = await fetch(`/users/${id}`);\n"
      "const c = await fetch(\"/users/\" + id);\n"
      "  axios.get('/health')   \n"
      "fetch(\"https://example.com/health\");\n";
  RouteConsumers out;
  find_consumers_in_text("web/api.ts", "script", text, matcher, {}, out);
  // A template literal is found by both fetch patterns; findings follow the pattern order.
  std::vector<std::string> flat = flatten(out);
  EXPECT_EQ(flat, (std::vector<std::string>{"GET /users/:id high exact_literal web/api.ts:1",
                                            "GET /users/:id medium normalized_dynamic web/api.ts:2",
                                            "GET /users/:id medium normalized_dynamic web/api.ts:2",
                                            "GET /health high exact_literal web/api.ts:4"}));
  // The context is the source line with the blanks at both ends removed.
  EXPECT_EQ(out.at("GET /health")[0].context, "axios.get('/health')");
}

TEST(RouteConsumers, PythonRustAndGoPatterns) {
  RouteMatcher matcher({route("GET", "/health"), route("POST", "/items/{item_id}/tags")});
  struct Case {
    std::string language;
    std::string text;
    std::vector<std::string> expected;
  };
  // The verb of a call is not compared with that of the route: http.Post("/health") is reported
  // for GET /health. Literals that fit no route, such as '/nope', and absolute URLs are dropped.
  const Case cases[] = {
      // Keys follow first discovery, which follows the pattern order (requests before client). A test client's
      // get call is found by the client pattern and by the bare .get pattern, and requests.post twice likewise.
      {"python",
       "r = client.get('/health')\nrequests.post(\"/items/7/tags\")\nhttpx.get('/nope')\n",
       {"POST /items/{item_id}/tags medium normalized_dynamic f:2",
        "POST /items/{item_id}/tags medium normalized_dynamic f:2", "GET /health high exact_literal f:1",
        "GET /health high exact_literal f:1"}},
      {"rust",
       "c.get(\"/health\").send();\nc.request(Method::POST, \"/items/1/tags\")\nc.get(\"http://h/health\")\n",
       {"GET /health high exact_literal f:1", "POST /items/{item_id}/tags medium normalized_dynamic f:2"}},
      {"go",
       "http.Get(\"/health\")\nhttp.NewRequest(\"POST\", \"/items/9/tags\", nil)\nhttp.Post(\"/health\", t, b)\n",
       {"GET /health high exact_literal f:1", "GET /health high exact_literal f:3",
        "POST /items/{item_id}/tags medium normalized_dynamic f:2"}},
  };
  for (const Case& c : cases) {
    RouteConsumers out;
    find_consumers_in_text("f", c.language, c.text, matcher, {}, out);
    EXPECT_EQ(flatten(out), c.expected) << c.language;
  }
}

TEST(RouteConsumers, FastApiDeclarationsAreNotTheirOwnConsumers) {
  const std::string text =
      "@app.get(\"/users/{user_id}\")\n"         // 1
      "async def get_user(user_id: int):\n"      // 2: handler line of GET /users/{user_id}
      "    return {}\n"                          // 3
      "\n"                                       // 4
      "@router.post(\n"                          // 5
      "    \"/items\",\n"                        // 6
      ")\n"                                      // 7
      "@require_login\n"                         // 8
      "def create_item():\n"                     // 9: handler line of POST /items
      "    return requests.get(\"/users/7\")\n"  // 10: a real call
      "\n"                                       // 11
      "@other.get(\"/users/5\")\n"               // 12: not a declared route
      "def unrelated():\n"                       // 13
      "    pass\n";
  std::vector<HttpRoute> routes = {route("GET", "/users/{user_id}", "api.py", 2), route("POST", "/items", "api.py", 9)};
  RouteMatcher matcher(routes);
  RouteConsumers out;
  find_consumers_in_text("api.py", "python", text, matcher, {2, 9}, out);
  EXPECT_EQ(flatten(out), (std::vector<std::string>{"GET /users/{user_id} medium normalized_dynamic api.py:10",
                                                    "GET /users/{user_id} medium normalized_dynamic api.py:10",
                                                    "GET /users/{user_id} medium normalized_dynamic api.py:12"}));
  // The same decorators in a file that declares no route are client calls as far as the search can tell.
  RouteConsumers elsewhere;
  find_consumers_in_text("other.py", "python", text, matcher, {}, elsewhere);
  EXPECT_EQ(elsewhere.at("POST /items").size(), 1u);
}

TEST(RouteConsumers, SearchesProjectFilesInPathOrderWithinTheSearchedLength) {
  TempProject p;
  p.write("b.ts", "fetch('/health')\n");
  p.write("a.js", "   fetch('/health')   // " + std::string(100, 'x') + "\n");
  p.write("c.jsx", "fetch('/health')\n");  // not a consumer language
  // The filler pushes the call beyond the searched length, so this file must not appear in the
  // result.
  p.write("late.ts", "// " + std::string(65536, 'x') + "\nfetch('/health')\n");
  p.write("bad.py", "requests.get('/health')  # \xff\xfe\n");
  std::vector<HttpRoute> routes = {route("GET", "/health")};
  // The list is deliberately unsorted, to show that the path order of the findings comes from the
  // search. missing.ts does not exist and is passed over without an error.
  RouteConsumers out =
      find_route_consumers(p.root(), {"late.ts", "c.jsx", "b.ts", "missing.ts", "bad.py", "a.js"}, routes);
  ASSERT_EQ(out.size(), 1u);
  const std::vector<RouteConsumer>& list = out.at("GET /health");
  std::vector<std::string> files;
  for (const RouteConsumer& c : list) files.push_back(c.file + ":" + std::to_string(c.line));
  EXPECT_EQ(files, (std::vector<std::string>{"a.js:1", "b.ts:1", "bad.py:1", "bad.py:1"}));
  // The line is trimmed first and then cut to 80 characters: 16 for the call, 6 for the blanks and
  // slashes, and 58 of the 100 x's.
  EXPECT_EQ(list[0].context, "fetch('/health')   // " + std::string(58, 'x'));
  // Invalid bytes do not keep the file from being searched; each one becomes a replacement
  // character in the context.
  EXPECT_EQ(list[2].context, "requests.get('/health')  # \uFFFD\uFFFD");
  // Without routes there is nothing to match, even though b.ts contains a call.
  EXPECT_TRUE(find_route_consumers(p.root(), {"b.ts"}, {}).empty());
}

}  // namespace
}  // namespace korvane
