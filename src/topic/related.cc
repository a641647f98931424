#include "topic/related.h"

#include <fmt/format.h>

#include <algorithm>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "git/git_backend.h"
#include "topic/roles.h"
#include "util/number.h"
#include "util/paths.h"

namespace korvane {
namespace {

// ---- co-change -------------------------------------------------------------------------------------------------

// The commits of a window, each as the files it changed, indexed by file, so that a count or a neighbour list
// costs the commits of the files asked about. The counts are those of counting every unordered pair of distinct
// files of every commit: one commit of n files would make n(n-1)/2 pairs, which for a commit that adds a whole
// project is millions of pairs and gigabytes, when a question only ever names one or two files.
struct PairCounts {
  // One commit that changed a file: its position in `commits` and how often the file is listed in it.
  struct Posting {
    uint32_t commit = 0;
    int64_t times = 0;
  };
  std::vector<std::string> paths;  // file number -> repository-relative path
  std::unordered_map<std::string, uint32_t> numbers;
  std::vector<std::vector<uint32_t>> commits;  // file numbers in git's order, repeats kept
  std::vector<std::vector<Posting>> postings;  // file number -> its commits, ascending

  void add_commit(const std::vector<std::string>& files) {
    const uint32_t commit = static_cast<uint32_t>(commits.size());
    std::vector<uint32_t>& row = commits.emplace_back();
    for (const std::string& file : files) {
      auto [it, added] = numbers.emplace(file, static_cast<uint32_t>(paths.size()));
      if (added) {
        paths.push_back(file);
        postings.emplace_back();
      }
      row.push_back(it->second);
      std::vector<Posting>& list = postings[it->second];
      if (list.empty() || list.back().commit != commit) list.push_back({commit, 0});
      ++list.back().times;
    }
  }
  const std::vector<Posting>* postings_of(std::string_view file) const {
    auto it = numbers.find(std::string(file));
    return it == numbers.end() ? nullptr : &postings[it->second];
  }
  // Shared commits of two distinct files, each commit weighted by how often it lists each of them.
  int64_t count(std::string_view x, std::string_view y) const {
    const std::vector<Posting>* px = postings_of(x);
    const std::vector<Posting>* py = postings_of(y);
    if (px == nullptr || py == nullptr || x == y) return 0;
    int64_t total = 0;
    for (size_t i = 0, j = 0; i < px->size() && j < py->size();) {
      if ((*px)[i].commit < (*py)[j].commit) {
        ++i;
      } else if ((*py)[j].commit < (*px)[i].commit) {
        ++j;
      } else {
        total += (*px)[i++].times * (*py)[j++].times;
      }
    }
    return total;
  }
  // The files that share a commit with `file`, with their counts, in the order their pairs were first counted:
  // by the first commit they share, then by their first place in it.
  std::vector<std::pair<std::string, int64_t>> neighbours(std::string_view file) const {
    std::vector<std::pair<std::string, int64_t>> out;
    const std::vector<Posting>* list = postings_of(file);
    if (list == nullptr) return out;
    const uint32_t self = numbers.find(std::string(file))->second;
    std::unordered_map<uint32_t, size_t> position;
    for (const Posting& posting : *list) {
      for (uint32_t other : commits[posting.commit]) {
        if (other == self) continue;
        auto [it, added] = position.emplace(other, out.size());
        if (added) out.emplace_back(paths[other], 0);
        out[it->second].second += posting.times;
      }
    }
    return out;
  }
};

PairCounts load_pair_counts(const std::string& project_root, int since_days, ProcessRunner* runner) {
  PairCounts counts;
  GitBackend git(project_root, runner);
  if (!git.show_toplevel()) return counts;
  for (const std::vector<std::string>& commit : git.log_commits_grouped(since_days)) {
    if (commit.size() > 1) counts.add_commit(commit);  // a commit of one file pairs nothing
  }
  return counts;
}

// The process-wide table (project root, window) -> pair counts, least recently used out.
class CoChangeCache {
 public:
  // Hands out shared ownership of an immutable table: callers read it without the lock, and it
  // survives even if another thread evicts the entry meanwhile.
  std::shared_ptr<const PairCounts> get(const std::string& project_root, int since_days, ProcessRunner* runner) {
    // The window is part of the key, so 30 and 90 days of the same project are two entries, each
    // loaded from git separately.
    const std::string key = fmt::format("{}\x1f{}", project_root, since_days);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = index_.find(key);
      if (it != index_.end()) {
        // Moves the entry to the front without copying it. Splicing keeps list iterators valid, so
        // `index_` needs no update.
        order_.splice(order_.begin(), order_, it->second);
        return it->second->second;
      }
    }
    // Loading runs git; do it outside the lock. Two threads asking at once both load; the second store wins.
    auto counts = std::make_shared<const PairCounts>(load_pair_counts(project_root, since_days, runner));
    std::lock_guard<std::mutex> lock(mutex_);
    // The lock was released during loading, so another thread may have stored this key by now. Its
    // node has to go first: with two nodes for one key, evicting the older would drop the index
    // entry of the newer.
    auto it = index_.find(key);
    if (it != index_.end()) {
      order_.erase(it->second);
      index_.erase(it);
    }
    // Making room before inserting keeps the list at MAX_CO_CHANGE_CACHE entries or fewer: at 32
    // the last one leaves, then the new one enters at the front.
    if (order_.size() >= MAX_CO_CHANGE_CACHE) {
      // The index entry goes first because its key is read from the list node that the next line
      // destroys.
      index_.erase(order_.back().first);
      order_.pop_back();
    }
    order_.emplace_front(key, counts);
    index_[key] = order_.begin();
    return counts;
  }
  // Tables already handed out stay usable through their shared pointers. A load that is running
  // during the call still stores its result afterwards.
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    order_.clear();
    index_.clear();
  }

 private:
  using Entry = std::pair<std::string, std::shared_ptr<const PairCounts>>;
  std::mutex mutex_;
  std::list<Entry> order_;  // most recently used first
  // Holds iterators into `order_`, so the two containers must change together under `mutex_`.
  // std::list is needed here because its iterators survive insertions and moves of other nodes.
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

// Built on first use; the language makes the initialisation of a local static thread-safe, so
// concurrent first callers get the same cache.
CoChangeCache& co_change_cache() {
  static CoChangeCache cache;
  return cache;
}

// ---- related tests ---------------------------------------------------------------------------------------------

constexpr std::string_view kBoilerplateTestFiles[] = {"__init__.py", "conftest.py", "__init__.pyi"};
// Compared case-sensitively with the stem as written, so "parserTest" loses its marker and
// "parsertest" keeps it.
constexpr std::string_view kTestSuffixes[] = {".test", ".spec", "_test", "Test"};
constexpr std::string_view kTestDirNames[] = {"__tests__", "tests", "test"};

// Returns a view into `path`, as parent_dir and bare_name do for their arguments; the underlying
// string must outlive the result.
std::string_view base_name(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The parent directory as text, "." for a file at the project root.
std::string_view parent_dir(std::string_view path) {
  // "src/a.py" gives "src", "/a.py" gives "/" and "a.py" gives ".".
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return slash == 0 ? std::string_view("/") : path.substr(0, slash);
}

// A stem without its test marker: test_parser, parser_test, parser.test and parserTest all give parser.
std::string_view bare_name(std::string_view stem) {
  // At most one marker is removed, and suffixes are tried before the prefix: test_parser_test
  // gives test_parser.
  for (std::string_view suffix : kTestSuffixes) {
    // The stem must be longer than the marker, so a file named just "_test" keeps its stem instead
    // of getting an empty one that would equal other empty ones.
    if (stem.size() > suffix.size() && stem.ends_with(suffix)) return stem.substr(0, stem.size() - suffix.size());
  }
  if (stem.size() > 5 && stem.starts_with("test_")) return stem.substr(5);
  return stem;
}

bool share_test_dir(std::string_view test, std::string_view target) {
  std::string_view test_dir = parent_dir(test);
  std::string_view target_dir = parent_dir(target);
  // Targets at the project root are left out; otherwise each test there, or in a top-level tests
  // directory, would match every one of them.
  if (target_dir == ".") return false;
  if (test_dir == target_dir) return true;
  if (test_dir == ".") return false;
  std::string_view name = base_name(test_dir);
  bool is_test_dir = std::find(std::begin(kTestDirNames), std::end(kTestDirNames), name) != std::end(kTestDirNames);
  return is_test_dir && parent_dir(test_dir) == target_dir;
}

// The path without its last extension, or the directory of an index file ("." at the root).
std::string file_to_module_path(std::string_view path) {
  // src/ui/button.tsx gives src/ui/button, and src/ui/index.ts gives src/ui.
  std::string_view stem = file_stem(path);
  std::string_view dir = parent_dir(path);
  if (stem == "index") return std::string(dir);
  return dir == "." ? std::string(stem) : std::string(dir) + "/" + std::string(stem);
}

int confidence_rank(std::string_view confidence) {
  if (confidence == "high") return 3;
  if (confidence == "medium") return 2;
  if (confidence == "low") return 1;
  return 0;
}

// Matches by prefix because some reasons end in a symbol name or a count. The texts must stay in
// step with those first_strategy builds, since an unknown one ranks 0. The ranking is not the
// order of the strategies: an import outranks a shared directory although the directory is tried
// first.
int reason_rank(std::string_view reason) {
  if (reason.starts_with("exact filename match")) return 5;
  if (reason.starts_with("test imports target module")) return 4;
  if (reason.starts_with("test references")) return 3;
  if (reason.starts_with("same test directory")) return 2;
  if (reason.starts_with("git co-changed")) return 1;
  return 0;
}

// Pairs compare by confidence first and by reason only on a tie: an import match (3, 4) beats a
// symbol reference (2, 3).
std::pair<int, int> match_rank(const TestMatch& match) {
  return {confidence_rank(match.confidence), reason_rank(match.reason)};
}

// The project's path below its repository's top directory followed by "/", "" at the top; asked of git once.
class RepoPrefix {
 public:
  // Runs no git yet; the first get() does. The runner is borrowed and must outlive this object.
  RepoPrefix(const std::string& project_root, ProcessRunner* runner) : root_(project_root), runner_(runner) {}

  // nullopt without a repository.
  const std::optional<std::string>& get() {
    if (!asked_) {
      // Set before asking, so a project without a repository is not looked up again for each test
      // and target.
      asked_ = true;
      if (std::optional<std::string> top = GitBackend(root_, runner_).show_toplevel()) {
        const std::string root = resolve_path(root_);
        // The closing slash makes the prefix test respect directory borders: /repo2/app does not
        // count as lying below /repo.
        const std::string top_slash = top->ends_with('/') ? *top : *top + "/";
        // With top /r, the root /r/app gives "app/". The root /r itself does not start with "/r/"
        // and gives "".
        prefix_ = root.starts_with(top_slash) ? root.substr(top_slash.size()) + "/" : "";
      }
    }
    return prefix_;
  }

 private:
  std::string root_;
  ProcessRunner* runner_;
  bool asked_ = false;
  std::optional<std::string> prefix_;
};

// What one target needs for the comparisons, computed once per target.
struct TargetFacts {
  // `path`, `bare` and `symbol_ids` are views, not copies, so the facts must not outlive the
  // target string or the graph.
  std::string_view path;
  std::string_view bare;
  std::string module_path;
  std::unordered_set<std::string_view> symbol_ids;
};

// Returns at the first strategy that holds, even if a later one would rate higher: a test in the
// target's directory that also imports it is reported as "medium", same test directory. The git
// history comes last, so only pairs that fail every graph and path check pay for it.
std::optional<TestMatch> first_strategy(const TargetFacts& target, const std::string& test, const RepoGraph& graph,
                                        const std::string& project_root, ProcessRunner* runner, RepoPrefix& prefix) {
  auto match = [&](const char* confidence, std::string reason) {
    return TestMatch{test, std::string(target.path), confidence, std::move(reason)};
  };
  // src/parser.py and tests/test_parser.py both reduce to "parser".
  if (bare_name(file_stem(test)) == target.bare) return match("high", "exact filename match");
  if (share_test_dir(test, target.path)) return match("medium", "same test directory");
  for (const std::string& module : graph.file_imports.get(test)) {
    // A substring is enough, so the module path src/util also matches an import recorded as
    // src/util/index.
    if (module.find(target.module_path) != std::string::npos) return match("high", "test imports target module");
  }
  for (const std::string& id : graph.file_symbols.get(test)) {
    for (size_t e : graph.outgoing_of(id)) {
      const std::string_view to = graph.target_of(graph.edge(e));
      if (!target.symbol_ids.count(to)) continue;
      const Symbol* symbol = graph.find_symbol(to);
      // An edge may lead to an id without a symbol record, or to a nameless symbol; the reason
      // then shows "?".
      return match("medium", "test references " + (symbol && !symbol->name.empty() ? symbol->name : "?"));
    }
  }
  // Git counts paths from the repository top while the graph's are project-relative, hence the
  // prefix: with "app/", tests/a.py is looked up as app/tests/a.py.
  if (const std::optional<std::string>& repo_prefix = prefix.get()) {
    int64_t count = get_co_change_score(project_root, *repo_prefix + test, *repo_prefix + std::string(target.path),
                                        DEFAULT_CO_CHANGE_DAYS, runner);
    if (count >= MIN_CO_CHANGE_FOR_TEST) return match("medium", fmt::format("git co-changed {} times", count));
  }
  return std::nullopt;
}

}  // namespace

Json to_json(const TestMatch& match) {
  return Json{{"testFile", match.test_file},
              {"targetFile", match.target_file},
              {"confidence", match.confidence},
              {"reason", match.reason}};
}

Json to_json(const UntestedSymbol& row) {
  return Json{{"symbol", row.symbol},
              {"kind", row.kind},
              {"file", row.file},
              {"line", row.line},
              {"incoming_calls", row.incoming_calls},
              {"risk_score", row.risk_score}};
}

int64_t get_co_change_score(const std::string& project_root, std::string_view file_a, std::string_view file_b,
                            int since_days, ProcessRunner* runner) {
  // The temporary shared pointer keeps the table alive until count returns. Asking about a file
  // and itself gives 0, because such pairs are never added.
  return co_change_cache().get(project_root, since_days, runner)->count(file_a, file_b);
}

std::vector<std::pair<std::string, int64_t>> get_co_change_neighbors(const std::string& project_root,
                                                                     std::string_view file_path, int top_n,
                                                                     int since_days, ProcessRunner* runner) {
  std::shared_ptr<const PairCounts> counts = co_change_cache().get(project_root, since_days, runner);
  std::vector<std::pair<std::string, int64_t>> neighbours = counts->neighbours(file_path);
  std::stable_sort(neighbours.begin(), neighbours.end(),
                   [](const auto& x, const auto& y) { return x.second > y.second; });
  neighbours.resize(std::min(neighbours.size(), static_cast<size_t>(std::max(top_n, 0))));
  return neighbours;
}

void clear_co_change_cache() { co_change_cache().clear(); }

std::vector<TestMatch> find_related_tests(const std::vector<std::string>& target_files, const RepoGraph& graph,
                                          const std::string& project_root, ProcessRunner* runner) {
  std::vector<std::string> tests;
  // The candidates are collected once, in the graph's file order, and reused for every target.
  for (const auto& [file, ids] : graph.file_symbols) {
    std::string_view name = base_name(file);
    bool boilerplate = std::find(std::begin(kBoilerplateTestFiles), std::end(kBoilerplateTestFiles), name) !=
                       std::end(kBoilerplateTestFiles);
    if (!boilerplate && is_test_like_file(file)) tests.push_back(file);
  }
  if (tests.empty()) return {};

  RepoPrefix prefix(project_root, runner);
  std::vector<TestMatch> matches;
  std::unordered_map<std::string, size_t> position;  // "test\0target" -> index in `matches`
  for (const std::string& target : target_files) {
    TargetFacts facts{target, bare_name(file_stem(target)), file_to_module_path(target), {}};
    for (const std::string& id : graph.file_symbols.get(target)) facts.symbol_ids.insert(id);
    for (const std::string& test : tests) {
      std::optional<TestMatch> match = first_strategy(facts, test, graph, project_root, runner, prefix);
      if (!match) continue;
      std::string key = test + '\0' + target;
      // A key repeats when a target is listed twice. The entry then keeps its place in the result
      // and is replaced only by a strictly better rank.
      auto [it, added] = position.emplace(std::move(key), matches.size());
      if (added) {
        matches.push_back(std::move(*match));
      } else if (match_rank(*match) > match_rank(matches[it->second])) {
        matches[it->second] = std::move(*match);
      }
    }
  }
  return matches;
}

// Only direct edges from a test symbol count as coverage, and edges of any kind do; a symbol
// reached through an untested helper can still be listed. The call count, in contrast, takes
// "call" edges alone.
std::vector<UntestedSymbol> find_untested_symbols(const RepoGraph& graph, int64_t min_incoming_calls, double min_score,
                                                  int max_results) {
  std::unordered_set<std::string_view> test_symbols;
  for (const auto& [file, ids] : graph.file_symbols) {
    if (!is_test_like_file(file)) continue;
    for (const std::string& id : ids) test_symbols.insert(id);
  }
  // With no test symbols nothing could be covered and the list would fill with ordinary code, so
  // it stays empty.
  if (test_symbols.empty()) return {};
  std::unordered_set<std::string_view> covered;
  for (std::string_view id : test_symbols) {
    for (size_t e : graph.outgoing_of(id)) covered.insert(graph.target_of(graph.edge(e)));
  }

  std::vector<UntestedSymbol> rows;
  for (const auto& [id, symbol] : graph.symbols) {
    if (test_symbols.count(id) || covered.count(id)) continue;
    if (std::find(LOW_SIGNAL_KINDS.begin(), LOW_SIGNAL_KINDS.end(), symbol.kind) != LOW_SIGNAL_KINDS.end()) continue;
    int64_t calls = 0;
    for (size_t e : graph.incoming_of(id)) calls += graph.edge(e).kind == "call" ? 1 : 0;
    if (calls < min_incoming_calls) continue;
    // With weight 0.35, three calls score 3 x 0.35 x 5 = 5.25 and pass a minimum of 5.0, while two
    // score 3.5 and drop out.
    double score = static_cast<double>(calls) * signal_weight_for_symbol(symbol) * 5.0;
    // Compares the unrounded score: 4.96 is dropped although it would be shown as 5.0.
    if (score < min_score) continue;
    rows.push_back({symbol.name, symbol.kind, symbol.file, symbol.line, calls, round_to(score, 1)});
  }
  // Sorts by the rounded score; equal rows keep the order of the graph's symbol map.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.risk_score > b.risk_score; });
  rows.resize(std::min(rows.size(), static_cast<size_t>(std::max(max_results, 0))));
  return rows;
}

}  // namespace korvane
