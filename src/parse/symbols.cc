#include "parse/symbols.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "parse/js_bindings.h"
#include "util/log.h"
#include "util/regex.h"
#include "util/text.h"

namespace korvane {
namespace {

// Ancestor checks of the JavaScript passes look no further than this many levels up.
constexpr size_t kAncestorLimit = 4;
// A call's callee text longer than this (in characters) is not used as a callback name.
constexpr size_t kMaxCalleeChars = 40;

// ------------------------------------------------------------------------------------------------------------------
// Node and text helpers

bool is_type(TSNode node, std::string_view type) { return !ts_node_is_null(node) && type == ts_node_type(node); }

int start_line(TSNode node) { return static_cast<int>(ts_node_start_point(node).row) + 1; }
int end_line(TSNode node) { return static_cast<int>(ts_node_end_point(node).row) + 1; }
int start_col(TSNode node) { return static_cast<int>(ts_node_start_point(node).column); }

bool has_child_of_type(TSNode node, std::string_view type) { return !ts_node_is_null(first_child_of_type(node, type)); }

bool is_js_family(std::string_view lang) { return lang == "javascript" || lang == "typescript" || lang == "tsx"; }

std::string_view strip_chars(std::string_view text, std::string_view leading, std::string_view trailing) {
  size_t begin = text.find_first_not_of(leading);
  if (begin == std::string_view::npos) return {};
  text.remove_prefix(begin);
  size_t end = text.find_last_not_of(trailing);
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

// The white-space code points a Unicode-aware strip removes.
bool is_unicode_space(char32_t cp) {
  if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x1F);
  return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Decodes the UTF-8 sequence of `len` bytes at `p`; U+FFFD for anything malformed.
char32_t decode_at(const unsigned char* p, size_t len) {
  if (len == 1) return p[0] < 0x80 ? p[0] : 0xFFFD;
  char32_t cp = p[0] & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  return cp;
}

size_t sequence_length(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// `text` without leading and trailing white space, Unicode spaces included.
std::string_view strip_space(std::string_view text) {
  auto bytes = reinterpret_cast<const unsigned char*>(text.data());
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end) {
    size_t len = std::min(sequence_length(bytes[begin]), end - begin);
    if (!is_unicode_space(decode_at(bytes + begin, len))) break;
    begin += len;
  }
  while (end > begin) {
    size_t start = end - 1;
    while (start > begin && (bytes[start] & 0xC0) == 0x80 && end - start < 4) --start;
    if (!is_unicode_space(decode_at(bytes + start, end - start))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string make_id(std::string_view file, std::string_view name, int line) {
  return fmt::format("{}::{}::{}", file, name, line);
}

// Symbols keyed by id. put() replaces an existing value; add_if_absent() keeps it.
class SymbolTable {
 public:
  void put(Symbol symbol) {
    auto [it, inserted] = index_.try_emplace(symbol.id, symbols_.size());
    if (inserted) {
      symbols_.push_back(std::move(symbol));
    } else {
      symbols_[it->second] = std::move(symbol);
    }
  }
  void add_if_absent(Symbol symbol) {
    auto [it, inserted] = index_.try_emplace(symbol.id, symbols_.size());
    if (inserted) symbols_.push_back(std::move(symbol));
  }
  std::vector<Symbol> take() { return std::move(symbols_); }

 private:
  std::vector<Symbol> symbols_;
  std::unordered_map<std::string, size_t> index_;
};

Symbol make_symbol(std::string_view file, std::string name, std::string kind, TSNode position, TSNode extent,
                   std::string visibility) {
  Symbol s;
  s.line = start_line(position);
  s.id = make_id(file, name, s.line);
  s.name = std::move(name);
  s.kind = std::move(kind);
  s.file = std::string(file);
  s.end_line = end_line(extent);
  s.col = start_col(position);
  s.visibility = std::move(visibility);
  return s;
}

// ------------------------------------------------------------------------------------------------------------------
// Query symbols

struct Definition {
  TSNode node;
  std::string_view kind;  // the part of the capture name after its last "."
};

bool point_less(TSPoint a, TSPoint b) { return a.row != b.row ? a.row < b.row : a.column < b.column; }

// Ordering of candidate definitions: smallest extent first. The column span may be negative for a multi-line node.
std::tuple<int64_t, int64_t, int64_t, int64_t> extent_key(TSNode node) {
  TSPoint s = ts_node_start_point(node);
  TSPoint e = ts_node_end_point(node);
  return {static_cast<int64_t>(e.row) - s.row, static_cast<int64_t>(e.column) - s.column, s.row, s.column};
}

// For each name node, the index of the smallest definition that contains it (ties: earliest in `defs`), or -1.
// Names and definitions are swept in start order so that only definitions that started before a name and have
// not ended are examined, innermost first, and only until an enclosing one is found: linear however deeply the
// definitions nest.
std::vector<ptrdiff_t> innermost_definitions(const std::vector<TSNode>& names, const std::vector<Definition>& defs) {
  auto by_start = [](const auto& nodes, auto node_of) {
    std::vector<size_t> order(nodes.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      return point_less(ts_node_start_point(node_of(nodes[a])), ts_node_start_point(node_of(nodes[b])));
    });
    return order;
  };
  std::vector<size_t> name_order = by_start(names, [](TSNode n) { return n; });
  std::vector<size_t> def_order = by_start(defs, [](const Definition& d) { return d.node; });

  std::vector<ptrdiff_t> best(names.size(), -1);
  std::vector<size_t> live;
  size_t next_def = 0;
  for (size_t name_index : name_order) {
    TSNode name = names[name_index];
    TSPoint name_start = ts_node_start_point(name);
    while (next_def < def_order.size() &&
           !point_less(name_start, ts_node_start_point(defs[def_order[next_def]].node))) {
      size_t incoming = def_order[next_def++];
      TSPoint incoming_start = ts_node_start_point(defs[incoming].node);
      // A definition that ended before this one starts can contain neither this name nor any later one.
      while (!live.empty() && point_less(ts_node_end_point(defs[live.back()].node), incoming_start)) live.pop_back();
      live.push_back(incoming);
    }
    // Definitions that ended before this name starts contain neither it nor any later name.
    while (!live.empty() && point_less(ts_node_end_point(defs[live.back()].node), name_start)) live.pop_back();
    // The definitions that contain the name enclose one another, and `live` runs in start order: from the back,
    // the first one that starts before the best so far, and all after it, enclose that best one.
    ptrdiff_t chosen = -1;
    for (auto it = live.rbegin(); it != live.rend(); ++it) {
      size_t candidate = *it;
      if (chosen >= 0 && point_less(ts_node_start_point(defs[candidate].node),
                                    ts_node_start_point(defs[static_cast<size_t>(chosen)].node))) {
        break;
      }
      if (!within(name, defs[candidate].node)) continue;
      if (chosen < 0) {
        chosen = static_cast<ptrdiff_t>(candidate);
        continue;
      }
      auto candidate_key = extent_key(defs[candidate].node);
      auto chosen_key = extent_key(defs[chosen].node);
      if (candidate_key < chosen_key || (candidate_key == chosen_key && candidate < static_cast<size_t>(chosen))) {
        chosen = static_cast<ptrdiff_t>(candidate);
      }
    }
    best[name_index] = chosen;
  }
  return best;
}

// What a definition's surroundings tell: its preceding sibling (for comment docstrings) and, for Python, whether
// it is defined directly in a class body (decorators allowed), not nested in a method.
struct DefinitionContext {
  TSNode previous_sibling{};
  bool python_class_member = false;
};

bool is_python_class_member(std::span<const TSNode> ancestors) {
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
    std::string_view type = ts_node_type(*it);
    if (type == "class_definition") return true;
    if (type == "function_definition") return false;
  }
  return false;
}

std::vector<DefinitionContext> definition_contexts(TSNode root, const std::vector<Definition>& defs,
                                                   std::string_view lang) {
  std::vector<TSNode> nodes;
  nodes.reserve(defs.size());
  for (const Definition& def : defs) nodes.push_back(def.node);
  std::vector<DefinitionContext> contexts(defs.size());
  visit_with_ancestors(root, nodes, [&](size_t i, const NodeContext& context) {
    contexts[i].previous_sibling = context.previous_sibling;
    contexts[i].python_class_member = lang == "python" && is_python_class_member(context.ancestors);
  });
  return contexts;
}

std::string query_visibility(std::string_view lang, std::string_view name) {
  // Python marks module-private names with one leading underscore; dunder names are public protocol.
  bool one_underscore = !name.empty() && name[0] == '_' && (name.size() < 2 || name[1] != '_');
  return lang == "python" && one_underscore ? "private" : "public";
}

// Byte range of a node, the identity used to drop repeated captures.
uint64_t byte_range(TSNode node) { return (uint64_t{ts_node_start_byte(node)} << 32) | ts_node_end_byte(node); }

void add_query_symbols(const QueryMatches& matches, const SyntaxTree& tree, std::string_view lang,
                       std::string_view file, QueryKind kind, SymbolTable& table) {
  const CompiledQuery* query = matches.query(kind);
  if (!query) return;
  // Matches rather than document-ordered captures: ordering captures makes tree-sitter hold every unfinished match
  // (the Python method pattern keeps one open per method of a class), which takes seconds on large classes.
  std::vector<TSNode> names;
  std::vector<Definition> defs;
  for (const QueryMatches::Match& match : matches.matches(kind)) {
    const TSQueryCapture* captures = matches.captures(match);
    for (uint32_t i = 0; i < match.capture_count; ++i) {
      std::string_view capture_name = query->capture_name(captures[i].index);
      TSNode node = captures[i].node;
      if (capture_name == "name") {
        names.push_back(node);
      } else if (capture_name.find("definition") != std::string_view::npos) {
        size_t dot = capture_name.rfind('.');
        defs.push_back({node, dot == std::string_view::npos ? capture_name : capture_name.substr(dot + 1)});
      }
    }
  }
  // Names in document order, so that of two names giving one id the later one wins; a node captured by several
  // matches yields the same symbol each time and is kept once.
  std::stable_sort(names.begin(), names.end(), [](TSNode a, TSNode b) { return byte_range(a) < byte_range(b); });
  names.erase(
      std::unique(names.begin(), names.end(), [](TSNode a, TSNode b) { return byte_range(a) == byte_range(b); }),
      names.end());
  // A range captured again (a class is captured once per method by the Python method pattern) never wins over its
  // first capture, since equal extents go to the earliest; dropping repeats keeps the sweep short.
  std::unordered_set<uint64_t> seen_ranges;
  size_t kept = 0;
  for (const Definition& def : defs) {
    if (seen_ranges.insert(byte_range(def.node)).second) defs[kept++] = def;
  }
  defs.resize(kept);
  std::vector<ptrdiff_t> chosen = innermost_definitions(names, defs);
  std::vector<DefinitionContext> contexts = definition_contexts(tree.root(), defs, lang);
  std::string_view source = tree.source();
  for (size_t i = 0; i < names.size(); ++i) {
    if (chosen[i] < 0) continue;
    std::string_view name = node_text(names[i], source);
    if (name.empty()) continue;
    const Definition& def = defs[static_cast<size_t>(chosen[i])];
    const DefinitionContext& context = contexts[static_cast<size_t>(chosen[i])];
    std::string symbol_kind(def.kind);
    if (symbol_kind == "function" && context.python_class_member) symbol_kind = "method";
    Symbol symbol =
        make_symbol(file, std::string(name), std::move(symbol_kind), names[i], def.node, query_visibility(lang, name));
    symbol.docstring = docstring(def.node, context.previous_sibling, lang, source);
    symbol.signature = signature(def.node, lang, source);
    table.put(std::move(symbol));
  }
}

// ------------------------------------------------------------------------------------------------------------------
// JavaScript/TypeScript function-expression passes

// A function expression or arrow function with its nearest ancestors (parent first).
struct FunctionSite {
  TSNode node;
  std::array<TSNode, kAncestorLimit> ancestors;
  size_t ancestor_count = 0;

  TSNode parent() const { return ancestor_count > 0 ? ancestors[0] : TSNode{}; }
  TSNode grandparent() const { return ancestor_count > 1 ? ancestors[1] : TSNode{}; }
};

bool is_function_node(TSNode node) {
  std::string_view type = ts_node_type(node);
  return type == "arrow_function" || type == "function_expression";
}

// Pre-order walk (as visit_tree, same node limit) collecting function nodes with their ancestors and "pair"
// nodes. The cursor's path gives ancestors for free, where ts_node_parent would search from the root each time.
void collect_js_sites(TSNode root, std::vector<FunctionSite>& functions, std::vector<TSNode>& pairs) {
  if (ts_node_is_null(root)) return;
  std::vector<TSNode> path;  // ancestors of the current node, root first
  TreeCursor cursor(root);
  DeadlinePoll poll;
  size_t visited = 0;
  for (;;) {
    poll.tick();
    TSNode node = cursor.node();
    if (is_function_node(node)) {
      FunctionSite site{node, {}, 0};
      for (auto it = path.rbegin(); it != path.rend() && site.ancestor_count < kAncestorLimit; ++it) {
        site.ancestors[site.ancestor_count++] = *it;
      }
      functions.push_back(site);
    } else if (is_type(node, "pair")) {
      pairs.push_back(node);
    }
    if (++visited >= DEFAULT_WALK_LIMIT) break;
    if (ts_tree_cursor_goto_first_child(cursor.get())) {
      path.push_back(node);
      continue;
    }
    bool advanced = false;
    for (;;) {
      if (ts_tree_cursor_goto_next_sibling(cursor.get())) {
        advanced = true;
        break;
      }
      if (!ts_tree_cursor_goto_parent(cursor.get())) break;
      path.pop_back();
    }
    if (!advanced) break;
  }
}

// The name a function expression is written with (`function load() {}`); arrow functions have none.
std::optional<std::string> explicit_name(TSNode node, std::string_view source) {
  if (!is_type(node, "function_expression")) return std::nullopt;
  std::string_view name = node_text(field(node, "name"), source);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

bool is_default_export(TSNode node) { return is_type(node, "export_statement") && has_child_of_type(node, "default"); }

// Whether the function is the value of `export default ...` or of a CommonJS export assignment.
bool is_exported_expression(const FunctionSite& site, std::string_view source) {
  for (size_t i = 0; i < site.ancestor_count; ++i) {
    TSNode ancestor = site.ancestors[i];
    if (is_default_export(ancestor)) return true;
    if (is_type(ancestor, "assignment_expression") && commonjs_export_target(field(ancestor, "left"), source)) {
      return true;
    }
  }
  return false;
}

std::string anonymous_name(TSNode node) { return fmt::format("<anonymous@{}>", start_line(node)); }

void erase_all(std::string& text, std::string_view part) {
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
}

std::string exported_expression_name(const FunctionSite& site, std::string_view source) {
  if (auto name = explicit_name(site.node, source)) return *name;
  for (size_t i = 0; i < site.ancestor_count; ++i) {
    if (!is_type(site.ancestors[i], "export_statement")) continue;
    if (!has_child_of_type(site.ancestors[i], "default")) break;
    // "function_expression" reads "function"; "arrow_function" stays as it is.
    std::string kind = ts_node_type(site.node);
    erase_all(kind, "_expression");
    erase_all(kind, "_declaration");
    return fmt::format("<default_export_{}@{}>", kind, start_line(site.node));
  }
  return anonymous_name(site.node);
}

Symbol function_symbol(const FunctionSite& site, std::string name, std::string_view lang, std::string_view file,
                       std::string_view source) {
  Symbol symbol = make_symbol(file, std::move(name), "anonymous_function", site.node, site.node, "private");
  symbol.signature = signature(site.node, lang, source);
  return symbol;
}

// A function that already carries a name through its surroundings: a method, a declared function, an object
// key or a variable.
bool has_named_owner(const FunctionSite& site) {
  for (size_t i = 0; i < site.ancestor_count; ++i) {
    TSNode ancestor = site.ancestors[i];
    std::string_view type = ts_node_type(ancestor);
    if (type == "method_definition" || type == "function_declaration") return true;
    if (type == "pair" && ts_node_eq(field(ancestor, "value"), site.node) && !ts_node_is_null(field(ancestor, "key"))) {
      return true;
    }
    if (type == "variable_declarator" && has_child_of_type(ancestor, "identifier")) return true;
  }
  return false;
}

constexpr std::array<std::string_view, 9> kIteratorMethods = {"map",    "find",   "some",    "sort",   "every",
                                                              "filter", "reduce", "flatMap", "forEach"};

// A readable name for an anonymous function from where it is written: a JSX event handler, a call's callback.
std::string contextual_name(const FunctionSite& site, std::string_view source) {
  int line = start_line(site.node);
  TSNode parent = site.parent();
  if (ts_node_is_null(parent)) return anonymous_name(site.node);
  TSNode grandparent = site.grandparent();
  if (is_type(parent, "jsx_expression") && is_type(grandparent, "jsx_attribute")) {
    std::string_view attribute = node_text(first_child_of_type(grandparent, "property_identifier"), source);
    if (!attribute.empty()) return fmt::format("<{}_handler@{}>", attribute, line);
  }
  if (is_type(parent, "arguments") && is_type(grandparent, "call_expression")) {
    TSNode callee = field(grandparent, "function");
    std::string_view callee_text = node_text(callee, source);
    if (!callee_text.empty() && count_code_points(callee_text) <= kMaxCalleeChars) {
      return fmt::format("<{}_callback@{}>", callee_text, line);
    }
    if (is_type(callee, "member_expression")) {
      std::string_view method = node_text(field(callee, "property"), source);
      if (std::find(kIteratorMethods.begin(), kIteratorMethods.end(), method) != kIteratorMethods.end()) {
        return fmt::format("<{}_callback@{}>", method, line);
      }
    }
  }
  return anonymous_name(site.node);
}

// Symbols of one pass: a later node with the same id replaces an earlier one; then each joins `table` unless an
// earlier stage already holds its id.
void merge_pass(SymbolTable pass, SymbolTable& table) {
  for (Symbol& symbol : pass.take()) table.add_if_absent(std::move(symbol));
}

void add_js_pass_symbols(const SyntaxTree& tree, std::string_view lang, std::string_view file, SymbolTable& table) {
  std::string_view source = tree.source();
  std::vector<FunctionSite> functions;
  std::vector<TSNode> pairs;
  collect_js_sites(tree.root(), functions, pairs);
  std::vector<bool> exported(functions.size());
  for (size_t i = 0; i < functions.size(); ++i) exported[i] = is_exported_expression(functions[i], source);

  SymbolTable exported_pass;
  for (size_t i = 0; i < functions.size(); ++i) {
    if (!exported[i]) continue;
    exported_pass.put(
        function_symbol(functions[i], exported_expression_name(functions[i], source), lang, file, source));
  }
  merge_pass(std::move(exported_pass), table);

  SymbolTable object_method_pass;
  for (TSNode pair : pairs) {
    TSNode value = field(pair, "value");
    if (ts_node_is_null(value) || !is_function_node(value)) continue;
    TSNode key = field(pair, "key");
    if (ts_node_is_null(key)) {
      key = find_child(pair, [](TSNode child) {
        std::string_view type = ts_node_type(child);
        return type == "string" || type == "identifier" || type == "property_identifier";
      });
      if (ts_node_is_null(key)) continue;
    }
    std::string name = identifier_text(key, source).value_or("");
    if (name.empty() && is_type(key, "string")) name = std::string(string_literal_value(key, source));
    if (name.empty()) continue;  // computed and numeric keys give no usable name
    Symbol symbol = make_symbol(file, std::move(name), "method", key, value, "public");
    symbol.signature = signature(value, lang, source);
    object_method_pass.put(std::move(symbol));
  }
  merge_pass(std::move(object_method_pass), table);

  SymbolTable anonymous_pass;
  for (size_t i = 0; i < functions.size(); ++i) {
    const FunctionSite& site = functions[i];
    std::optional<std::string> name = explicit_name(site.node, source);
    if (!exported[i]) {
      // One-line callbacks are noise in a map; named ones are already symbols.
      bool one_line = ts_node_start_point(site.node).row == ts_node_end_point(site.node).row;
      if (one_line || name || has_named_owner(site)) continue;
    }
    anonymous_pass.put(function_symbol(site, name ? *name : contextual_name(site, source), lang, file, source));
  }
  merge_pass(std::move(anonymous_pass), table);
}

// ------------------------------------------------------------------------------------------------------------------
// HTML, CSS and JSON walks

// Numbers repeated (text, line) occurrences: 1 for the first, 2 for the second, ...
class OccurrenceCounter {
 public:
  int next(std::string_view text, int line) { return ++counts_[{line, text}]; }

 private:
  struct KeyHash {
    size_t operator()(const std::pair<int, std::string_view>& key) const {
      return std::hash<std::string_view>()(key.second) * 31u + static_cast<size_t>(key.first);
    }
  };
  std::unordered_map<std::pair<int, std::string_view>, int, KeyHash> counts_;
};

std::string with_occurrence(std::string name, int occurrence) {
  if (occurrence > 1) name += fmt::format("#{}", occurrence);
  return name;
}

// A name that literally ends in "#k" can still meet a numbered repeat; as everywhere, the later one keeps the id.
std::vector<Symbol> sorted_by_position(std::vector<Symbol> symbols) {
  std::stable_sort(symbols.begin(), symbols.end(), [](const Symbol& a, const Symbol& b) {
    return std::tie(a.file, a.line, a.col, a.name) < std::tie(b.file, b.line, b.col, b.name);
  });
  return symbols;
}

std::vector<Symbol> html_symbols(const SyntaxTree& tree, std::string_view file) {
  SymbolTable out;
  OccurrenceCounter counter;
  std::string_view source = tree.source();
  visit_tree(tree.root(), DEFAULT_WALK_LIMIT, [&](TSNode node) {
    if (!is_type(node, "element")) return;
    std::string_view tag = node_text(first_child_of_type(first_child_of_type(node, "start_tag"), "tag_name"), source);
    if (tag.empty()) return;  // self-closing elements have no start tag
    int line = start_line(node);
    std::string name = with_occurrence(fmt::format("<{}>", tag), counter.next(tag, line));
    Symbol symbol = make_symbol(file, name, "element", node, node, "public");
    symbol.signature = std::move(name);
    out.put(std::move(symbol));
  });
  return sorted_by_position(out.take());
}

std::vector<Symbol> css_symbols(const SyntaxTree& tree, std::string_view file) {
  SymbolTable out;
  OccurrenceCounter counter;
  std::string_view source = tree.source();
  visit_tree(tree.root(), DEFAULT_WALK_LIMIT, [&](TSNode node) {
    std::string_view type = ts_node_type(node);
    if (type != "tag_name" && type != "id_selector" && type != "class_selector" && type != "nesting_selector") return;
    std::string_view text = strip_space(node_text(node, source));
    if (text.empty()) return;
    // The leading character decides, so a compound selector like div.active counts as a plain selector.
    const char* kind = text[0] == '.' ? "class_selector" : text[0] == '#' ? "id_selector" : "selector";
    int line = start_line(node);
    Symbol symbol =
        make_symbol(file, with_occurrence(std::string(text), counter.next(text, line)), kind, node, node, "public");
    symbol.signature = std::string(text);
    out.put(std::move(symbol));
  });
  return sorted_by_position(out.take());
}

std::vector<Symbol> json_symbols(const SyntaxTree& tree, std::string_view file) {
  SymbolTable out;
  OccurrenceCounter counter;
  std::string_view source = tree.source();
  visit_tree(tree.root(), DEFAULT_WALK_LIMIT, [&](TSNode node) {
    if (!is_type(node, "pair")) return;
    std::string_view key = string_literal_value(field(node, "key"), source);
    if (key.empty()) return;
    int line = start_line(node);
    Symbol symbol =
        make_symbol(file, with_occurrence(std::string(key), counter.next(key, line)), "json_key", node, node, "public");
    symbol.signature = fmt::format("\"{}\"", key);
    out.put(std::move(symbol));
  });
  return sorted_by_position(out.take());
}

// ------------------------------------------------------------------------------------------------------------------
// Docstrings and signatures

std::string python_docstring(TSNode node, std::string_view source) {
  TSNode body = field(node, "body");
  if (!is_type(body, "block")) return {};  // a lambda assignment has no body block
  TSNode string{};
  find_child(body, [&](TSNode statement) {
    if (is_type(statement, "expression_statement")) string = first_child_of_type(statement, "string");
    return !ts_node_is_null(string);
  });
  if (ts_node_is_null(string)) return {};
  return std::string(strip_chars(node_text(string, source), "\"'` \n", "\"'` \n"));
}

std::string comment_docstring(TSNode previous, std::string_view source) {
  if (ts_node_is_null(previous)) return {};
  if (std::string_view(ts_node_type(previous)).find("comment") == std::string_view::npos) return {};
  return std::string(strip_chars(node_text(previous, source), "/* \n", "*/ \n"));
}

// The signature pattern of a language, or null. TSX files follow the TypeScript rules.
const Regex* signature_pattern(std::string_view lang) {
  static const Regex kPython(R"((?:async\s+)?def\s+\w+\s*\([^)]*\)(?:\s*->\s*[^:]+)?)");
  static const Regex kJavaScript(
      R"((?:async\s+)?(?:function\s+\w+|(?:const|let|var)\s+\w+\s*=\s*(?:async\s*)?\([^)]*\)\s*=>))");
  static const Regex kTypeScript(
      R"((?:async\s+)?(?:function\s+\w+|(?:const|let|var)\s+\w+\s*=\s*(?:async\s*)?\([^)]*\)(?:\s*:\s*\S+)?\s*=>))");
  static const Regex kRust(R"((?:pub\s+)?(?:async\s+)?fn\s+\w+(?:<[^>]*>)?\s*\([^)]*\)(?:\s*->\s*[^{]+)?)");
  static const Regex kGo(R"(func\s+(?:\([^)]+\)\s+)?\w+\s*\([^)]*\)(?:\s*\([^)]*\))?(?:\s*[^{]+)?)");
  if (lang == "python") return &kPython;
  if (lang == "javascript") return &kJavaScript;
  if (lang == "typescript" || lang == "tsx") return &kTypeScript;
  if (lang == "rust") return &kRust;
  if (lang == "go") return &kGo;
  return nullptr;
}

}  // namespace

std::string docstring(TSNode node, TSNode previous_sibling, std::string_view lang, std::string_view source) {
  try {
    if (ts_node_is_null(node)) return {};
    if (lang == "python") return python_docstring(node, source);
    if (lang == "javascript" || lang == "typescript" || lang == "tsx" || lang == "go" || lang == "rust") {
      return comment_docstring(previous_sibling, source);
    }
  } catch (const std::exception& e) {
    get_logger("korvane").debug(fmt::format("Docstring extraction error: {}", e.what()));
  }
  return {};
}

std::string signature(TSNode node, std::string_view lang, std::string_view source) {
  try {
    const Regex* pattern = signature_pattern(lang);
    if (!pattern || ts_node_is_null(node)) return {};
    std::string_view text = node_text(node, source);
    std::string_view first_line = text.substr(0, text.find('\n'));
    auto match = pattern->search(first_line);
    if (!match) return {};
    return std::string(strip_space(match->group()));
  } catch (const std::exception& e) {
    get_logger("korvane").debug(fmt::format("Signature extraction error: {}", e.what()));
  }
  return {};
}

std::vector<Symbol> extract_symbols(const TreeSitterAdapter& adapter, const SyntaxTree& tree, std::string_view lang,
                                    std::string_view file) {
  return extract_symbols(adapter.run_queries(lang, tree), tree, lang, file);
}

std::vector<Symbol> extract_symbols(const QueryMatches& matches, const SyntaxTree& tree, std::string_view lang,
                                    std::string_view file) {
  if (lang == "html") return html_symbols(tree, file);
  if (lang == "css") return css_symbols(tree, file);
  if (lang == "json") return json_symbols(tree, file);

  SymbolTable table;
  add_query_symbols(matches, tree, lang, file, QueryKind::kFunction, table);
  add_query_symbols(matches, tree, lang, file, QueryKind::kClass, table);
  if (is_js_family(lang)) add_js_pass_symbols(tree, lang, file, table);

  std::vector<Symbol> symbols = table.take();
  std::sort(symbols.begin(), symbols.end(), [](const Symbol& a, const Symbol& b) {
    return std::tie(a.file, a.line, a.end_line, a.col, a.name, a.kind) <
           std::tie(b.file, b.line, b.end_line, b.col, b.name, b.kind);
  });
  return symbols;
}

}  // namespace korvane
