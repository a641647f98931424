// TreeSitterAdapter: the one place that loads tree-sitter grammars, parses source bytes and runs queries.
//
// Preparation is lazy and per language: constructing an adapter costs nothing; a language's grammar is checked
// on its first has_parser / parse / language() call, and its queries are compiled on its first query() or
// run_queries() call, each at most once per adapter (std::call_once). Prepared state is immutable afterwards, so one
// adapter may be used from several threads at once: parsers and query cursors are kept per thread.
//
// All log lines go to the logger "korvane".
#pragma once

#include <tree_sitter/api.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parse/languages.h"
#include "parse/queries.h"
#include "parse/syntax_tree.h"

namespace korvane {

// Inputs longer than this many bytes are not parsed.
inline constexpr size_t MAX_PARSE_BYTES = 10485760;
// Inputs whose first MAX_NESTING_SCAN_CHARS characters nest deeper than MAX_NESTING_DEPTH are not parsed.
inline constexpr size_t MAX_NESTING_SCAN_CHARS = 100000;
inline constexpr int MAX_NESTING_DEPTH = 1000;
// The parser may take about a hundred steps per check (see ParseBudget in adapter.cc): this many checks, plus this
// many per byte of input, before it gives up on the input.
inline constexpr uint64_t PARSE_BUDGET_BASE_CHECKS = 10000;
inline constexpr uint64_t PARSE_BUDGET_CHECKS_PER_BYTE = 10;

// Query patterns start no deeper than this below the node a query runs over. The query cursor keeps a state for
// every pattern begun at each ancestor of the node it is on, so without a bound its work grows with the product of
// a tree's size and depth (a chain of thousands of calls, `a.f().f()...`, is that deep).
inline constexpr uint32_t MAX_QUERY_START_DEPTH = 1000;

// The highest bracket depth reached in the first `max_chars` characters of `content`, read as UTF-8 with
// undecodable bytes dropped: "(", "{", "[", "<" count +1 and ")", "}", "]", ">" count -1 (the running count may
// go negative). Exposed for tests.
int max_nesting_depth(std::string_view content, size_t max_chars = MAX_NESTING_SCAN_CHARS);

// One capture of a query run. `name` points into the query's storage and lives as long as the query.
struct Capture {
  std::string_view name;
  TSNode node;
  uint32_t index;  // capture id within the query, a cheap stand-in for the name
};

// One match of a query: capture name -> the nodes captured under that name within the match.
using CaptureMap = std::map<std::string_view, std::vector<TSNode>, std::less<>>;

// The first node under `name` in one match, or a null node.
TSNode first_capture(const CaptureMap& captures, std::string_view name);

struct QueryPredicate;  // one #match? / #eq? / #not-match? / #not-eq? test, defined in adapter.cc

// A compiled query plus its text predicates, which the tree-sitter C library leaves to its caller. Regular
// expressions of #match? are compiled once, here. Immutable; safe to share between threads.
class CompiledQuery {
 public:
  // Compiles `text` for `language`. On failure returns null and sets `error` to a one-line reason.
  static std::unique_ptr<CompiledQuery> compile(const TSLanguage* language, std::string_view text, std::string* error);
  ~CompiledQuery();
  CompiledQuery(const CompiledQuery&) = delete;
  CompiledQuery& operator=(const CompiledQuery&) = delete;

  const TSQuery* raw() const { return query_; }
  uint32_t capture_count() const { return static_cast<uint32_t>(capture_names_.size()); }
  std::string_view capture_name(uint32_t index) const { return capture_names_[index]; }
  // The id of capture `name`, or nullopt when the query has no such capture.
  std::optional<uint32_t> capture_index(std::string_view name) const;

  // True when every predicate of the match's pattern holds; node texts are read from `source`.
  bool predicates_hold(const TSQueryMatch& match, std::string_view source) const;

 private:
  CompiledQuery() = default;
  TSQuery* query_ = nullptr;
  std::vector<std::string_view> capture_names_;
  std::vector<QueryPredicate> predicates_;
  std::vector<std::pair<uint32_t, uint32_t>> pattern_predicates_;  // per pattern: [begin, end) in predicates_
};

// The matches of every query of one language over one tree, sorted by kind. A tree walk is most of what running a
// query costs, so the adapter joins a language's queries into one and walks each tree once for all of them; the
// pattern index of a match tells its kind. Nodes borrow the tree: use them while it lives.
class QueryMatches {
 public:
  struct Match {
    uint32_t pattern_index;  // in query(kind)
    uint32_t first_capture;  // into the shared capture list
    uint32_t capture_count;
  };

  // The query whose capture ids the kind's matches use (the joined query), or null when the kind has none.
  const CompiledQuery* query(QueryKind kind) const { return queries_[index(kind)]; }
  // The kind's matches whose predicates hold, with at least one capture, in the library's match order.
  const std::vector<Match>& matches(QueryKind kind) const { return matches_[index(kind)]; }
  const TSQueryCapture* captures(const Match& match) const { return captures_.data() + match.first_capture; }

  // The kind's captures in the order a capture-by-capture run of its own query yields them: by start byte, then
  // pattern, then match order, then position within the match.
  std::vector<Capture> document_order_captures(QueryKind kind) const;
  // The kind's matches as capture maps, in match order.
  std::vector<CaptureMap> capture_maps(QueryKind kind) const;

 private:
  friend class TreeSitterAdapter;
  static size_t index(QueryKind kind) { return static_cast<size_t>(kind); }

  std::array<const CompiledQuery*, QUERY_KINDS.size()> queries_{};
  std::array<std::vector<Match>, QUERY_KINDS.size()> matches_;
  std::vector<TSQueryCapture> captures_;
};

class TreeSitterAdapter {
 public:
  // Test seams. Both default to the real thing when left empty.
  struct Options {
    // The grammar of a language id, or null when that grammar is unavailable.
    std::function<const TSLanguage*(std::string_view lang)> grammar;
    // The query text of (lang, kind); an empty text means no query.
    std::function<std::string_view(std::string_view lang, std::string_view kind)> query_text;
  };

  TreeSitterAdapter();
  explicit TreeSitterAdapter(Options options);
  ~TreeSitterAdapter();
  TreeSitterAdapter(const TreeSitterAdapter&) = delete;
  TreeSitterAdapter& operator=(const TreeSitterAdapter&) = delete;

  // True when files of `lang` can be parsed. False for unknown ids.
  bool has_parser(std::string_view lang) const;

  // The ids of every language with a parser, sorted. Checks every grammar.
  std::vector<std::string> loaded_languages() const;

  // The grammar used for `lang` (the JavaScript grammar for "typescript" when only that one loaded), or null.
  const TSLanguage* language(std::string_view lang) const;

  // Parses `content` (UTF-8 bytes) as `lang`. The tree borrows `content`: keep it alive and unchanged while the
  // tree or its nodes are in use. Returns nullopt when the language has no parser, when the input is refused by
  // the size or nesting guard (with a warning; HTML also by its element nesting, parse/html_nesting.h), or when
  // the parser fails. A tree with syntax errors is returned. Throws TimeoutError when the thread's deadline
  // (util/deadline.h) passes during the parse, nothing else; safe to call from several threads at once.
  std::optional<SyntaxTree> parse(std::string_view content, std::string_view lang) const;

  // As parse, but the tree takes ownership of `content` (moved, not copied).
  std::optional<SyntaxTree> parse_owned(std::string content, std::string_view lang) const;

  // The compiled query of (lang, kind) on its own, or null when the language has no parser, no such query, or its
  // text failed to compile. Extraction uses run_queries; this serves callers that want one kind.
  const CompiledQuery* query(std::string_view lang, std::string_view kind) const;
  const CompiledQuery* query(std::string_view lang, QueryKind kind) const;

  // Every kind's matches over `tree`, parsed as `lang`, from one walk of the language's joined query. The first
  // call for a language compiles it (one compilation for all kinds). When a kind's text does not compile, that
  // kind has no matches and the others are run one by one. Failures as for run_query.
  QueryMatches run_queries(std::string_view lang, const SyntaxTree& tree) const;

  // Every capture of the matches of `query` under `root` whose predicates hold, as (name, node) pairs. Pairs of
  // one capture name come in document order. Empty for a null query. Any failure yields an empty list; the first
  // failure in the adapter's life is logged as a warning, later ones at debug level. Patterns start at most
  // MAX_QUERY_START_DEPTH levels below `root`. Every query runner throws TimeoutError once the thread's deadline
  // has passed.
  std::vector<Capture> run_query(const CompiledQuery* query, TSNode root, std::string_view source) const;
  std::vector<Capture> run_query(const CompiledQuery* query, const SyntaxTree& tree) const;

  // The matches of `query` under `root` whose predicates hold, in the library's match order, one map per
  // match; matches without captures are left out. Failures as for run_query.
  std::vector<CaptureMap> run_query_matches(const CompiledQuery* query, TSNode root, std::string_view source) const;
  std::vector<CaptureMap> run_query_matches(const CompiledQuery* query, const SyntaxTree& tree) const;
  // The same matches without building a map for each: calls visit(match) for every match with captures whose
  // predicates hold (capture names through query->capture_name). Failures as for run_query; returns false after
  // one (the visits made before it stand).
  bool for_each_match(const CompiledQuery* query, const SyntaxTree& tree,
                      const std::function<void(const TSQueryMatch&)>& visit) const;

 private:
  struct Slot {
    std::once_flag grammar_once;
    const TSLanguage* language = nullptr;  // null: no parser
    // Texts and the joined query; when the joined text does not compile, `queries` are compiled here instead.
    std::once_flag queries_once;
    std::array<std::string, QUERY_KINDS.size()> texts;
    std::unique_ptr<CompiledQuery> joined;
    std::vector<QueryKind> joined_pattern_kinds;  // kind of each pattern of `joined`
    // One query per kind, compiled on the first query(lang, kind) when the joined query exists.
    std::once_flag kind_queries_once;
    std::array<std::unique_ptr<CompiledQuery>, QUERY_KINDS.size()> queries;
  };

  Slot* prepared_slot(std::string_view lang) const;
  void load_grammar(size_t index) const;
  void load_typescript_family() const;
  const TSLanguage* provide(std::string_view lang, std::string* error) const;
  Slot* slot_with_queries(std::string_view lang) const;
  void compile_queries(size_t index) const;
  void compile_kind_queries(Slot& slot, std::string_view lang, bool log_failures) const;
  void collect_matches(const CompiledQuery* query, const SyntaxTree& tree, const std::vector<QueryKind>& pattern_kinds,
                       QueryMatches& out) const;
  std::optional<SyntaxTree> parse_impl(std::string_view content, std::string_view lang,
                                       std::unique_ptr<const std::string> owned) const;
  void report_run_error(std::string_view error) const;

  Options options_;
  mutable std::array<Slot, kLanguageIds.size()> slots_;
  mutable std::once_flag typescript_once_;  // "typescript" and "tsx" load together
  mutable std::atomic<bool> run_error_reported_{false};
};

}  // namespace korvane
