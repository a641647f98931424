/*
 * Turns the http_route query matches of one syntax tree into a sorted list of HttpRoute records.
 * Test files are turned away first; then route_of takes each match, has framework_of check the
 * captured names against the rules of the language, and builds a record only when path, handler,
 * method and framework are all there. A match that fails a check is dropped silently, so callers
 * see a shorter list and no error.
 */
#include "parse/routes.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <tuple>

#include "util/regex.h"

namespace korvane {
namespace {

// ASCII lower-casing gives the same verdicts as full Unicode lower-casing here: the only non-ASCII letters that
// lower-case to ASCII are the Kelvin sign ("k", in none of the words compared below) and the capital dotted I
// ("i" plus a combining dot, which cannot complete a word).
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

template <size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

constexpr std::array<std::string_view, 7> kRestMethods = {"get", "post", "put", "delete", "patch", "head", "options"};
// "use" and "all" are accepted here while "head" and "options" are not, so a captured `use`
// becomes the route method "USE" and a captured `head` gives no route.
constexpr std::array<std::string_view, 7> kExpressMethods = {"get", "post", "put", "delete", "patch", "use", "all"};

// The framework a match belongs to, or an empty view when the match breaks the rules of its language.
std::string_view framework_of(const CaptureMap& match, std::string_view lang, std::string_view method,
                              std::string_view source) {
  auto text_of = [&](std::string_view capture) { return node_text(first_capture(match, capture), source); };
  if (lang == "python") {
    constexpr std::array<std::string_view, 3> kObjects = {"api", "app", "router"};
    return one_of(text_of("_obj"), kObjects) && one_of(method, kRestMethods) ? "fastapi" : "";
  }
  if (lang == "javascript" || lang == "typescript" || lang == "tsx") {
    constexpr std::array<std::string_view, 2> kRouters = {"app", "router"};
    return one_of(text_of("_router"), kRouters) && one_of(method, kExpressMethods) ? "express" : "";
  }
  if (lang == "rust") {
    return text_of("_method_name") == "route" && one_of(method, kRestMethods) ? "axum" : "";
  }
  return "";
}

std::string handler_name(TSNode handler, std::string_view source) {
  if (std::optional<std::string> name = identifier_text(handler, source)) return *name;
  std::string_view type = ts_node_type(handler);
  if (type == "lambda" || type == "arrow_function" || type == "function_expression") {
    // Rows count from 0, so a lambda starting on row 11 is named "<anonymous@12>", the same number
    // route_of stores as the line.
    return "<anonymous@" + std::to_string(ts_node_start_point(handler).row + 1) + ">";
  }
  return std::string(node_text(handler, source));
}

std::optional<HttpRoute> route_of(const CaptureMap& match, std::string_view lang, std::string_view file,
                                  std::string_view source) {
  TSNode path_node = first_capture(match, "path");
  TSNode handler_node = first_capture(match, "handler");
  if (ts_node_is_null(path_node) || ts_node_is_null(handler_node)) return std::nullopt;
  TSNode method_node = first_capture(match, "method");
  if (ts_node_is_null(method_node)) method_node = first_capture(match, "http_method");
  std::string method = ascii_lower(node_text(method_node, source));
  if (method.empty()) return std::nullopt;
  // Has to come before the upper-casing below because the word lists are lower case: "Get" arrives
  // as "get", passes and is stored as "GET".
  std::string_view framework = framework_of(match, lang, method, source);
  if (framework.empty()) return std::nullopt;
  std::string_view path = string_literal_value(path_node, source);
  if (path.empty()) return std::nullopt;
  HttpRoute route;
  for (char& c : method) c = static_cast<char>(c - 'a' + 'A');  // one of the ASCII method words by now
  route.method = std::move(method);
  route.path = std::string(path);
  route.handler = handler_name(handler_node, source);
  route.file = std::string(file);
  route.line = static_cast<int>(ts_node_start_point(handler_node).row) + 1;
  route.framework = std::string(framework);
  return route;
}

}  // namespace

bool should_skip_route_file(std::string_view file) {
  // rest and name are views into this copy, so it must not change once the loop has started.
  std::string path = ascii_lower(file);
  std::replace(path.begin(), path.end(), '\\', '/');
  std::string_view rest = path;
  std::string_view name;
  // Each pass tests one segment, the file name included, and the last one stays in name for the
  // regex. "Src\Tests\a.ts" has become "src/tests/a.ts" and stops at "tests"; "src/app.spec.ts"
  // gets through both segments and reaches the regex as "app.spec.ts".
  for (;;) {
    size_t slash = rest.find('/');
    name = rest.substr(0, slash);
    if (name == "e2e" || name == "tests" || name == "__tests__") return true;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  static const Regex kTestFileName(R"((_test\.rs|\.(test|spec)\.(js|jsx|ts|tsx|mjs|cjs|mts|cts))$)");
  return kTestFileName.search(name).has_value();
}

std::vector<HttpRoute> extract_http_routes(const TreeSitterAdapter& adapter, const SyntaxTree& tree,
                                           std::string_view lang, std::string_view file) {
  // Checked before run_queries so that a test file costs no query run; the other overload repeats
  // the check for callers that bring their own matches.
  if (should_skip_route_file(file)) return {};
  return extract_http_routes(adapter.run_queries(lang, tree), tree, lang, file);
}

std::vector<HttpRoute> extract_http_routes(const QueryMatches& matches, const SyntaxTree& tree, std::string_view lang,
                                           std::string_view file) {
  if (should_skip_route_file(file)) return {};
  std::vector<HttpRoute> routes;
  for (const CaptureMap& match : matches.capture_maps(QueryKind::kHttpRoute)) {
    if (std::optional<HttpRoute> route = route_of(match, lang, file, tree.source())) {
      routes.push_back(std::move(*route));
    }
  }
  // The file is the same for every route of one call, so the line is the first key that decides.
  // Nothing is merged: two matches that give the same route leave two entries.
  std::stable_sort(routes.begin(), routes.end(), [](const HttpRoute& a, const HttpRoute& b) {
    return std::tie(a.file, a.line, a.method, a.path, a.handler) <
           std::tie(b.file, b.line, b.method, b.path, b.handler);
  });
  return routes;
}

}  // namespace korvane
