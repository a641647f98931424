/*
 * Turns the module links of a JavaScript or TypeScript syntax tree into flat binding records. Both
 * extractors make two passes: the root's direct children for ES statements, then a tree walk for
 * the CommonJS forms, which may stand inside functions or conditions. The add_ helpers append to
 * one vector in the order they meet things and silently skip what they cannot name. The closing
 * sort and unique then give the result its order and remove repeats. Records are built by
 * position, so the field order of JSImportBinding and JSExportBinding matters.
 */
#include "parse/js_bindings.h"

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>

namespace korvane {
namespace {

// The null test must come first, because ts_node_type needs a real node. Callers can therefore
// pass the result of field() straight in: an absent field matches no type.
bool is_type(TSNode node, std::string_view type) { return !ts_node_is_null(node) && type == ts_node_type(node); }

int start_line(TSNode node) { return static_cast<int>(ts_node_start_point(node).row) + 1; }

bool is_js_family(std::string_view lang) { return lang == "javascript" || lang == "typescript" || lang == "tsx"; }

// Calls fn(child) for every direct child, named or not, left to right.
template <typename Fn>
void for_each_child(TSNode node, Fn&& fn) {
  find_child(node, [&](TSNode child) {
    fn(child);
    return false;
  });
}

// identifier_text, with "absent" and "empty" folded together: both mean "no usable name" to the callers.
std::optional<std::string> nonempty_identifier(TSNode node, std::string_view source) {
  auto text = identifier_text(node, source);
  if (text && text->empty()) return std::nullopt;
  return text;
}

// The value of the first direct "string" child, or nullopt when there is none.
std::optional<std::string> first_string_value(TSNode node, std::string_view source) {
  TSNode string = first_child_of_type(node, "string");
  if (ts_node_is_null(string)) return std::nullopt;
  return std::string(string_literal_value(string, source));
}

// The number is the line where the function or class starts: one on tree-sitter row 11 becomes
// "<anonymous@12>". Two that start on the same line share a name.
std::string anonymous_name(TSNode node) { return "<anonymous@" + std::to_string(start_line(node)) + ">"; }

// A declaration's own name: its "name" field, else its first direct identifier or type identifier.
std::optional<std::string> primary_name(TSNode declaration, std::string_view source) {
  TSNode name = field(declaration, "name");
  if (ts_node_is_null(name)) {
    name = find_child(declaration, [](TSNode c) { return is_type(c, "identifier") || is_type(c, "type_identifier"); });
  }
  if (ts_node_is_null(name)) return std::nullopt;
  return std::string(node_text(name, source));
}

// ---------------------------------------------------------------------------------------------------------------
// Imports

void add_es_import(TSNode statement, std::string_view source, std::vector<JSImportBinding>& out) {
  auto module = first_string_value(statement, source);
  if (!module || module->empty()) return;
  TSNode clause = first_child_of_type(statement, "import_clause");
  if (ts_node_is_null(clause)) return;  // a side-effect import binds nothing
  // The bindings of a statement share the line where it starts, even when a specifier stands on a
  // later line.
  int line = start_line(statement);
  // `import d, { a as b } from "m"` gives local d for "default" and local b for "a"; `import * as
  // ns from "m"` gives local ns for "*".
  for_each_child(clause, [&](TSNode child) {
    std::string_view type = ts_node_type(child);
    if (type == "identifier") {
      out.push_back({std::string(node_text(child, source)), "default", *module, line, "default"});
    } else if (type == "named_imports") {
      for_each_child(child, [&](TSNode specifier) {
        if (!is_type(specifier, "import_specifier")) return;
        auto imported = nonempty_identifier(field(specifier, "name"), source);
        if (!imported) return;
        auto local = nonempty_identifier(field(specifier, "alias"), source);
        out.push_back({local ? *local : *imported, *imported, *module, line, "named"});
      });
    } else if (type == "namespace_import") {
      auto local = last_identifier(child, source);
      if (local) out.push_back({*local, "*", *module, line, "namespace"});
    }
  });
}

// The declarator's value must itself be the `require("m")` call; in `require("m").x` it is a
// member expression, and nothing is recorded. A plain name takes the whole module as "default", an
// object pattern gives "named" bindings.
void add_require_import(TSNode declarator, std::string_view source, std::vector<JSImportBinding>& out) {
  TSNode call = field(declarator, "value");
  if (!is_type(call, "call_expression")) return;
  TSNode callee = field(call, "function");
  TSNode arguments = field(call, "arguments");
  if (!is_type(callee, "identifier") || node_text(callee, source) != "require" || ts_node_is_null(arguments)) return;
  auto module = first_string_value(arguments, source);
  if (!module) return;
  TSNode name = field(declarator, "name");
  // The declarator's own line, not that of the whole declaration, so requires listed over several
  // lines keep their own positions.
  int line = start_line(declarator);
  if (is_type(name, "identifier")) {
    out.push_back({std::string(node_text(name, source)), "default", *module, line, "default"});
    return;
  }
  if (!is_type(name, "object_pattern")) return;  // array patterns and the like bind nothing we can follow
  // `const { a, b: c } = require("m")` gives local a for "a" and local c for "b".
  for_each_child(name, [&](TSNode child) {
    std::string_view type = ts_node_type(child);
    if (type == "identifier" || type == "shorthand_property_identifier_pattern") {
      std::string text(node_text(child, source));
      out.push_back({text, text, *module, line, "named"});
    } else if (type == "pair_pattern") {
      auto imported = nonempty_identifier(field(child, "key"), source);
      auto local = nonempty_identifier(field(child, "value"), source);
      if (imported && local) out.push_back({*local, *imported, *module, line, "named"});
    }
  });
}

// ---------------------------------------------------------------------------------------------------------------
// Exports

constexpr std::array<std::string_view, 6> kExportedDeclarationTypes = {
    "enum_declaration",     "class_declaration",     "lexical_declaration",
    "function_declaration", "interface_declaration", "type_alias_declaration"};

// A local export points to a name in this same file, hence no module. The first name is the one
// importers see, the second the one used inside the file.
JSExportBinding local_export(std::string exported, std::string source_name, int line) {
  return {std::move(exported), std::move(source_name), std::nullopt, line, "local"};
}

// `export const a = 1, b = 2;` has one declarator per name and gives a and b, both with the
// statement's line that the caller passes in.
void add_declaration_exports(TSNode declaration, std::string_view source, int line, std::vector<JSExportBinding>& out) {
  if (is_type(declaration, "lexical_declaration")) {
    for_each_child(declaration, [&](TSNode child) {
      if (!is_type(child, "variable_declarator")) return;
      TSNode name = field(child, "name");
      if (!is_type(name, "identifier")) return;  // destructuring exports no single name
      std::string text(node_text(name, source));
      out.push_back(local_export(text, text, line));
    });
    return;
  }
  if (auto name = primary_name(declaration, source)) out.push_back(local_export(*name, *name, line));
}

// With a module, the source name belongs to that module and not to this file: `export { a as b }
// from "m"` gives exported b, source a, kind "reexport". The same clause without `from` gives kind
// "local" and no module.
void add_export_clause(TSNode clause, const std::optional<std::string>& module, std::string_view source, int line,
                       std::vector<JSExportBinding>& out) {
  for_each_child(clause, [&](TSNode specifier) {
    if (!is_type(specifier, "export_specifier")) return;
    auto source_name = nonempty_identifier(field(specifier, "name"), source);
    if (!source_name) return;
    auto exported = nonempty_identifier(field(specifier, "alias"), source);
    out.push_back({exported ? *exported : *source_name, *source_name, module, line, module ? "reexport" : "local"});
  });
}

// The source name of `export default ...`: the declaration's name, else the binding name of the first child
// after the keywords that has one.
std::optional<std::string> default_export_source(TSNode statement, TSNode declaration, std::string_view source) {
  if (!ts_node_is_null(declaration)) return primary_name(declaration, source);
  std::optional<std::string> found;
  // The search goes on past children that yield no name, such as a comment, and ends at the first
  // that does. For `export default run;` that is run; for `export default 42;` there is none, and
  // the caller records nothing.
  find_child(statement, [&](TSNode child) {
    std::string_view type = ts_node_type(child);
    if (type != ";" && type != "export" && type != "default") found = expression_binding_name(child, source);
    return found.has_value();
  });
  return found;
}

void add_es_export(TSNode statement, std::string_view source, std::vector<JSExportBinding>& out) {
  int line = start_line(statement);
  // For `export default "x"` this is the exported string itself, not a module; the default and
  // declaration branches below ignore it.
  std::optional<std::string> module = first_string_value(statement, source);
  if (module && module->empty()) module.reset();
  bool has_default = false;
  bool has_star = false;
  // Value-initialised nodes have a null id, so ts_node_is_null holds for them until the loop finds
  // such a child. The first of each sort is kept.
  TSNode namespace_export{};
  TSNode clause{};
  TSNode declaration{};
  for_each_child(statement, [&](TSNode child) {
    std::string_view type = ts_node_type(child);
    if (type == "default") has_default = true;
    if (type == "*") has_star = true;
    if (type == "namespace_export" && ts_node_is_null(namespace_export)) namespace_export = child;
    if (type == "export_clause" && ts_node_is_null(clause)) clause = child;
    if (ts_node_is_null(declaration) && std::find(kExportedDeclarationTypes.begin(), kExportedDeclarationTypes.end(),
                                                  type) != kExportedDeclarationTypes.end()) {
      declaration = child;
    }
  });

  // The order of the branches matters. `export default function f() {}` has both the keyword and a
  // declaration, and must be recorded as "default" with source f before the last branch could take
  // it for a plain export of f. The two forms with `*` need a module and otherwise fall through.
  if (!ts_node_is_null(namespace_export) && module) {
    if (auto name = last_identifier(namespace_export, source)) out.push_back({*name, "*", module, line, "namespace"});
  } else if (has_star && module) {
    out.push_back({"*", "*", module, line, "wildcard"});
  } else if (!ts_node_is_null(clause)) {
    add_export_clause(clause, module, source, line, out);
  } else if (has_default) {
    if (auto name = default_export_source(statement, declaration, source)) {
      out.push_back(local_export("default", *name, line));
    }
  } else if (!ts_node_is_null(declaration)) {
    add_declaration_exports(declaration, source, line, out);
  }
}

void add_commonjs_export(TSNode assignment, std::string_view source, std::vector<JSExportBinding>& out) {
  auto target = commonjs_export_target(field(assignment, "left"), source);
  TSNode right = field(assignment, "right");
  if (!target || ts_node_is_null(right)) return;
  int line = start_line(assignment);
  if (*target == "default" && is_type(right, "object")) {
    // `module.exports = { a, b: c }` exports each member; the object itself gets no name.
    for_each_child(right, [&](TSNode child) {
      if (is_type(child, "shorthand_property_identifier")) {
        std::string text(node_text(child, source));
        out.push_back(local_export(text, text, line));
      } else if (is_type(child, "pair")) {
        auto exported = nonempty_identifier(field(child, "key"), source);
        TSNode value = field(child, "value");
        // An identifier is taken as it is, a function value gets its own or an anonymous name, and
        // a value such as a number drops the pair. The record keeps the assignment's line, while
        // an anonymous name carries the line of the value.
        auto source_name = nonempty_identifier(value, source);
        if (!source_name) source_name = expression_binding_name(value, source);
        if (exported && source_name && !source_name->empty()) {
          out.push_back(local_export(*exported, *source_name, line));
        }
      }
    });
    return;
  }
  // `exports.run = main` gives exported run with source main, and `module.exports = main` gives
  // "default" with source main.
  auto name = expression_binding_name(right, source);
  if (name) out.push_back(local_export(*target, *name, line));
}

}  // namespace

std::optional<std::string> commonjs_export_target(TSNode node, std::string_view source) {
  if (!is_type(node, "member_expression")) return std::nullopt;
  TSNode object = field(node, "object");
  TSNode property = field(node, "property");
  if (ts_node_is_null(property)) return std::nullopt;
  auto is_identifier = [&](TSNode n, std::string_view text) {
    return is_type(n, "identifier") && node_text(n, source) == text;
  };
  bool property_is_exports = is_type(property, "property_identifier") && node_text(property, source) == "exports";
  if (is_identifier(object, "exports")) return std::string(node_text(property, source));
  // For `module.exports.P` the outer object is the member expression `module.exports`, so its two
  // parts are checked one level down. In `module.exports.a.b` that object is `module.exports.a`,
  // whose own object is no identifier, so nothing matches.
  if (is_type(object, "member_expression") && is_identifier(field(object, "object"), "module")) {
    TSNode inner = field(object, "property");
    if (is_type(inner, "property_identifier") && node_text(inner, source) == "exports") {
      return std::string(node_text(property, source));
    }
  }
  if (is_identifier(object, "module") && property_is_exports) return std::string("default");
  return std::nullopt;
}

std::optional<std::string> expression_binding_name(TSNode node, std::string_view source) {
  if (ts_node_is_null(node)) return std::nullopt;
  std::string_view type = ts_node_type(node);
  if (type == "identifier" || type == "type_identifier" || type == "property_identifier") {
    return std::string(node_text(node, source));
  }
  if (type == "class_declaration" || type == "function_expression" || type == "function_declaration") {
    auto name = primary_name(node, source);
    return name ? *name : anonymous_name(node);
  }
  if (type == "arrow_function") return anonymous_name(node);
  return std::nullopt;
}

std::vector<JSImportBinding> extract_js_ts_import_bindings(const TreeSitterAdapter& /*adapter*/, const SyntaxTree& tree,
                                                           std::string_view lang) {
  std::vector<JSImportBinding> out;
  if (!is_js_family(lang)) return out;
  std::string_view source = tree.source();
  TSNode root = tree.root();
  // Only top-level import statements: one nested in a namespace block does not bind a module-level name.
  for_each_child(root, [&](TSNode child) {
    if (is_type(child, "import_statement")) add_es_import(child, source, out);
  });
  visit_tree(root, DEFAULT_WALK_LIMIT, [&](TSNode node) {
    if (is_type(node, "variable_declarator")) add_require_import(node, source, out);
  });
  // std::tie holds references into b, so b must be taken by reference and a key must not outlive
  // its binding. Comparing the five fields set above puts equal bindings side by side for
  // unique().
  auto key = [](const JSImportBinding& b) { return std::tie(b.line, b.module, b.local_name, b.imported_name, b.kind); };
  std::sort(out.begin(), out.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<JSExportBinding> extract_js_ts_export_bindings(const TreeSitterAdapter& /*adapter*/, const SyntaxTree& tree,
                                                           std::string_view lang) {
  std::vector<JSExportBinding> out;
  if (!is_js_family(lang)) return out;
  std::string_view source = tree.source();
  TSNode root = tree.root();
  // An export inside a namespace block belongs to that namespace and not to the module, so just
  // the root's children count.
  for_each_child(root, [&](TSNode child) {
    if (is_type(child, "export_statement")) add_es_export(child, source, out);
  });
  visit_tree(root, DEFAULT_WALK_LIMIT, [&](TSNode node) {
    if (is_type(node, "assignment_expression")) add_commonjs_export(node, source, out);
  });
  // The presence flags come last so that the order is total over all five fields and unique() sees every
  // duplicate next to its twin.
  auto key = [](const JSExportBinding& b) {
    // Static, because the returned tuple still refers to it after the lambda has ended. As a const
    // string it also keeps both sides of each ?: the same type, so std::cref never meets a
    // temporary.
    static const std::string kEmpty;
    // An absent name first compares like an empty one; if the other fields tie too, the flags put
    // the absent one first, since false sorts before true.
    return std::make_tuple(b.line, std::cref(b.exported_name), std::cref(b.source_name ? *b.source_name : kEmpty),
                           std::cref(b.module ? *b.module : kEmpty), std::cref(b.kind), b.source_name.has_value(),
                           b.module.has_value());
  };
  std::sort(out.begin(), out.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace korvane
