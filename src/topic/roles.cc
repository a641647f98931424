/*
 * Scores files against a topic query and sorts paths and symbols into roles and weights by fixed
 * rules. A query's words are widened with synonyms, candidate files are turned into lower-cased
 * search text, one pass over the candidates finds how common each word is, and a second pass adds
 * up the hits per file. The two passes share positions: weights[k] belongs to expanded[k], so both
 * must come from the same expansion. The string-based entry points wrap these steps for callers
 * with no prepared files. What stays between calls is constant lookup data, built on first use.
 */
#include "topic/roles.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "topic/words.h"
#include "util/regex.h"

namespace korvane {
namespace {

template <size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), text) != names.end();
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The non-empty "/"-separated components of a path.
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // The bound is inclusive so that the last component, which has no slash after it, goes through
  // the same code; the step to slash + 1 then moves past the end and stops the loop.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

std::string_view file_name(std::string_view path) {
  auto parts = path_components(path);
  return parts.empty() ? std::string_view() : parts.back();
}

// synonym -> its keyword
const std::unordered_map<std::string_view, std::string_view>& reverse_synonyms() {
  static const auto* reverse = [] {
    auto* map = new std::unordered_map<std::string_view, std::string_view>();
    for (const SynonymEntry& entry : synonym_table()) {
      for (std::string_view synonym : entry.synonyms) map->emplace(synonym, entry.keyword);
    }
    return map;
  }();
  return *reverse;
}

const SynonymEntry* table_entry(std::string_view keyword) {
  for (const SynonymEntry& entry : synonym_table()) {
    if (entry.keyword == keyword) return &entry;
  }
  return nullptr;
}

// Symbols of `path` that exist in the symbol map, in the file's list order.
std::vector<const Symbol*> file_symbol_records(const RepoGraph& graph, std::string_view path) {
  std::vector<const Symbol*> symbols;
  for (const std::string& id : graph.file_symbols.get(path)) {
    if (const Symbol* symbol = graph.find_symbol(id)) symbols.push_back(symbol);
  }
  return symbols;
}

// Guesses a role from the mix of symbols; the first rule that holds wins. A file with three
// exported classes is "core", not "model", and one with two classes and five functions is "model",
// not "service". An empty result means no opinion, and the caller falls back to "other".
std::string_view symbol_role(std::string_view path, const RepoGraph& graph) {
  const auto& ids = graph.file_symbols.get(path);
  if (ids.empty()) return {};
  int exported = 0, classes = 0, interfaces = 0, functions = 0, methods = 0;
  for (const Symbol* symbol : file_symbol_records(graph, path)) {
    exported += symbol->visibility == "exported";
    classes += symbol->kind == "class";
    interfaces += symbol->kind == "interface";
    functions += symbol->kind == "function";
    methods += symbol->kind == "method";
  }
  if (exported >= 3) return "core";
  if (classes >= 2 || interfaces >= 2) return "model";
  if (functions >= 3 || methods >= 3) return "service";
  // Counts the listed ids, including those with no record in the symbol map, unlike the tallies
  // above.
  if (ids.size() >= 10) return "core";
  return {};
}

// The bounds are strict: a word in 4 of 5 files (0.8) weighs 0.5, and one in exactly half of them
// keeps 1.0.
double weight_for_ratio(double ratio) {
  if (ratio > 0.8) return 0.2;
  if (ratio > 0.5) return 0.5;
  return 1.0;
}

}  // namespace

Json to_json(const FileMatch& match) {
  return Json{{"path", match.path}, {"role", match.role}, {"score", match.score}, {"reasons", match.reasons}};
}

// Entries must be lower-case, since they are searched for in lower-cased text. They match as
// substrings, so a short word reaches far: "io" also hits "session".
const std::vector<SynonymEntry>& synonym_table() {
  static const std::vector<SynonymEntry> table = {
      {"task", {"job", "run", "process", "execution"}},
      {"cancel", {"stop", "abort", "interrupt"}},
      {"progress", {"status", "poll"}},
      {"reload", {"refresh", "revalidate"}},
      {"import", {"etl", "load", "ingest"}},
      {"history", {"log", "audit"}},
      {"data", {"row", "table"}},
      {"failure", {"error", "failed", "exception"}},
      {"success", {"ok", "done", "completed"}},
      {"auth", {"login", "token", "session", "credential"}},
      {"config", {"env", "option", "setting", "preference"}},
      {"delete", {"drop", "purge", "remove", "destroy"}},
      {"create", {"add", "new", "build", "insert"}},
      {"update", {"edit", "patch", "change", "modify"}},
      {"api", {"route", "handler", "endpoint", "controller"}},
      {"ui", {"page", "view", "render", "frontend", "component"}},
      {"db", {"sql", "schema", "database", "migration"}},
      {"file", {"io", "read", "write", "stream", "upload", "download"}},
      {"queue", {"event", "worker", "message", "dispatch"}},
      {"cache", {"redis", "store", "memcache", "invalidate"}},
  };
  return table;
}

// Works in two passes: first each query word with its own synonyms, then, for query words that are
// themselves synonyms, the owning keyword and its other synonyms. For "stop" the result is stop
// (query word), cancel (from stop), then abort and interrupt (from cancel).
std::vector<ExpandedKeyword> expand_keywords(const std::vector<std::string>& keywords) {
  std::vector<ExpandedKeyword> expanded;
  std::unordered_set<std::string> listed;
  auto add = [&](std::string_view word, std::optional<std::string_view> source) {
    // The first entry for a word wins, which keeps the result free of duplicates and fixes whether
    // the word later scores as a query word or as a synonym.
    if (!listed.emplace(word).second) return;
    expanded.push_back({std::string(word), source ? std::optional<std::string>(std::string(*source)) : std::nullopt});
  };
  for (const std::string& keyword : keywords) {
    add(keyword, std::nullopt);
    if (const SynonymEntry* entry = table_entry(keyword)) {
      for (std::string_view synonym : entry->synonyms) add(synonym, keyword);
    }
  }
  const auto& reverse = reverse_synonyms();
  for (const std::string& keyword : keywords) {
    auto it = reverse.find(keyword);
    if (it == reverse.end()) continue;
    std::string_view owner = it->second;
    add(owner, keyword);
    // The lookup cannot return null here, because each owner in the reverse map was taken from the
    // same table.
    for (std::string_view synonym : table_entry(owner)->synonyms) {
      if (synonym != keyword) add(synonym, owner);
    }
  }
  return expanded;
}

std::vector<std::string> split_identifier(std::string_view name) {
  // The lookahead ends a run of capitals before the capital that starts the next word: in "URLFor"
  // the run gives back the F, leaving "URL" and "For".
  static const Regex token("([A-Z][a-z0-9]+|[a-z0-9]+|[A-Z0-9]+(?=[A-Z]|$))");
  std::string spaced;
  spaced.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '_' || name[i] == '-') {
      spaced.push_back(' ');
    } else if (name.substr(i, 2) == "::") {
      spaced.push_back(' ');
      // Skips the second colon, so that the pair becomes a single space.
      ++i;
    } else {
      spaced.push_back(name[i]);
    }
  }
  std::vector<std::string> tokens;
  for (const std::string& part : split_whitespace(spaced)) {
    for (const RegexMatch& match : token.find_all(part)) tokens.push_back(to_lower(match.group(1)));
  }
  return tokens;
}

bool is_noise_file(std::string_view path) {
  const std::string lowered = to_lower(path);
  for (std::string_view pattern : NOISE_PATTERNS) {
    if (contains(lowered, pattern)) return true;
  }
  // Directory names must equal a whole component, unlike the patterns above, which may occur
  // anywhere: "build/x.js" is noise, "builder/x.js" is not.
  for (std::string_view part : path_components(lowered)) {
    if (is_one_of(part, NOISE_PATH_SEGMENTS)) return true;
  }
  return false;
}

bool is_test_like_file(std::string_view path) {
  static constexpr std::array<std::string_view, 3> kTestDirs = {"test", "tests", "__tests__"};
  static constexpr std::array<std::string_view, 5> kTestEndings = {"_test.py", ".spec.ts", ".test.ts", ".test.tsx",
                                                                   ".spec.tsx"};
  const std::string lowered = to_lower(path);
  for (std::string_view part : path_components(lowered)) {
    if (is_one_of(part, kTestDirs)) return true;
  }
  std::string_view name = file_name(lowered);
  if (name.starts_with("test_")) return true;
  return std::any_of(kTestEndings.begin(), kTestEndings.end(),
                     [&](std::string_view ending) { return name.ends_with(ending); });
}

// The order of the tests decides overlaps: a test under "/components/" is "test", and a file under
// both "/api/" and "/views/" is "frontend-ui". Path rules come before symbol rules, so the graph
// is read only when no path rule holds.
std::string classify_file_role(std::string_view path, const RepoGraph* graph) {
  if (is_test_like_file(path)) return "test";
  const std::string p = to_lower(path);
  if (contains(p, "/components/") || contains(p, "/pages/") || contains(p, "/views/")) return "frontend-ui";
  if (contains(p, "/stores/") || contains(p, "/hooks/")) return "frontend-state";
  // A server directory at the top of the project has no slash before it, hence the extra prefix
  // test.
  if (contains(p, "/server/") || contains(p, "/routes/") || contains(p, "/api/") || p.starts_with("server/")) {
    return "backend";
  }
  if (p.ends_with(".config.ts") || p.ends_with(".config.js") || p.ends_with(".config.tsx") ||
      p.ends_with("package.json")) {
    return "config";
  }
  if (graph != nullptr) {
    // Takes the path in its original case, because it is a key of the graph's file table.
    std::string_view role = symbol_role(path, *graph);
    if (!role.empty()) return std::string(role);
  }
  return "other";
}

TopicFile::TopicFile(const RepoGraph& graph, std::string_view path)
    : path_(path),
      lowered_path_(to_lower(path)),
      lowered_stem_(to_lower(file_stem(path))),
      noise_(is_noise_file(path)),
      test_(is_test_like_file(path)) {
  std::string names;
  for (const Symbol* symbol : file_symbol_records(graph, path)) names.append(symbol->name).push_back('\0');
  lowered_names_ = to_lower(names);
}

// Gathers names by each symbol's own file field, whereas the constructor follows the file's symbol
// list. The paths should be distinct: names are collected only at the first position of a repeated
// path.
std::vector<TopicFile> TopicFile::for_files(const RepoGraph& graph, const std::vector<std::string>& paths) {
  // Symbols of one file mostly follow each other in the symbol map, so the last file found is tried first.
  std::unordered_map<std::string_view, size_t> index;
  for (size_t i = 0; i < paths.size(); ++i) index.emplace(paths[i], i);
  std::vector<std::string> names(paths.size());
  std::string_view last_file;
  // paths.size() stands for "not a wanted file"; after such a miss the next symbol is looked up
  // afresh.
  size_t last = paths.size();
  for (const auto& entry : graph.symbols) {
    const Symbol& symbol = entry.second;
    if (last == paths.size() || symbol.file != last_file) {
      auto it = index.find(symbol.file);
      last_file = symbol.file;
      last = it == index.end() ? paths.size() : it->second;
    }
    if (last < paths.size()) names[last].append(symbol.name).push_back('\0');
  }
  std::vector<TopicFile> files;
  files.reserve(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    // The default constructor is private, so the vector cannot call it itself; the object is made
    // here and moved in.
    TopicFile& file = files.emplace_back(TopicFile());
    file.path_ = paths[i];
    file.lowered_path_ = to_lower(paths[i]);
    file.lowered_stem_ = to_lower(file_stem(paths[i]));
    file.lowered_names_ = to_lower(names[i]);
    file.noise_ = is_noise_file(paths[i]);
    file.test_ = is_test_like_file(paths[i]);
  }
  return files;
}

bool TopicFile::symbol_name_contains(std::string_view word) const { return contains(lowered_names_, word); }

std::vector<double> keyword_weights_for(const std::vector<ExpandedKeyword>& expanded,
                                        const std::vector<TopicFile>& files) {
  std::vector<double> weights(expanded.size(), 1.0);
  // Also keeps the ratio below from dividing by zero.
  if (files.empty()) return weights;
  std::vector<size_t> counts(expanded.size(), 0);
  for (const TopicFile& file : files) {
    for (size_t k = 0; k < expanded.size(); ++k) {
      const std::string& word = expanded[k].word;
      // A file counts once per word however often the word occurs in it, so the ratio cannot
      // exceed 1.
      if (contains(file.lowered_path(), word) || file.symbol_name_contains(word)) ++counts[k];
    }
  }
  const double total = static_cast<double>(files.size());
  for (size_t k = 0; k < expanded.size(); ++k) weights[k] = weight_for_ratio(static_cast<double>(counts[k]) / total);
  return weights;
}

// `weights` must be at least as long as `expanded`. For the query word "cache" at weight 1.0,
// "src/cache.cc" gets 30 x 2 for the path and 25 for the stem, 85 in all, and 100 if a symbol name
// also has the word. Had "cache" come in as a synonym, the same hits would give 30 + 12 + 8 = 50.
double topic_score_for(const std::vector<ExpandedKeyword>& expanded, const std::vector<double>& weights,
                       const TopicFile& file) {
  double score = 0.0;
  for (size_t k = 0; k < expanded.size(); ++k) {
    const std::string& word = expanded[k].word;
    const bool synonym = expanded[k].source.has_value();
    const double weight = weights[k];
    const bool in_stem = contains(file.lowered_stem(), word);
    if (contains(file.lowered_path(), word)) score += (synonym ? 15.0 : 30.0) * (in_stem ? 2.0 : 1.0) * weight;
    if (in_stem) score += (synonym ? 12.0 : 25.0) * weight;
    if (file.symbol_name_contains(word)) score += (synonym ? 8.0 : 15.0) * weight;
  }
  // Both dampings can apply: a score of 100 for a test file in a vendored directory ends as 100 x
  // 0.05 x 0.55 = 2.75.
  if (file.is_noise()) score *= 0.05;
  if (file.is_test()) score *= 0.55;
  return score;
}

// The keywords must already be lower-case, as nothing here lowers them; topic_score lowers its
// query itself. Expanded words are distinct, so no weight is lost in the map.
KeywordWeights compute_keyword_weights(const std::vector<std::string>& keywords,
                                       const std::vector<std::string>& candidate_files, const RepoGraph& graph) {
  const std::vector<ExpandedKeyword> expanded = expand_keywords(keywords);
  const std::vector<double> weights = keyword_weights_for(expanded, TopicFile::for_files(graph, candidate_files));
  KeywordWeights map;
  for (size_t k = 0; k < expanded.size(); ++k) map.emplace(expanded[k].word, weights[k]);
  return map;
}

// Expands the query and prepares the file anew on each call. To score many files, expand once and
// use TopicFile::for_files with topic_score_for.
double topic_score(std::string_view query, std::string_view path, const RepoGraph& graph,
                   const KeywordWeights* keyword_weights) {
  const std::vector<ExpandedKeyword> expanded = expand_keywords(split_whitespace(to_lower(query)));
  std::vector<double> weights(expanded.size(), 1.0);
  if (keyword_weights != nullptr) {
    for (size_t k = 0; k < expanded.size(); ++k) {
      auto it = keyword_weights->find(expanded[k].word);
      if (it != keyword_weights->end()) weights[k] = it->second;
    }
  }
  return topic_score_for(expanded, weights, TopicFile(graph, path));
}

// The first rule that holds decides and the factors are not multiplied: a private "__init__"
// weighs 0.35, not 0.35 x 0.85.
double signal_weight(std::string_view kind, std::string_view name, std::string_view visibility) {
  if (is_one_of(kind, LOW_SIGNAL_KINDS)) return 0.002;
  if (is_one_of(name, BOILERPLATE_NAMES)) return 0.35;
  if (name.starts_with("_") && visibility == "private") return 0.85;
  return 1.0;
}

std::string_view file_stem(std::string_view path) {
  std::string_view name = file_name(path);
  size_t dot = name.rfind('.');
  // A dot that is first or last in the name does not start an extension, so "name." stays whole.
  // The result is a view into `path`.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return name;
  return name.substr(0, dot);
}

}  // namespace korvane
