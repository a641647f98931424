#include "parse/type_annotations.h"

#include <tree_sitter/api.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <vector>

namespace korvane {
namespace {

// Function nodes nested deeper than this are not looked at; real definitions sit far above it.
constexpr uint32_t kMaxDepth = 30;

// ---------------------------------------------------------------------------------------------------------------
// Text and node helpers

// Length of the white-space character (ASCII or Unicode) that starts at text[begin], or 0.
size_t space_at(std::string_view text, size_t begin) {
  auto byte = [&](size_t i) { return begin + i < text.size() ? static_cast<unsigned char>(text[begin + i]) : 0u; };
  unsigned b0 = byte(0);
  if (b0 == ' ' || (b0 >= '\t' && b0 <= '\r') || (b0 >= 0x1C && b0 <= 0x1F)) return 1;
  if (b0 == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;  // U+0085, U+00A0
  if (b0 == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3;    // U+1680
  if (b0 == 0xE2 && byte(1) == 0x80) {
    unsigned b2 = byte(2);
    if ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) return 3;  // U+2000-200A, 2028/9, 202F
  }
  if (b0 == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) return 3;  // U+205F
  if (b0 == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;  // U+3000
  return 0;
}

// Length of the white-space character that ends at text[end - 1], or 0.
size_t space_before(std::string_view text, size_t end) {
  for (size_t length = 1; length <= 3 && length <= end; ++length) {
    if (space_at(text, end - length) == length) return length;
  }
  return 0;
}

// The text without surrounding white space, Unicode white space included.
std::string_view strip(std::string_view text) {
  size_t begin = 0;
  while (size_t n = space_at(text, begin)) begin += n;
  size_t end = text.size();
  while (end > begin) {
    size_t n = space_before(text, end);
    if (n == 0) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

std::string_view type_of(TSNode node) { return ts_node_type(node); }

bool type_in(TSNode node, std::initializer_list<std::string_view> types) {
  return std::find(types.begin(), types.end(), type_of(node)) != types.end();
}

// Every direct child, named or not, in source order.
std::vector<TSNode> children(TSNode node) {
  std::vector<TSNode> out;
  if (ts_node_is_null(node)) return out;
  out.reserve(ts_node_child_count(node));
  TreeCursor cursor(node);
  if (ts_tree_cursor_goto_first_child(cursor.get())) {
    do {
      out.push_back(cursor.node());
    } while (ts_tree_cursor_goto_next_sibling(cursor.get()));
  }
  return out;
}

// The child of `parent` right after its first child of type `type`, or a null node. Reading the parent's children
// keeps this cheap in deep trees, where ts_node_next_sibling searches down from the root.
TSNode child_after_type(TSNode parent, std::string_view type) {
  std::vector<TSNode> kids = children(parent);
  for (size_t i = 0; i + 1 < kids.size(); ++i) {
    if (type_of(kids[i]) == type) return kids[i + 1];
  }
  return TSNode{};
}

// The first direct child whose type is one of `types`, or a null node.
TSNode first_of(TSNode node, std::initializer_list<std::string_view> types) {
  for (TSNode child : children(node)) {
    if (type_in(child, types)) return child;
  }
  return TSNode{};
}

// The first direct child of type `type`, else the first of type `fallback`.
TSNode child_or(TSNode node, std::string_view type, std::string_view fallback) {
  TSNode found = first_child_of_type(node, type);
  return ts_node_is_null(found) ? first_child_of_type(node, fallback) : found;
}

std::string stripped(TSNode node, std::string_view source) { return std::string(strip(node_text(node, source))); }

// The source text from the start of `first` to the end of `last`.
std::string_view span_text(TSNode first, TSNode last, std::string_view source) {
  uint32_t begin = ts_node_start_byte(first);
  uint32_t end = ts_node_end_byte(last);
  if (end < begin || end > source.size()) return {};
  return source.substr(begin, end - begin);
}

bool is_separator(TSNode node) { return type_in(node, {"(", ")", ",", "comment"}); }

// A parameter list rendered as its entries (punctuation and comments dropped), each stripped, joined with ", ".
std::string render_params(TSNode list, std::string_view source) {
  std::string out;
  bool first = true;
  for (TSNode child : children(list)) {
    if (is_separator(child)) continue;
    if (!first) out += ", ";
    out += strip(node_text(child, source));
    first = false;
  }
  return out;
}

std::string_view strip_leading(std::string_view text, std::string_view chars) {
  size_t begin = text.find_first_not_of(chars);
  return begin == std::string_view::npos ? std::string_view() : text.substr(begin);
}

// ---------------------------------------------------------------------------------------------------------------
// Per-language readers. Each takes a function node and reads among its direct children.

std::string python_return(TSNode fn, std::string_view source) {
  for (TSNode child : children(fn)) {
    if (type_of(child) == "block") break;
    if (type_of(child) == "type") return stripped(child, source);
  }
  return {};
}

std::string python_params(TSNode fn, std::string_view source) {
  return render_params(first_child_of_type(fn, "parameters"), source);
}

std::string typescript_return(TSNode fn, std::string_view source) {
  TSNode annotation = first_child_of_type(fn, "type_annotation");
  if (ts_node_is_null(annotation)) return {};
  TSNode after = child_after_type(annotation, ":");
  if (!ts_node_is_null(after)) return stripped(after, source);
  return std::string(strip(strip_leading(node_text(annotation, source), ":")));
}

std::string formal_params(TSNode fn, std::string_view source) {
  return render_params(child_or(fn, "formal_parameters", "parameters"), source);
}

std::vector<TSNode> go_parameter_lists(TSNode fn) {
  std::vector<TSNode> lists;
  for (TSNode child : children(fn)) {
    if (type_of(child) == "parameter_list") lists.push_back(child);
  }
  return lists;
}

// A method's first parameter list is its receiver.
std::string go_params(TSNode fn, std::string_view source) {
  std::vector<TSNode> lists = go_parameter_lists(fn);
  size_t index = type_of(fn) == "method_declaration" && lists.size() > 1 ? 1 : 0;
  return index < lists.size() ? render_params(lists[index], source) : std::string();
}

// A single result type, else a parenthesised result list (rendered like parameters). A qualified type such as
// db.Row is neither, so it gives no return type.
std::string go_return(TSNode fn, std::string_view source) {
  TSNode single = first_of(fn, {"type_identifier", "pointer_type", "interface_type", "array_type", "slice_type",
                                "map_type", "channel_type", "function_type", "struct_type", "generic_type"});
  if (!ts_node_is_null(single)) return stripped(single, source);
  std::vector<TSNode> lists = go_parameter_lists(fn);
  size_t index = type_of(fn) == "method_declaration" ? 2 : 1;
  return index < lists.size() ? render_params(lists[index], source) : std::string();
}

std::string rust_return(TSNode fn, std::string_view source) { return stripped(child_after_type(fn, "->"), source); }

std::string rust_params(TSNode fn, std::string_view source) {
  return render_params(first_child_of_type(fn, "parameters"), source);
}

std::string java_return(TSNode fn, std::string_view source) {
  return stripped(first_of(fn, {"type_identifier", "void_type", "integral_type", "floating_point_type", "boolean_type",
                                "generic_type"}),
                  source);
}

std::string java_params(TSNode fn, std::string_view source) {
  return render_params(first_child_of_type(fn, "formal_parameters"), source);
}

// The Kotlin grammar has no single "type" node: the declared type is one of several type nodes after the
// parameters and ":". A type node before the name is an extension function's receiver, not its result.
std::string kotlin_return(TSNode fn, std::string_view source) {
  bool after_parameters = false;
  for (TSNode child : children(fn)) {
    if (type_of(child) == "function_value_parameters") {
      after_parameters = true;
    } else if (after_parameters && type_in(child, {"user_type", "nullable_type", "not_nullable_type", "function_type",
                                                   "parenthesized_type"})) {
      return std::string(strip(strip_leading(node_text(child, source), ":")));
    }
  }
  return {};
}

std::string kotlin_params(TSNode fn, std::string_view source) {
  return render_params(child_or(fn, "function_value_parameters", "parameters"), source);
}

// The Swift grammar has no parameter-list node: parameters are children of the declaration between "(" and ")",
// where an attribute or a default value ("= 2") is a sibling of its parameter. Each comma-separated run of
// children is one entry, so an entry reads as written ("times: Int = 2").
std::string swift_params(TSNode fn, std::string_view source) {
  std::vector<TSNode> nodes = children(fn);
  auto open = std::find_if(nodes.begin(), nodes.end(), [](TSNode n) { return type_of(n) == "("; });
  if (open == nodes.end()) return {};
  std::string out;
  TSNode run_first{};
  TSNode run_last{};
  auto flush = [&] {
    if (ts_node_is_null(run_first)) return;
    std::string_view entry = strip(span_text(run_first, run_last, source));
    if (!entry.empty()) {
      if (!out.empty()) out += ", ";
      out += entry;
    }
    run_first = run_last = TSNode{};
  };
  for (auto it = open + 1; it != nodes.end() && type_of(*it) != ")"; ++it) {
    if (type_of(*it) == ",") {
      flush();
    } else if (type_of(*it) != "comment") {
      if (ts_node_is_null(run_first)) run_first = *it;
      run_last = *it;
    }
  }
  flush();
  return out;
}

// The result type is the run of children between "->" and the body (or a where clause).
std::string swift_return(TSNode fn, std::string_view source) {
  std::vector<TSNode> nodes = children(fn);
  auto arrow = std::find_if(nodes.begin(), nodes.end(), [](TSNode n) { return type_of(n) == "->"; });
  if (arrow == nodes.end()) return {};
  auto first = arrow + 1;
  auto end = std::find_if(first, nodes.end(), [](TSNode n) {
    return type_in(n, {"function_body", "type_constraints", "{"});
  });
  if (first == end) return {};
  std::string_view text = strip(span_text(*first, *(end - 1), source));
  return std::string(strip(strip_leading(text, "->")));
}

// "type" is only a supertype in the C# grammar; the declared type is the "returns" child. Keyword types such
// as int or void are predefined_type nodes.
std::string csharp_return(TSNode fn, std::string_view source) {
  TSNode returns = ts_node_child_by_field_name(fn, "returns", 7);
  if (ts_node_is_null(returns)) {
    returns = first_of(fn, {"type", "predefined_type", "void_keyword", "int_keyword", "string_keyword", "bool_keyword",
                            "float_keyword", "double_keyword", "object_keyword", "var_keyword"});
  }
  return stripped(returns, source);
}

std::string csharp_params(TSNode fn, std::string_view source) {
  return render_params(child_or(fn, "parameter_list", "parameters"), source);
}

// auto is a placeholder_type_specifier node wrapping the keyword.
std::string cpp_return(TSNode fn, std::string_view source) {
  return stripped(
      first_of(fn, {"type_identifier", "primitive_type", "sized_type_specifier", "auto", "placeholder_type_specifier",
                    "pointer_type", "reference_type", "qualified_identifier"}),
      source);
}

// The parameter list sits in the function's declarator, one level down.
std::string cpp_params(TSNode fn, std::string_view source) {
  TSNode list = child_or(fn, "parameter_list", "parameters");
  if (ts_node_is_null(list)) {
    TSNode declarator = first_child_of_type(fn, "function_declarator");
    if (ts_node_is_null(declarator)) declarator = ts_node_child_by_field_name(fn, "declarator", 10);
    list = child_or(declarator, "parameter_list", "parameters");
  }
  return render_params(list, source);
}

// ---------------------------------------------------------------------------------------------------------------

using Reader = std::string (*)(TSNode, std::string_view);

struct TypeRules {
  std::string_view lang;
  std::array<std::string_view, 5> function_types;  // unused slots stay empty
  Reader return_type;
  Reader params;
};

// TypeScript's function expression node is "function_expression" in the grammar in use.
constexpr std::array<TypeRules, 10> kRules = {{
    {"python", {"function_definition"}, python_return, python_params},
    {"typescript",
     {"function_expression", "arrow_function", "method_definition", "function_declaration",
      "generator_function_declaration"},
     typescript_return,
     formal_params},
    {"tsx",
     {"function_expression", "arrow_function", "method_definition", "function_declaration",
      "generator_function_declaration"},
     typescript_return,
     formal_params},
    {"go", {"function_declaration", "method_declaration"}, go_return, go_params},
    {"rust", {"function_item"}, rust_return, rust_params},
    {"java", {"method_declaration", "constructor_declaration"}, java_return, java_params},
    {"kotlin", {"function_declaration"}, kotlin_return, kotlin_params},
    {"swift", {"function_declaration"}, swift_return, swift_params},
    {"c_sharp", {"method_declaration", "constructor_declaration"}, csharp_return, csharp_params},
    {"cpp", {"function_definition", "declaration"}, cpp_return, cpp_params},
}};

const TypeRules* rules_for(std::string_view lang) {
  for (const TypeRules& rules : kRules) {
    if (rules.lang == lang) return &rules;
  }
  return nullptr;
}

bool is_function_node(const TypeRules& rules, std::string_view type) {
  for (std::string_view candidate : rules.function_types) {
    if (!candidate.empty() && candidate == type) return true;
  }
  return false;
}

// Symbols that can carry types, by the line of their name; a later symbol on a line replaces an earlier one.
std::unordered_map<int, Symbol*> symbols_by_line(std::vector<Symbol>& symbols) {
  std::unordered_map<int, Symbol*> by_line;
  for (Symbol& symbol : symbols) {
    if (symbol.kind == "function" || symbol.kind == "method" || symbol.kind == "lambda") {
      by_line[symbol.line] = &symbol;
    }
  }
  return by_line;
}

int fill_from(TSNode fn, const TypeRules& rules, std::string_view source, Symbol& symbol) {
  int filled = 0;
  std::string return_type = rules.return_type(fn, source);
  std::string params = rules.params(fn, source);
  if (!return_type.empty()) {
    symbol.return_type = std::move(return_type);
    ++filled;
  }
  if (!params.empty()) {
    symbol.params = std::move(params);
    ++filled;
  }
  return filled;
}

}  // namespace

int extract_types_for_file(const SyntaxTree& tree, std::string_view lang, std::vector<Symbol>& symbols) {
  const TypeRules* rules = rules_for(lang);
  if (!rules) return 0;
  std::unordered_map<int, Symbol*> by_line = symbols_by_line(symbols);
  if (by_line.empty()) return 0;

  // A function node only matters when it starts on a symbol's line, so a subtree whose lines hold no symbol is
  // stepped over: function bodies are most of a file's nodes.
  std::vector<int> lines;
  lines.reserve(by_line.size());
  for (const auto& entry : by_line) lines.push_back(entry.first);
  std::sort(lines.begin(), lines.end());
  auto holds_symbol_line = [&](TSNode node) {
    int first = static_cast<int>(ts_node_start_point(node).row) + 1;
    int last = static_cast<int>(ts_node_end_point(node).row) + 1;
    auto it = std::lower_bound(lines.begin(), lines.end(), first);
    return it != lines.end() && *it <= last;
  };

  int filled = 0;
  TreeCursor cursor(tree.root());
  DeadlinePoll poll;
  uint32_t depth = 0;
  for (;;) {
    poll.tick();
    TSNode node = cursor.node();
    bool relevant = holds_symbol_line(node);
    if (relevant && is_function_node(*rules, ts_node_type(node))) {
      auto it = by_line.find(static_cast<int>(ts_node_start_point(node).row) + 1);
      if (it != by_line.end() && it->second->return_type.empty() && it->second->params.empty()) {
        filled += fill_from(node, *rules, tree.source(), *it->second);
      }
    }
    if (relevant && depth < kMaxDepth && ts_tree_cursor_goto_first_child(cursor.get())) {
      ++depth;
      continue;
    }
    bool advanced = false;
    while (!(advanced = ts_tree_cursor_goto_next_sibling(cursor.get()))) {
      if (!ts_tree_cursor_goto_parent(cursor.get())) break;
      --depth;
    }
    if (!advanced) break;
  }
  return filled;
}

}  // namespace korvane
