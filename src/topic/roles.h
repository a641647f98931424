// The vocabulary of topic search: synonym expansion, identifier splitting, noise and test-file rules, file roles,
// keyword weights, the per-file topic score and the signal weight of a symbol. All functions are pure: they read
// paths and the graph and change nothing.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/ordered_map.h"
#include "model/records.h"
#include "util/json.h"

namespace korvane {

// One file matched by a topic query. `role` is a role of `classify_file_role` or "hotspot".
struct FileMatch {
  std::string path;
  std::string role;
  double score = 0.0;
  std::vector<std::string> reasons;
};

// {"path", "role", "score", "reasons"}.
Json to_json(const FileMatch& match);

struct SynonymEntry {
  std::string_view keyword;
  std::vector<std::string_view> synonyms;
};

// Keyword -> synonyms, in a fixed order. No synonym belongs to two keywords or is itself a keyword.
const std::vector<SynonymEntry>& synonym_table();

inline constexpr std::array<std::string_view, 5> NOISE_PATTERNS = {"public/monaco-editor/", ".min.js", ".bundle.js",
                                                                   ".generated.", ".d.ts"};
inline constexpr std::array<std::string_view, 9> NOISE_PATH_SEGMENTS = {
    "dist", "build", "vendor", "third_party", "node_modules", ".next", ".cache", "third-party", "monaco-editor"};

// Kinds of markup and data symbols that carry almost no meaning of their own.
inline constexpr std::array<std::string_view, 5> LOW_SIGNAL_KINDS = {"element", "json_key", "selector", "id_selector",
                                                                     "class_selector"};
inline constexpr std::array<std::string_view, 2> BOILERPLATE_NAMES = {"__init__", "__main__"};

struct ExpandedKeyword {
  std::string word;
  std::optional<std::string> source;  // absent for a word of the query; else the keyword that brought it in
};

// The query words followed by the synonyms they bring in, one entry per distinct word. A word keeps the status it
// got first: in "task job", job is a synonym of task; in "job task", a query word. `keywords` are lower-case.
std::vector<ExpandedKeyword> expand_keywords(const std::vector<std::string>& keywords);

// Lower-case ASCII tokens of an identifier: "_", "-" and "::" separate words, and camel case is split
// ("getURLForID" -> get, url, for, id). Characters outside [A-Za-z0-9] are dropped.
std::vector<std::string> split_identifier(std::string_view name);

// Minified, bundled, generated or vendored files, whose matches are damped.
bool is_noise_file(std::string_view path);

// The one definition of a test file: a component "test", "tests" or "__tests__", or a file name starting with
// "test_" or ending with "_test.py", ".spec.ts", ".test.ts", ".test.tsx" or ".spec.tsx" (all case-insensitive).
bool is_test_like_file(std::string_view path);

// "test", "frontend-ui", "frontend-state", "backend", "config", "core", "model", "service" or "other". Without a
// graph (null) the symbol-based roles are not considered.
std::string classify_file_role(std::string_view path, const RepoGraph* graph = nullptr);

// Expanded word -> weight. Words found (in the path or a symbol name) in more than 80% of the candidate files
// weigh 0.2, in more than 50% 0.5, else 1.0; with no candidates everything weighs 1.0.
using KeywordWeights = OrderedMap<double>;
KeywordWeights compute_keyword_weights(const std::vector<std::string>& keywords,
                                       const std::vector<std::string>& candidate_files, const RepoGraph& graph);

// How strongly `path` matches `query` (split at white space after lower-casing): path, file-stem and symbol-name
// hits of the expanded words, weighted by `keyword_weights` (1.0 for words it lacks, or without a map), damped
// for noise and test files. 0 when nothing matches.
double topic_score(std::string_view query, std::string_view path, const RepoGraph& graph,
                   const KeywordWeights* keyword_weights = nullptr);

// One candidate file as topic scoring reads it: its lower-cased path, stem and symbol names, made once so that a
// query's many words and both of its passes (weights, then scores) do not lower-case the same names again.
class TopicFile {
 public:
  TopicFile(const RepoGraph& graph, std::string_view path);
  // The files of `paths`, in that order, made in one pass over the graph's symbols.
  static std::vector<TopicFile> for_files(const RepoGraph& graph, const std::vector<std::string>& paths);
  const std::string& path() const { return path_; }
  const std::string& lowered_path() const { return lowered_path_; }
  const std::string& lowered_stem() const { return lowered_stem_; }
  // True when `word` (lower-case) occurs in the lower-cased name of one of the file's symbols.
  bool symbol_name_contains(std::string_view word) const;
  bool is_noise() const { return noise_; }
  bool is_test() const { return test_; }

 private:
  TopicFile() = default;
  std::string path_;
  std::string lowered_path_;
  std::string lowered_stem_;
  // The symbol names joined by NUL before lower-casing: a query word, which holds no NUL, occurs in one of the
  // names exactly when it occurs in this text, and one search per word replaces one per name.
  std::string lowered_names_;
  bool noise_ = false;
  bool test_ = false;
};

// As compute_keyword_weights and topic_score, over files prepared once. `expanded` is expand_keywords of the
// query words; `weights[k]` is the weight of `expanded[k]`.
std::vector<double> keyword_weights_for(const std::vector<ExpandedKeyword>& expanded,
                                        const std::vector<TopicFile>& files);
double topic_score_for(const std::vector<ExpandedKeyword>& expanded, const std::vector<double>& weights,
                       const TopicFile& file);

// How much a symbol counts in file densities: 0.002 for a low-signal kind, 0.35 for a boilerplate name, 0.85 for
// a private name starting with "_", else 1.0.
double signal_weight(std::string_view kind, std::string_view name, std::string_view visibility);
inline double signal_weight_for_symbol(const Symbol& symbol) {
  return signal_weight(symbol.kind, symbol.name, symbol.visibility);
}

// The last path component without its last extension, as Python's PurePath.stem ("a.tar.gz" -> "a.tar",
// ".bashrc" -> ".bashrc").
std::string_view file_stem(std::string_view path);

}  // namespace korvane
