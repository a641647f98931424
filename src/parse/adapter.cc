/*
 * Parses source text with tree-sitter and runs compiled queries over the resulting trees,
 * returning captures in a flat list, by match or by query kind. Grammars and queries are prepared
 * on first use, once per language, in slots that threads share through call_once, while parsers
 * and query cursors belong to one thread each. A text has to pass the size, nesting and step
 * limits to become a tree; queries then need both the tree and its source, because predicates
 * compare node text. Failures of a grammar, a query or a file are logged and give null or empty
 * results, whereas a passed deadline is thrown as TimeoutError.
 */
#include "parse/adapter.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <new>
#include <tuple>
#include <utility>

#include "parse/html_nesting.h"
#include "util/deadline.h"
#include "util/log.h"
#include "util/regex.h"

extern "C" {
// Entry points of the grammars linked into the program, declared with C linkage to match the
// symbols the grammar libraries export. Each one also has its entry in the table of
// linked_grammar.
const TSLanguage* tree_sitter_python(void);
const TSLanguage* tree_sitter_javascript(void);
const TSLanguage* tree_sitter_typescript(void);
const TSLanguage* tree_sitter_tsx(void);
const TSLanguage* tree_sitter_go(void);
const TSLanguage* tree_sitter_rust(void);
const TSLanguage* tree_sitter_html(void);
const TSLanguage* tree_sitter_css(void);
const TSLanguage* tree_sitter_json(void);
const TSLanguage* tree_sitter_c(void);
const TSLanguage* tree_sitter_java(void);
const TSLanguage* tree_sitter_kotlin(void);
const TSLanguage* tree_sitter_swift(void);
const TSLanguage* tree_sitter_cpp(void);
const TSLanguage* tree_sitter_c_sharp(void);
const TSLanguage* tree_sitter_php(void);
const TSLanguage* tree_sitter_ruby(void);
}

namespace korvane {

// One text condition of a query pattern, filled by read_predicates and tested by predicate_holds.
// The regex is set for #match? alone, other_capture for #eq? between two captures; otherwise the
// node text is compared with the literal.
struct QueryPredicate {
  enum class Op { kMatch, kEq };
  Op op = Op::kMatch;
  // Set for the "not-" forms; it flips the outcome for each tested node, not for the match as a
  // whole.
  bool negated = false;
  // The capture's number within its query, compared with TSQueryCapture::index, so no names are
  // looked up while matching.
  uint32_t capture = 0;
  std::optional<uint32_t> other_capture;  // #eq? against another capture's text
  std::string literal;                    // #eq? against a string
  std::unique_ptr<Regex> regex;           // #match?
};

namespace {

const Logger& logger() { return get_logger("korvane"); }

// ---------------------------------------------------------------------------------------------------------------
// Grammars

using GrammarFn = const TSLanguage* (*)();

// Returns null for an id without a linked grammar, which provide turns into an error text. The
// array size has to grow with the list: one entry too many does not compile, and one too few
// leaves an empty id paired with a null function.
const TSLanguage* linked_grammar(std::string_view lang) {
  static constexpr std::array<std::pair<std::string_view, GrammarFn>, 17> kGrammars = {{
      {"python", tree_sitter_python},
      {"javascript", tree_sitter_javascript},
      {"typescript", tree_sitter_typescript},
      {"tsx", tree_sitter_tsx},
      {"go", tree_sitter_go},
      {"rust", tree_sitter_rust},
      {"html", tree_sitter_html},
      {"css", tree_sitter_css},
      {"json", tree_sitter_json},
      {"c", tree_sitter_c},
      {"java", tree_sitter_java},
      {"kotlin", tree_sitter_kotlin},
      {"swift", tree_sitter_swift},
      {"cpp", tree_sitter_cpp},
      {"c_sharp", tree_sitter_c_sharp},
      {"php", tree_sitter_php},
      {"ruby", tree_sitter_ruby},
  }};
  for (const auto& [id, fn] : kGrammars) {
    if (id == lang) return fn();
  }
  return nullptr;
}

// Parsers are bound to one thread (tree-sitter parsers are not thread-safe) and reused for every file of that
// thread, one per grammar. Grammars are static data, so their addresses are stable keys.
class ThreadParsers {
 public:
  // Runs when the thread ends, since the one instance is thread_local.
  ~ThreadParsers() {
    for (auto& entry : entries_) ts_parser_delete(entry.second);
  }
  // The parser for `language`, or null when the library refuses the grammar.
  TSParser* get(const TSLanguage* language) {
    for (auto& [lang, parser] : entries_) {
      // Languages that share a grammar share its parser too: "typescript" running on the borrowed
      // JavaScript grammar finds the parser made for "javascript".
      if (lang == language) return parser;
    }
    TSParser* parser = ts_parser_new();
    // A refusal is not remembered, so the next file in that language tries again and gets null
    // again.
    if (!ts_parser_set_language(parser, language)) {
      ts_parser_delete(parser);
      return nullptr;
    }
    entries_.emplace_back(language, parser);
    return parser;
  }

 private:
  std::vector<std::pair<const TSLanguage*, TSParser*>> entries_;
};

// One query cursor per thread; a cursor is not tied to a query and every run starts with exec, which resets it.
class ThreadCursor {
 public:
  ThreadCursor() : cursor_(ts_query_cursor_new()) {}
  ~ThreadCursor() { ts_query_cursor_delete(cursor_); }

  // Starts a run of `query` over `root`. The run stops yielding matches once the thread's deadline has passed;
  // the caller then throws (throw_if_deadline_passed).
  TSQueryCursor* start(const TSQuery* query, TSNode root) {
    // The setting keeps matches from starting deeper than this below the root, which bounds the
    // walk on very deep trees.
    ts_query_cursor_set_max_start_depth(cursor_, MAX_QUERY_START_DEPTH);
    ts_query_cursor_exec_with_options(cursor_, query, root, &kOptions);
    return cursor_;
  }

 private:
  // tree-sitter calls this while it searches for matches; returning true ends the run as if no
  // matches were left, so the caller cannot tell the two apart without checking the deadline.
  static bool give_up(TSQueryCursorState*) { return deadline_passed(); }
  // Static because matches are searched for lazily, after start has returned, so the options have
  // to outlive that call.
  static constexpr TSQueryCursorOptions kOptions{nullptr, &ThreadCursor::give_up};

  TSQueryCursor* cursor_;
};

// One set per thread needs no locking, but it also means that a thread can have only one query run
// open: starting a second resets the cursor under the first.
thread_local ThreadParsers t_parsers;
thread_local ThreadCursor t_cursor;

// ---------------------------------------------------------------------------------------------------------------
// Nesting guard

// Length of the well-formed UTF-8 sequence that starts at text[i], or 0 when none does (a decoder that drops
// undecodable bytes drops this byte; continuation bytes that follow are dropped in turn, and an ASCII byte is
// never part of a bad sequence, so counting this way equals decoding first).
size_t utf8_sequence_length(std::string_view text, size_t i) {
  // A position past the end reads as 0, which is no continuation byte, so a sequence cut off by
  // the end of the text fails the range tests without a length check of its own.
  auto byte = [&](size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
  auto in = [](unsigned b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
  unsigned b0 = byte(0);
  if (b0 < 0x80) return 1;
  // Lead bytes 0xC0 and 0xC1 could only start overlong forms and are left out. C3 A9 gives 2,
  // while C3 28 gives 0.
  if (in(b0, 0xC2, 0xDF)) return in(byte(1), 0x80, 0xBF) ? 2 : 0;
  if (in(b0, 0xE0, 0xEF)) {
    unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
    unsigned hi = b0 == 0xED ? 0x9F : 0xBF;  // no surrogates
    return in(byte(1), lo, hi) && in(byte(2), 0x80, 0xBF) ? 3 : 0;
  }
  if (in(b0, 0xF0, 0xF4)) {
    // The raised lower bound refuses overlong forms, as for three bytes.
    unsigned lo = b0 == 0xF0 ? 0x90 : 0x80;
    unsigned hi = b0 == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    return in(byte(1), lo, hi) && in(byte(2), 0x80, 0xBF) && in(byte(3), 0x80, 0xBF) ? 4 : 0;
  }
  // Reached by stray continuation bytes and by lead bytes that UTF-8 does not use.
  return 0;
}

// ---------------------------------------------------------------------------------------------------------------
// Query compilation

std::string describe_query_error(std::string_view text, uint32_t offset, TSQueryError type) {
  // Keeps the loop and the substr below within the text whatever offset was reported.
  offset = std::min<uint32_t>(offset, static_cast<uint32_t>(text.size()));
  // Row and column count from 0, and the column counts bytes. In "(a)\n(bogus)" an error at offset
  // 5 gives row 1, line_start 4, column 1 and the word "bogus".
  size_t row = 0;
  size_t line_start = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++row;
      line_start = i + 1;
    }
  }
  size_t column = offset - line_start;
  size_t end = offset;
  while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_' ||
                               text[end] == '-' || text[end] == '.' || text[end] == '?' || text[end] == '!')) {
    ++end;
  }
  std::string_view word = text.substr(offset, end - offset);
  switch (type) {
    case TSQueryErrorNodeType:
      return fmt::format("Invalid node type {} at row {}, column {}", word, row, column);
    case TSQueryErrorField:
      return fmt::format("Invalid field name {} at row {}, column {}", word, row, column);
    case TSQueryErrorCapture:
      return fmt::format("Invalid capture name {} at row {}, column {}", word, row, column);
    case TSQueryErrorStructure:
      return fmt::format("Impossible pattern at row {}, column {}", row, column);
    case TSQueryErrorLanguage:
      return "Invalid language";
    default:
      return fmt::format("Invalid syntax at row {}, column {}", row, column);
  }
}

// Reads the predicates of one pattern. Returns an error text, or "" on success.
std::string read_predicates(const TSQuery* query, uint32_t pattern, std::vector<QueryPredicate>* out) {
  uint32_t step_count = 0;
  // All predicates of a pattern come as one flat list of steps, each predicate closed by a Done
  // step. (#eq? @a "x") arrives as the string "eq?", the capture a, the string "x", then Done, so
  // argc is 3.
  const TSQueryPredicateStep* steps = ts_query_predicates_for_pattern(query, pattern, &step_count);
  uint32_t i = 0;
  while (i < step_count) {
    uint32_t end = i;
    while (end < step_count && steps[end].type != TSQueryPredicateStepTypeDone) ++end;
    const TSQueryPredicateStep* args = steps + i;
    uint32_t argc = end - i;
    // Steps over the Done marker, so the next round starts at the following predicate.
    i = end + 1;
    if (argc == 0 || args[0].type != TSQueryPredicateStepTypeString) return "Invalid predicate";
    uint32_t len = 0;
    std::string_view name(ts_query_string_value_for_id(query, args[0].value_id, &len));
    QueryPredicate predicate;
    // A prefix test: "not-eq?" is negated and leaves "eq?" as the operation.
    predicate.negated = name.rfind("not-", 0) == 0;
    std::string_view op = predicate.negated ? name.substr(4) : name;
    // An unknown predicate fails the whole query instead of being ignored, because ignoring it
    // would let through matches the pattern meant to filter. Directives such as #set! are refused
    // in the same way.
    if (op != "match?" && op != "eq?") return fmt::format("Unsupported predicate #{}", name);
    predicate.op = op == "match?" ? QueryPredicate::Op::kMatch : QueryPredicate::Op::kEq;
    if (argc != 3 || args[1].type != TSQueryPredicateStepTypeCapture) {
      return fmt::format("Invalid arguments to #{}", name);
    }
    predicate.capture = args[1].value_id;
    if (args[2].type == TSQueryPredicateStepTypeCapture) {
      // #match? needs its pattern as a string, since the regex is compiled here once and not per
      // match.
      if (predicate.op == QueryPredicate::Op::kMatch) return fmt::format("Invalid arguments to #{}", name);
      predicate.other_capture = args[2].value_id;
    } else {
      const char* value = ts_query_string_value_for_id(query, args[2].value_id, &len);
      predicate.literal.assign(value, len);
      if (predicate.op == QueryPredicate::Op::kMatch) {
        try {
          // A bad regex is reported as a text like the other problems, so compile has a single way
          // to fail.
          predicate.regex = std::make_unique<Regex>(predicate.literal);
        } catch (const RegexError& e) {
          return e.what();
        }
      }
    }
    out->push_back(std::move(predicate));
  }
  return {};
}

bool predicate_holds(const QueryPredicate& predicate, const TSQueryMatch& match, std::string_view source) {
  // Stays empty when the other capture took no part in the match, so the tested text is then
  // compared with "". When the other capture holds several nodes, the first one counts.
  std::string_view other;
  if (predicate.other_capture) {
    for (uint16_t i = 0; i < match.capture_count; ++i) {
      if (match.captures[i].index == *predicate.other_capture) {
        other = node_text(match.captures[i].node, source);
        break;
      }
    }
  }
  // Every node captured under the tested name must pass; a capture absent from the match tests nothing.
  for (uint16_t i = 0; i < match.capture_count; ++i) {
    if (match.captures[i].index != predicate.capture) continue;
    std::string_view text = node_text(match.captures[i].node, source);
    bool ok = predicate.regex           ? predicate.regex->search(text).has_value()
              : predicate.other_capture ? text == other
                                        : text == predicate.literal;
    // For #not-eq? @a "self", one node captured as a that reads "self" is enough to reject the
    // match, even if its other nodes differ.
    if (ok == predicate.negated) return false;
  }
  return true;
}

}  // namespace

// -----------------------------------------------------------------------------------------------------------------

int max_nesting_depth(std::string_view content, size_t max_chars) {
  // One counter serves all four bracket kinds without pairing them, and brackets inside texts and
  // comments count too: "a(b[c])" gives 2. The scan stops after max_chars characters, counted as
  // decoded characters and not as bytes.
  int depth = 0;
  int deepest = 0;
  size_t chars = 0;
  for (size_t i = 0; i < content.size() && chars < max_chars;) {
    char c = content[i];
    if (static_cast<unsigned char>(c) < 0x80) {
      if (c == '(' || c == '{' || c == '[' || c == '<') {
        deepest = std::max(deepest, ++depth);
      } else if (c == ')' || c == '}' || c == ']' || c == '>') {
        --depth;
      }
      ++i;
      ++chars;
      continue;
    }
    size_t length = utf8_sequence_length(content, i);
    if (length == 0) {
      ++i;  // undecodable: dropped, not counted
      continue;
    }
    i += length;
    ++chars;
  }
  return deepest;
}

// A zeroed node is tree-sitter's null node, so callers can test for an absent capture with
// ts_node_is_null.
TSNode first_capture(const CaptureMap& captures, std::string_view name) {
  auto it = captures.find(name);
  if (it == captures.end() || it->second.empty()) return TSNode{};
  return it->second.front();
}

// -----------------------------------------------------------------------------------------------------------------
// CompiledQuery

std::unique_ptr<CompiledQuery> CompiledQuery::compile(const TSLanguage* language, std::string_view text,
                                                      std::string* error) {
  uint32_t error_offset = 0;
  TSQueryError error_type = TSQueryErrorNone;
  TSQuery* raw = ts_query_new(language, text.data(), static_cast<uint32_t>(text.size()), &error_offset, &error_type);
  if (!raw) {
    if (error) *error = describe_query_error(text, error_offset, error_type);
    return nullptr;
  }
  std::unique_ptr<CompiledQuery> query(new CompiledQuery());
  // From here on the CompiledQuery owns the raw query, so the early return for a bad predicate
  // frees it as well.
  query->query_ = raw;
  uint32_t captures = ts_query_capture_count(raw);
  query->capture_names_.reserve(captures);
  // Filled in the order of capture numbers, so a capture's number is its index in this list.
  for (uint32_t i = 0; i < captures; ++i) {
    uint32_t length = 0;
    const char* name = ts_query_capture_name_for_id(raw, i, &length);
    query->capture_names_.emplace_back(name, length);
  }
  uint32_t patterns = ts_query_pattern_count(raw);
  query->pattern_predicates_.reserve(patterns);
  for (uint32_t p = 0; p < patterns; ++p) {
    // The predicates of all patterns share one flat list, and each pattern keeps its half-open
    // range there. Patterns with 2, 0 and 1 predicates get (0,2), (2,2) and (2,3).
    auto begin = static_cast<uint32_t>(query->predicates_.size());
    std::string problem = read_predicates(raw, p, &query->predicates_);
    if (!problem.empty()) {
      if (error) *error = problem;
      return nullptr;
    }
    query->pattern_predicates_.emplace_back(begin, static_cast<uint32_t>(query->predicates_.size()));
  }
  return query;
}

CompiledQuery::~CompiledQuery() {
  if (query_) ts_query_delete(query_);
}

// A number found here is valid for this query alone; another query numbers its captures on its
// own.
std::optional<uint32_t> CompiledQuery::capture_index(std::string_view name) const {
  for (uint32_t i = 0; i < capture_names_.size(); ++i) {
    if (capture_names_[i] == name) return i;
  }
  return std::nullopt;
}

bool CompiledQuery::predicates_hold(const TSQueryMatch& match, std::string_view source) const {
  if (match.pattern_index >= pattern_predicates_.size()) return true;
  // An empty range lets the match through, which is the case for patterns without predicates.
  auto [begin, end] = pattern_predicates_[match.pattern_index];
  for (uint32_t i = begin; i < end; ++i) {
    if (!predicate_holds(predicates_[i], match, source)) return false;
  }
  return true;
}

// -----------------------------------------------------------------------------------------------------------------
// TreeSitterAdapter: preparation

TreeSitterAdapter::TreeSitterAdapter() = default;
TreeSitterAdapter::TreeSitterAdapter(Options options) : options_(std::move(options)) {}
TreeSitterAdapter::~TreeSitterAdapter() = default;

const TSLanguage* TreeSitterAdapter::provide(std::string_view lang, std::string* error) const {
  // A grammar source given in the options replaces the linked grammars entirely: when it returns
  // null, the linked ones are not tried.
  const TSLanguage* language = options_.grammar ? options_.grammar(lang) : linked_grammar(lang);
  if (!language) {
    *error = "grammar not available";
    return nullptr;
  }
  uint32_t version = ts_language_abi_version(language);
  // A grammar generated for another ABI would be refused by the parser later; checking here gives
  // a message that names the version and the accepted range.
  if (version < TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION || version > TREE_SITTER_LANGUAGE_VERSION) {
    *error = fmt::format("Incompatible Language version {}. Must be between {} and {}", version,
                         TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION, TREE_SITTER_LANGUAGE_VERSION);
    return nullptr;
  }
  return language;
}

// Runs once per language, under the slot's once flag. On failure the slot's language stays null,
// and as the load is not repeated, the language remains unavailable for the life of this adapter.
void TreeSitterAdapter::load_grammar(size_t index) const {
  std::string_view lang = kLanguageIds[index];
  std::string error;
  if (const TSLanguage* language = provide(lang, &error)) {
    slots_[index].language = language;
    logger().debug(fmt::format("Parser loaded: {}", lang));
  } else {
    logger().debug(fmt::format("Parser unavailable [{}]: {}", lang, error));
  }
}

// The TypeScript package provides two languages. Both or only the plain one may load; without either,
// "typescript" borrows the JavaScript grammar, and "tsx" stays unparsed.
void TreeSitterAdapter::load_typescript_family() const {
  Slot& ts_slot = slots_[*language_index("typescript")];
  Slot& tsx_slot = slots_[*language_index("tsx")];
  std::string error;
  const TSLanguage* typescript = provide("typescript", &error);
  std::string tsx_error;
  // Tried only when the plain grammar loaded, so without "typescript" there is no "tsx" either,
  // even if its grammar exists.
  const TSLanguage* tsx = typescript ? provide("tsx", &tsx_error) : nullptr;
  if (typescript) {
    ts_slot.language = typescript;
    logger().debug("Parser loaded: typescript (dedicated)");
    if (tsx) {
      tsx_slot.language = tsx;
      logger().debug("Parser loaded: tsx (dedicated)");
    } else {
      logger().debug(fmt::format("Parser unavailable [tsx]: {}", tsx_error));
    }
    return;
  }
  // This goes through the JavaScript slot's own once flag, not typescript_once_, which is being
  // held here; sharing one flag would deadlock.
  if (const TSLanguage* javascript = language("javascript")) {
    ts_slot.language = javascript;
    logger().warning(
        "TypeScript parser unavailable, falling back to JavaScript parser. TS-specific syntax (types, interfaces, "
        "enums) will not be extracted.");
    return;
  }
  logger().debug(fmt::format("Parser unavailable [typescript]: {}", error));
}

void TreeSitterAdapter::compile_queries(size_t index) const {
  Slot& slot = slots_[index];
  if (!slot.language) return;
  std::string_view lang = kLanguageIds[index];
  // The kinds' texts one after another, each pattern's kind found from where its text starts.
  std::string joined_text;
  std::vector<std::pair<uint32_t, QueryKind>> kind_starts;  // offset in joined_text, kind
  for (size_t k = 0; k < QUERY_KINDS.size(); ++k) {
    // The texts are kept in the slot because compile_kind_queries reads them again, possibly much
    // later, when a single kind's query is first asked for.
    slot.texts[k] =
        std::string(options_.query_text ? options_.query_text(lang, QUERY_KINDS[k]) : query_text(lang, QUERY_KINDS[k]));
    // A kind without text gets no start entry and no query, and so has no matches.
    if (slot.texts[k].empty()) continue;
    // Recorded before the text is appended, so the first entry is 0 and the offsets ascend; the
    // search below depends on both.
    kind_starts.emplace_back(static_cast<uint32_t>(joined_text.size()), static_cast<QueryKind>(k));
    joined_text += slot.texts[k];
    // Ends a closing comment line in one text before the next text begins, which would otherwise
    // become part of that comment.
    joined_text += '\n';
  }
  if (kind_starts.empty()) return;
  // No error text is asked for, since an offset in the joined text would not name the kind at
  // fault.
  slot.joined = CompiledQuery::compile(slot.language, joined_text, nullptr);
  if (!slot.joined) {
    // A text that does not compile spoils the joined one: compile each kind alone to name it, and run the others
    // one by one.
    compile_kind_queries(slot, lang, true);
    return;
  }
  uint32_t patterns = ts_query_pattern_count(slot.joined->raw());
  slot.joined_pattern_kinds.reserve(patterns);
  for (uint32_t p = 0; p < patterns; ++p) {
    uint32_t start = ts_query_start_byte_for_pattern(slot.joined->raw(), p);
    // Finds the first kind that starts after the pattern; the one before it owns the pattern. With
    // starts 0, 120 and 300, a pattern at byte 150 stops at 300 and so belongs to the kind at 120.
    // There is always one before, because the first start is 0.
    auto after = std::upper_bound(kind_starts.begin(), kind_starts.end(), start,
                                  [](uint32_t offset, const auto& entry) { return offset < entry.first; });
    slot.joined_pattern_kinds.push_back(std::prev(after)->second);
  }
}

// Compiles each kind separately, so a broken one leaves a null query while the rest still work. It
// runs either during compile_queries, when the joined text failed, or from query, when it
// compiled; these cases exclude each other, so the entries are filled once.
void TreeSitterAdapter::compile_kind_queries(Slot& slot, std::string_view lang, bool log_failures) const {
  for (size_t k = 0; k < QUERY_KINDS.size(); ++k) {
    if (slot.texts[k].empty()) continue;
    std::string error;
    slot.queries[k] = CompiledQuery::compile(slot.language, slot.texts[k], &error);
    if (!slot.queries[k] && log_failures) {
      logger().warning(fmt::format("Query compile failed [{}/{}]: {}", lang, QUERY_KINDS[k], error));
    }
  }
}

// Loads the grammar on first use and returns the slot even when loading failed, so callers have to
// check its language. Null means the language id is unknown. call_once makes other threads wait
// until the slot is filled, after which its language is read without a lock.
TreeSitterAdapter::Slot* TreeSitterAdapter::prepared_slot(std::string_view lang) const {
  std::optional<size_t> index = language_index(lang);
  if (!index) return nullptr;
  if (lang == "typescript" || lang == "tsx") {
    // One flag covers both ids, because load_typescript_family fills both slots in a single pass.
    std::call_once(typescript_once_, [this] { load_typescript_family(); });
  } else {
    std::call_once(slots_[*index].grammar_once, [this, i = *index] { load_grammar(i); });
  }
  return &slots_[*index];
}

const TSLanguage* TreeSitterAdapter::language(std::string_view lang) const {
  Slot* slot = prepared_slot(lang);
  return slot ? slot->language : nullptr;
}

bool TreeSitterAdapter::has_parser(std::string_view lang) const { return language(lang) != nullptr; }

std::vector<std::string> TreeSitterAdapter::loaded_languages() const {
  std::vector<std::string> loaded;
  for (std::string_view lang : kLanguageIds) {
    // Asking has_parser loads each grammar not yet loaded, so the first call pays for all of them.
    if (has_parser(lang)) loaded.emplace_back(lang);
  }
  std::sort(loaded.begin(), loaded.end());
  return loaded;
}

// Adds the queries to a prepared slot. They have a once flag of their own, so a caller that only
// parses never pays for compiling them.
TreeSitterAdapter::Slot* TreeSitterAdapter::slot_with_queries(std::string_view lang) const {
  Slot* slot = prepared_slot(lang);
  if (!slot || !slot->language) return nullptr;
  // Since prepared_slot returns a pointer into slots_, its distance from the start is the index
  // compile_queries needs.
  size_t index = static_cast<size_t>(slot - slots_.data());
  std::call_once(slot->queries_once, [this, index] { compile_queries(index); });
  return slot;
}

const CompiledQuery* TreeSitterAdapter::query(std::string_view lang, QueryKind kind) const {
  Slot* slot = slot_with_queries(lang);
  if (!slot) return nullptr;
  // Once the joined text compiled, every part compiles too; nothing to warn about.
  if (slot->joined)
    std::call_once(slot->kind_queries_once, [this, slot, lang] { compile_kind_queries(*slot, lang, false); });
  // Filled just above or, when the joined text failed, already by compile_queries. It is null for
  // a kind with no text or with one that does not compile, and the run functions take a null query
  // as having no matches.
  return slot->queries[static_cast<size_t>(kind)].get();
}

const CompiledQuery* TreeSitterAdapter::query(std::string_view lang, std::string_view kind) const {
  std::optional<QueryKind> k = query_kind_from_name(kind);
  return k ? query(lang, *k) : nullptr;
}

// -----------------------------------------------------------------------------------------------------------------
// Parsing

std::optional<SyntaxTree> TreeSitterAdapter::parse(std::string_view content, std::string_view lang) const {
  return parse_impl(content, lang, nullptr);
}

std::optional<SyntaxTree> TreeSitterAdapter::parse_owned(std::string content, std::string_view lang) const {
  // The text is put on the heap before the view is taken: moving the pointer leaves the characters
  // in place, whereas moving a short std::string would move them along with its inline buffer.
  auto owned = std::make_unique<const std::string>(std::move(content));
  std::string_view view = *owned;
  return parse_impl(view, lang, std::move(owned));
}

// A deterministic bound on the parser's work for one input. Some inputs of a few hundred bytes send a grammar's
// error recovery into minutes of work and gigabytes of memory; tree-sitter asks the progress callback about every
// hundred steps, so counting its calls bounds the steps without a clock, and the same file is always given up on.
// Ordinary source takes a few steps per byte; the allowance is hundreds of times that.
class ParseBudget {
 public:
  explicit ParseBudget(std::string_view content)
      : content_(content), checks_left_(PARSE_BUDGET_BASE_CHECKS + PARSE_BUDGET_CHECKS_PER_BYTE * content.size()) {}

  // The input points at this object, so the budget has to stay in place until the parse has
  // returned.
  TSInput input() { return TSInput{this, &ParseBudget::read, TSInputEncodingUTF8, nullptr}; }
  bool exhausted() const { return checks_left_ == 0; }

  // The progress callback: true asks the parser to stop, also once the thread's deadline has passed.
  static bool spent(TSParseState* state) {
    auto* self = static_cast<ParseBudget*>(state->payload);
    // Further calls after the budget ran out keep asking to stop, and returning here keeps the
    // unsigned counter from wrapping around to a huge allowance.
    if (self->checks_left_ == 0) return true;
    // When the deadline stops the parse with checks left, exhausted() stays false, which lets
    // parse_impl tell the two reasons apart.
    return --self->checks_left_ == 0 || deadline_passed();
  }

 private:
  // Hands over everything from the requested byte to the end as one chunk, without copying. Zero
  // bytes read tells tree-sitter that the input has ended.
  static const char* read(void* payload, uint32_t byte, TSPoint, uint32_t* bytes_read) {
    std::string_view content = static_cast<ParseBudget*>(payload)->content_;
    if (byte >= content.size()) {
      *bytes_read = 0;
      return "";
    }
    *bytes_read = static_cast<uint32_t>(content.size() - byte);
    return content.data() + byte;
  }

  std::string_view content_;
  uint64_t checks_left_;
};

// tree-sitter parses iteratively, so unlike a recursive parser it cannot run out of stack on deep input; the
// nesting guard still keeps pathological files away from it.
std::optional<SyntaxTree> TreeSitterAdapter::parse_impl(std::string_view content, std::string_view lang,
                                                        std::unique_ptr<const std::string> owned) const {
  const TSLanguage* grammar = language(lang);
  if (!grammar) return std::nullopt;
  // Checked before the nesting scans, which read through the content.
  if (content.size() > MAX_PARSE_BYTES) {
    logger().warning(
        fmt::format("File too large for parsing ({} bytes > {}), skipping", content.size(), MAX_PARSE_BYTES));
    return std::nullopt;
  }
  int depth = max_nesting_depth(content);
  // Brackets do not show how deep elements are nested: in "<div><div>" each tag closes its own
  // bracket, so the count never passes 1. Elements are therefore counted separately and the larger
  // depth decides.
  if (lang == "html") depth = std::max(depth, max_element_depth(content));
  if (depth > MAX_NESTING_DEPTH) {
    logger().warning(fmt::format("Extreme nesting detected ({} levels), skipping file to prevent parser crash", depth));
    return std::nullopt;
  }
  // Stands before the try block, so a deadline that has already passed goes straight to the
  // caller.
  check_deadline();
  bool timed_out = false;
  try {
    TSParser* parser = t_parsers.get(grammar);
    if (!parser) {
      logger().debug(fmt::format("Parse error [{}]: grammar version not supported", lang));
      return std::nullopt;
    }
    ParseBudget budget{content};
    TSParseOptions options{&budget, &ParseBudget::spent};
    // The null argument means there is no earlier tree to build on: each parse starts from
    // scratch.
    TSTree* tree = ts_parser_parse_with_options(parser, nullptr, budget.input(), options);
    if (!tree) {
      // A parser stopped by its callback would resume the unfinished parse on its next call. This
      // one is reused for the thread's later files, so the leftover state has to go first.
      ts_parser_reset(parser);
      // Asked before the budget, so a parse that ran into both limits counts as timed out and
      // throws instead of merely skipping the file.
      timed_out = deadline_passed();
      if (timed_out) {
        // thrown below, outside the handlers of parser failures
      } else if (budget.exhausted()) {
        logger().warning(
            fmt::format("Parsing took too many steps ({} bytes of {}), skipping file", content.size(), lang));
      } else {
        logger().debug(fmt::format("Parse error [{}]: parser returned no tree", lang));
      }
      if (!timed_out) return std::nullopt;
    } else {
      if (owned) return SyntaxTree(tree, std::move(owned));
      return SyntaxTree(tree, content);
    }
  } catch (const std::bad_alloc&) {
    logger().warning(fmt::format("Parser out of memory for {}, skipping file", lang));
  } catch (const std::exception& e) {
    logger().debug(fmt::format("Parse error [{}]: {}", lang, e.what()));
  }
  if (timed_out) throw TimeoutError();
  return std::nullopt;
}

// -----------------------------------------------------------------------------------------------------------------
// Running queries

void TreeSitterAdapter::report_run_error(std::string_view error) const {
  // exchange reads and sets the flag in one atomic step, so among threads failing at once exactly
  // one logs the warning and the rest go to debug level.
  if (!run_error_reported_.exchange(true)) {
    logger().warning(fmt::format("Query run error (first occurrence): {}", error));
  } else {
    logger().debug(fmt::format("Query run error: {}", error));
  }
}

// Returns the captures of all accepted matches as one list in the order the cursor yields them,
// which is by position in the source and not grouped by match.
std::vector<Capture> TreeSitterAdapter::run_query(const CompiledQuery* query, TSNode root,
                                                  std::string_view source) const {
  if (!query) return {};
  if (ts_node_is_null(root)) {
    report_run_error("null root node");
    return {};
  }
  try {
    std::vector<Capture> out;
    TSQueryCursor* cursor = t_cursor.start(query->raw(), root);
    TSQueryMatch match;
    uint32_t capture_index = 0;
    while (ts_query_cursor_next_capture(cursor, &match, &capture_index)) {
      // A finished match comes back once per capture; dropping it on the first failed check drops them all.
      if (!query->predicates_hold(match, source)) {
        ts_query_cursor_remove_match(cursor, match.id);
        continue;
      }
      // The returned match holds all its captures; capture_index says which of them is due now.
      const TSQueryCapture& capture = match.captures[capture_index];
      out.push_back(Capture{query->capture_name(capture.index), capture.node, capture.index});
    }
    // A run cut short by the deadline looks like a finished one, so the check has to come before
    // the list is returned, or a partial result would pass for a full one.
    check_deadline();
    return out;
  } catch (const TimeoutError&) {
    // Keeps the handler below from reducing a passed deadline to a logged run error.
    throw;
  } catch (const std::exception& e) {
    report_run_error(e.what());
    return {};
  }
}

std::vector<Capture> TreeSitterAdapter::run_query(const CompiledQuery* query, const SyntaxTree& tree) const {
  return run_query(query, tree.root(), tree.source());
}

// Returns one map per accepted match, from capture name to its nodes, in the order the cursor
// yields the matches. Matches without captures are dropped, as their maps would be empty.
std::vector<CaptureMap> TreeSitterAdapter::run_query_matches(const CompiledQuery* query, TSNode root,
                                                             std::string_view source) const {
  if (!query) return {};
  if (ts_node_is_null(root)) {
    report_run_error("null root node");
    return {};
  }
  try {
    std::vector<CaptureMap> out;
    TSQueryCursor* cursor = t_cursor.start(query->raw(), root);
    TSQueryMatch match;
    while (ts_query_cursor_next_match(cursor, &match)) {
      if (match.capture_count == 0 || !query->predicates_hold(match, source)) continue;
      CaptureMap captures;
      for (uint16_t i = 0; i < match.capture_count; ++i) {
        // A quantified capture can bind several nodes in one match; they gather under its name in
        // capture order.
        captures[query->capture_name(match.captures[i].index)].push_back(match.captures[i].node);
      }
      out.push_back(std::move(captures));
    }
    check_deadline();
    return out;
  } catch (const TimeoutError&) {
    throw;
  } catch (const std::exception& e) {
    report_run_error(e.what());
    return {};
  }
}

std::vector<CaptureMap> TreeSitterAdapter::run_query_matches(const CompiledQuery* query, const SyntaxTree& tree) const {
  return run_query_matches(query, tree.root(), tree.source());
}

bool TreeSitterAdapter::for_each_match(const CompiledQuery* query, const SyntaxTree& tree,
                                       const std::function<void(const TSQueryMatch&)>& visit) const {
  // No query counts as a completed run without matches; false is kept for runs that failed.
  if (!query) return true;
  if (ts_node_is_null(tree.root())) {
    report_run_error("null root node");
    return false;
  }
  try {
    TSQueryCursor* cursor = t_cursor.start(query->raw(), tree.root());
    TSQueryMatch match;
    while (ts_query_cursor_next_match(cursor, &match)) {
      if (match.capture_count == 0 || !query->predicates_hold(match, tree.source())) continue;
      // The match's captures belong to the cursor and last only until it advances, so a visitor
      // has to copy what it keeps. It must not run another query on this thread, as that would
      // reset the cursor in use here. An exception it throws, other than TimeoutError, is logged
      // as a run error and ends the run.
      visit(match);
    }
    check_deadline();
    return true;
  } catch (const TimeoutError&) {
    throw;
  } catch (const std::exception& e) {
    report_run_error(e.what());
    return false;
  }
}

QueryMatches TreeSitterAdapter::run_queries(std::string_view lang, const SyntaxTree& tree) const {
  QueryMatches out;
  Slot* slot = slot_with_queries(lang);
  if (!slot) return out;
  // With the joined query a single walk of the tree serves all kinds; the fallback below walks it
  // once for each kind that compiled.
  if (slot->joined) {
    collect_matches(slot->joined.get(), tree, slot->joined_pattern_kinds, out);
    return out;
  }
  for (size_t k = 0; k < QUERY_KINDS.size(); ++k) {
    const CompiledQuery* query = slot->queries[k].get();
    if (!query) continue;
    // Every pattern of a single kind's query maps to that kind, which gives collect_matches the
    // same table it gets for the joined query.
    std::vector<QueryKind> kinds(ts_query_pattern_count(query->raw()), static_cast<QueryKind>(k));
    collect_matches(query, tree, kinds, out);
  }
  return out;
}

void TreeSitterAdapter::collect_matches(const CompiledQuery* query, const SyntaxTree& tree,
                                        const std::vector<QueryKind>& pattern_kinds, QueryMatches& out) const {
  // Set before the run, so a kind that has matches also has the query that resolves its capture
  // names.
  for (QueryKind kind : pattern_kinds) out.queries_[QueryMatches::index(kind)] = query;
  bool completed = for_each_match(query, tree, [&](const TSQueryMatch& match) {
    QueryKind kind = pattern_kinds[match.pattern_index];
    // Stores where the match's captures begin in the shared list, as an index because the list may
    // reallocate while growing. After a first match with 2 captures, the second one starts at 2.
    out.matches_[QueryMatches::index(kind)].push_back(
        {match.pattern_index, static_cast<uint32_t>(out.captures_.size()), match.capture_count});
    out.captures_.insert(out.captures_.end(), match.captures, match.captures + match.capture_count);
  });
  // A failed run leaves every kind of this query without matches, as a failed run of each alone would.
  if (!completed) {
    // Their captures stay in the shared list, but with no match pointing at them they are not
    // reached.
    for (QueryKind kind : pattern_kinds) out.matches_[QueryMatches::index(kind)].clear();
  }
}

// Flattens the stored matches of one kind into a list sorted by where each capture starts, without
// walking the tree again. A kind without matches gives an empty list, and its query pointer is
// then not used.
std::vector<Capture> QueryMatches::document_order_captures(QueryKind kind) const {
  const CompiledQuery* query = queries_[index(kind)];
  struct Ordered {
    uint32_t start_byte;
    uint32_t pattern_index;
    Capture capture;
  };
  std::vector<Ordered> ordered;
  for (const Match& match : matches_[index(kind)]) {
    for (uint32_t i = 0; i < match.capture_count; ++i) {
      const TSQueryCapture& capture = captures(match)[i];
      ordered.push_back({ts_node_start_byte(capture.node), match.pattern_index,
                         Capture{query->capture_name(capture.index), capture.node, capture.index}});
    }
  }
  // Stable: matches are walked in match order and captures in their order within a match.
  std::stable_sort(ordered.begin(), ordered.end(), [](const Ordered& a, const Ordered& b) {
    // Captures starting at the same byte go by pattern number: (10,1), (4,2), (10,0) become (4,2),
    // (10,0), (10,1). In a joined query the numbers are shifted by the kinds before, which leaves
    // the order within one kind unchanged.
    return std::tie(a.start_byte, a.pattern_index) < std::tie(b.start_byte, b.pattern_index);
  });
  std::vector<Capture> out;
  out.reserve(ordered.size());
  for (const Ordered& entry : ordered) out.push_back(entry.capture);
  return out;
}

// Builds the same maps as run_query_matches, but from stored matches, whose predicates were
// already tested when they were collected.
std::vector<CaptureMap> QueryMatches::capture_maps(QueryKind kind) const {
  const CompiledQuery* query = queries_[index(kind)];
  std::vector<CaptureMap> out;
  for (const Match& match : matches_[index(kind)]) {
    CaptureMap map;
    for (uint32_t i = 0; i < match.capture_count; ++i) {
      const TSQueryCapture& capture = captures(match)[i];
      map[query->capture_name(capture.index)].push_back(capture.node);
    }
    out.push_back(std::move(map));
  }
  return out;
}

}  // namespace korvane
