// What else to look at when a file changes: the test files that exercise it (by name, directory, import, graph
// reference or shared git history), the files git history shows changing together with it (co-change), and the
// much-called symbols that no test reaches.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/records.h"
#include "util/json.h"
#include "util/process.h"

namespace korvane {

inline constexpr size_t MAX_CO_CHANGE_CACHE = 32;
inline constexpr int DEFAULT_CO_CHANGE_DAYS = 30;
// A test related only by history must have changed together with its target at least this often.
inline constexpr int64_t MIN_CO_CHANGE_FOR_TEST = 3;

struct TestMatch {
  std::string test_file;    // project-relative
  std::string target_file;  // project-relative
  std::string confidence;   // "high" or "medium"
  std::string reason;       // "exact filename match", "same test directory", "test imports target module",
                            // "test references <name>" or "git co-changed <n> times"
  bool operator==(const TestMatch&) const = default;
};

// {"testFile", "targetFile", "confidence", "reason"}: the form the query, impact and verify results carry.
Json to_json(const TestMatch& match);

// One related (test file, target file) pair per match. Candidates are the test files (is_test_like_file) of
// `graph.file_symbols` other than "__init__.py", "conftest.py" and "__init__.pyi"; for each target and test the
// first strategy that holds gives the match, and a pair found twice keeps its first position and its best rank.
// The co-change strategy runs git in `project_root` (through `runner`, default_process_runner() when null); without
// a repository it never matches. Never throws for git problems.
std::vector<TestMatch> find_related_tests(const std::vector<std::string>& target_files, const RepoGraph& graph,
                                          const std::string& project_root, ProcessRunner* runner = nullptr);

// Number of commits of the last `since_days` days (touching the project directory) that changed both files.
// Paths are relative to the repository's top directory, as git prints them. 0 without git or a repository.
int64_t get_co_change_score(const std::string& project_root, std::string_view file_a, std::string_view file_b,
                            int since_days = DEFAULT_CO_CHANGE_DAYS, ProcessRunner* runner = nullptr);

// The files that changed together with `file_path` (repository-relative), strongest first (ties in the order the
// pairs were first counted), at most `top_n`.
std::vector<std::pair<std::string, int64_t>> get_co_change_neighbors(const std::string& project_root,
                                                                     std::string_view file_path, int top_n = 5,
                                                                     int since_days = DEFAULT_CO_CHANGE_DAYS,
                                                                     ProcessRunner* runner = nullptr);

// Forgets the process-wide co-change table (tests).
void clear_co_change_cache();

struct UntestedSymbol {
  std::string symbol;  // name
  std::string kind;
  std::string file;
  int line = 0;
  int64_t incoming_calls = 0;
  double risk_score = 0.0;  // incoming "call" edges x signal weight x 5.0, rounded to one decimal
};

// {"symbol", "kind", "file", "line", "incoming_calls", "risk_score"}.
Json to_json(const UntestedSymbol& row);

// Symbols outside test files that no test symbol has an edge to, with at least `min_incoming_calls` incoming
// "call" edges and a risk score of at least `min_score`; highest score first, at most `max_results`. Empty when
// the graph has no test symbols. Markup and data kinds are never listed.
std::vector<UntestedSymbol> find_untested_symbols(const RepoGraph& graph, int64_t min_incoming_calls = 2,
                                                  double min_score = 5.0, int max_results = 30);

}  // namespace korvane
