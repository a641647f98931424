// Route consumers: the places in client code (fetch and axios in JavaScript/TypeScript, requests, httpx and test
// clients in Python, Axum-style clients in Rust, Go's http package) that call one of the project's HTTP routes
// with a literal path.
//
// Only literal paths are found, so every finding carries how sure the match is: an exact literal ("high"), a
// literal that fits a parameterised route ("medium"), or a literal that starts like one and was probably built by
// concatenation ("low").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/ordered_map.h"
#include "model/records.h"

namespace korvane {

struct RouteConsumer {
  std::string file;        // project-relative
  int line = 0;            // 1-based
  std::string context;     // the source line, stripped, at most 80 characters
  std::string confidence;  // "high", "medium" or "low"
  std::string match_type;  // "exact_literal", "normalized_dynamic" or "prefix_concatenation"
};

// Route key -> its consumers in discovery order; keys in order of first discovery, only keys with consumers.
using RouteConsumers = OrderedMap<std::vector<RouteConsumer>>;

// "GET /users/:id": the method, one space and the path as declared. Routes with equal keys share consumers.
std::string route_key(const HttpRoute& route);

// The path with every colon parameter (":" and word characters) in brace form: /users/:id -> /users/{id}.
std::string normalize_route_path(std::string_view path);

// Chooses the route a literal request path calls. Built once per search; the route list is scanned linearly for
// every literal.
class RouteMatcher {
 public:
  explicit RouteMatcher(const std::vector<HttpRoute>& routes);
  ~RouteMatcher();
  RouteMatcher(const RouteMatcher&) = delete;
  RouteMatcher& operator=(const RouteMatcher&) = delete;

  struct Match {
    std::string key;
    std::string confidence;
    std::string match_type;
  };

  // The first route whose path (declared or normalised) equals `literal` wins outright. Otherwise the first route
  // whose normalised path fits the literal with each {parameter} standing for one or more characters other than
  // "/" (medium), or else the first parameterised route whose path before its last "/{" starts the literal with
  // more than one character to spare (low). nullopt when none applies.
  std::optional<Match> match(std::string_view literal) const;

 private:
  struct Candidate;
  std::vector<Candidate> candidates_;
};

// The consumer languages by lower-cased extension: "script" (.js .mjs .cjs .ts .tsx), "python" (.py), "rust"
// (.rs), "go" (.go); nullopt for every other file.
std::optional<std::string_view> consumer_language(std::string_view path);

// Searches one file's text (already decoded and cut to the searched length) with the patterns of `language`, in
// their fixed order, and appends each literal that `matcher` places to `out`. `route_lines` are the lines of the
// file that declare a route (the handler lines of its own routes): a literal on such a line, or in a Python
// decorator stacked on such a handler, declares the route and is not a consumer.
void find_consumers_in_text(std::string_view file, std::string_view language, std::string_view text,
                            const RouteMatcher& matcher, const std::vector<int>& route_lines, RouteConsumers& out);

// Consumers of `routes` in the given project files (searched in ascending path order, first 65536 characters of
// each, undecodable bytes replaced). Files that cannot be read are skipped. Empty when `routes` is empty.
RouteConsumers find_route_consumers(const std::string& project_root, std::vector<std::string> files,
                                    const std::vector<HttpRoute>& routes);

}  // namespace korvane
