// HTTP route declarations of three server frameworks: FastAPI decorators (Python), Express calls (JavaScript,
// TypeScript) and Axum `.route(...)` calls (Rust). Deliberately strict: production files only, only the usual
// router object names and method words, only literal paths.
//
// Pure functions: safe to call from several threads with one shared adapter.
#pragma once

#include <string_view>
#include <vector>

#include "model/records.h"
#include "parse/adapter.h"
#include "parse/syntax_tree.h"

namespace korvane {

// The routes declared in `file` (its project-relative path, copied into each route), sorted by (file, line,
// method, path, handler). Method is upper case; path is the literal without its quotes; handler is the handler's
// name, "<anonymous@N>" for an inline function starting on line N, or else the handler node's text; line is the
// handler node's line (for FastAPI the line of the function name). Empty for test files (should_skip_route_file),
// for languages without a route query, and when nothing matches.
std::vector<HttpRoute> extract_http_routes(const TreeSitterAdapter& adapter, const SyntaxTree& tree,
                                           std::string_view lang, std::string_view file);
std::vector<HttpRoute> extract_http_routes(const QueryMatches& matches, const SyntaxTree& tree, std::string_view lang,
                                           std::string_view file);

// True for files that never declare production routes: any path segment (case-insensitive, "\" or "/"
// separated) equal to "e2e", "tests" or "__tests__", or a file name ending in "_test.rs" or in ".test." /
// ".spec." plus a JavaScript or TypeScript extension. A "test/" folder or "test_api.py" does not count.
bool should_skip_route_file(std::string_view file);

}  // namespace korvane
