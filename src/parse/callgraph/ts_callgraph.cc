// The TypeScript call-graph walker: a depth-limited walk that tracks the current class and the innermost named
// function definition around each call.

#include <string>
#include <string_view>

#include "parse/callgraph/callgraph.h"
#include "parse/callgraph/walk_support.h"

namespace korvane {
namespace {

using callgraph::for_each_child;
using callgraph::line_of;
using callgraph::MAX_WALK_DEPTH;
using callgraph::type_of;

// Removes the whole run of quote characters at each end: for "./a" in quotes begin is 1, the last
// kept index is 3, and three characters remain. Text that is empty or all quotes returns early, so
// the second search is sure to find a character at or after begin.
std::string_view strip_quotes(std::string_view text) {
  size_t begin = text.find_first_not_of("\"'");
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of("\"'") - begin + 1);
}

// Source and ModuleInfo are borrowed and must outlive the walker. The class and caller are passed
// down as views and copied into strings only when a call or definition is recorded.
class TsWalker {
 public:
  TsWalker(std::string_view source, ModuleInfo& info) : source_(source), info_(info) {}

  void walk(TSNode node, int depth, std::string_view current_class, std::string_view caller);

 private:
  std::string_view text(TSNode node) const { return node_text(node, source_); }
  std::string_view class_name(TSNode class_decl) const;
  void register_class(TSNode class_decl, std::string_view name);
  void record_function(TSNode node, std::string_view type);
  void handle_import(TSNode node);
  std::string call_name(TSNode call) const;
  std::string_view definition_name(TSNode node, std::string_view type) const;

  std::string_view source_;
  ModuleInfo& info_;
};

void TsWalker::walk(TSNode node, int depth, std::string_view current_class, std::string_view caller) {
  // Depth counts from 0 at the root, so the deepest nodes handled are at MAX_WALK_DEPTH itself.
  if (depth > MAX_WALK_DEPTH || ts_node_child_count(node) == 0) return;
  std::string_view type = type_of(node);
  std::string_view children_class = current_class;
  if (type == "class_declaration") {
    std::string_view name = class_name(node);
    if (!name.empty()) {
      register_class(node, name);
      // Calls in the class body carry this name as their class, which lets
      // DefinitionIndex::resolve look up `this.save()` among the methods of that class. An unnamed
      // class leaves the outer name in force.
      children_class = name;
    }
  } else if (current_class.empty() && (type == "function_declaration" || type == "variable_declarator")) {
    // Reached only outside a class, so functions and variables declared within method bodies do
    // not enter the file's function map.
    record_function(node, type);
  } else if (type == "import_statement") {
    handle_import(node);
  } else if (type == "call_expression") {
    std::string name = call_name(node);
    if (!name.empty())
      info_.calls.push_back({std::move(name), std::string(current_class), line_of(node), std::string(caller)});
  }
  // The new name applies to the children only. An anonymous callback defines no name, so in
  // `function run() { xs.map(x => g(x)); }` both xs.map and g get run as their caller.
  std::string_view defined = definition_name(node, type);
  std::string_view children_caller = defined.empty() ? caller : defined;
  for_each_child(node, [&](TSNode child, const char*) {
    walk(child, depth + 1, children_class, children_caller);
    return true;
  });
}

// The first type_identifier child, else the first identifier child; empty for an anonymous class.
std::string_view TsWalker::class_name(TSNode class_decl) const {
  TSNode name = first_child_of_type(class_decl, "type_identifier");
  if (ts_node_is_null(name)) name = first_child_of_type(class_decl, "identifier");
  return text(name);
}

// The entry is built afresh and then assigned, so a second class of the same name in the file
// replaces the first with its methods instead of adding to it. A class without a body is still
// registered, with no methods.
void TsWalker::register_class(TSNode class_decl, std::string_view name) {
  ClassInfo info;
  info.name = std::string(name);
  for_each_child(first_child_of_type(class_decl, "class_body"), [&](TSNode member, const char*) {
    if (type_of(member) != "method_definition") return true;
    // Computed and `#private` names are not property_identifier nodes, so those methods are left
    // out. A getter and setter of one name share an entry, which keeps the line of the later one.
    TSNode method_name = first_child_of_type(member, "property_identifier");
    if (!ts_node_is_null(method_name)) info.methods[std::string(text(method_name))] = line_of(member);
    return true;
  });
  info_.classes[std::string(name)] = std::move(info);
}

// A function declaration, or a variable bound to an arrow function or function expression.
void TsWalker::record_function(TSNode node, std::string_view type) {
  TSNode name = first_child_of_type(node, "identifier");
  if (ts_node_is_null(name)) return;
  // Other variables, such as `const n = 1`, are not callable definitions and must not become call
  // targets.
  if (type == "variable_declarator" && ts_node_is_null(first_child_of_type(node, "arrow_function")) &&
      ts_node_is_null(first_child_of_type(node, "function_expression"))) {
    return;
  }
  info_.functions[std::string(text(name))] = line_of(node);
}

void TsWalker::handle_import(TSNode node) {
  std::string source(strip_quotes(text(first_child_of_type(node, "string"))));
  // `import d, { a as b } from "./m"` maps both d and b to ./m. A bare `import "./m"` has no
  // clause, so the loop sees a null node and nothing is bound.
  for_each_child(first_child_of_type(node, "import_clause"), [&](TSNode part, const char*) {
    std::string_view type = type_of(part);
    if (type == "identifier") {
      info_.imports[std::string(text(part))] = source;
    } else if (type == "namespace_import") {
      TSNode name = first_child_of_type(part, "identifier");
      if (!ts_node_is_null(name)) info_.imports[std::string(text(name))] = source;
    } else if (type == "named_imports") {
      for_each_child(part, [&](TSNode specifier, const char*) {
        if (type_of(specifier) != "import_specifier") return true;
        TSNode names[2] = {};
        int count = 0;
        for_each_child(specifier, [&](TSNode child, const char*) {
          if (type_of(child) == "identifier") names[count++] = child;
          // Stopping at two identifiers keeps the write to names within its bounds.
          return count < 2;
        });
        // The last identifier is the local name: a for `{ a }`, b for `{ a as b }`. Call sites use
        // the local name, so that is the key resolve needs.
        if (count > 0) info_.imports[std::string(text(names[count - 1]))] = source;
        return true;
      });
    }
    return true;
  });
}

// An identifier callee gives its text; a member expression gives "<object text>.<property>".
std::string TsWalker::call_name(TSNode call) const {
  // `this.save()` gives "this.save". Other callees, such as an immediately invoked function, give
  // an empty name and no call is recorded, though walk still descends into them.
  TSNode callee = field(call, "function");
  if (ts_node_is_null(callee)) return {};
  if (type_of(callee) == "identifier") return std::string(text(callee));
  if (type_of(callee) != "member_expression") return {};
  return callgraph::joined_call_name(text(field(callee, "object")), ".", text(field(callee, "property")));
}

// The name under which the symbol extractor records a function-like definition: function declarations, methods
// with a plain name, variables bound to an arrow function, and object-literal functions with a usable key.
// (A variable bound to a function expression gets no symbol in TypeScript, so it does not name callers.)
std::string_view TsWalker::definition_name(TSNode node, std::string_view type) const {
  if (type == "function_declaration") {
    TSNode name = field(node, "name");
    // type_of gives "" for a null node, so a missing name field ends in the empty result, and walk
    // then keeps the outer caller.
    return type_of(name) == "identifier" ? text(name) : std::string_view();
  }
  if (type == "method_definition") {
    TSNode name = field(node, "name");
    return type_of(name) == "property_identifier" ? text(name) : std::string_view();
  }
  if (type == "variable_declarator") {
    TSNode name = field(node, "name");
    // This is narrower than record_function: with `const f = function () { g(); }` f can be the
    // target of a call, but the call to g keeps the outer caller.
    return type_of(name) == "identifier" && type_of(field(node, "value")) == "arrow_function" ? text(name)
                                                                                              : std::string_view();
  }
  if (type == "pair") {
    std::string_view value = type_of(field(node, "value"));
    // A property holding anything else is no definition, so calls in its value belong to the
    // function around the object.
    if (value != "arrow_function" && value != "function_expression") return {};
    TSNode key = field(node, "key");
    if (ts_node_is_null(key)) return {};
    if (type_of(key) == "string") return string_literal_value(key, source_);
    std::string_view key_type = type_of(key);
    // Numeric and computed keys are not in this list, so functions under them do not become
    // callers.
    bool plain = key_type == "identifier" || key_type == "property_identifier" || key_type == "type_identifier" ||
                 key_type == "shorthand_property_identifier" || key_type == "shorthand_property_identifier_pattern";
    return plain ? text(key) : std::string_view();
  }
  return {};
}

}  // namespace

bool summarize_ts_tree(const SyntaxTree& tree, ModuleInfo& info) {
  TsWalker(tree.source(), info).walk(tree.root(), 0, {}, {});
  return true;
}

// The grammar is chosen per file by a case-sensitive suffix: .tsx files need their own because JSX
// clashes with the `<T>x` type assertion, and every other file is parsed as plain TypeScript.
ModuleMap analyze_ts_callgraph(std::string_view project_root, const std::vector<std::string>& files,
                               const TreeSitterAdapter& adapter) {
  return callgraph::analyze_files(
      project_root, files, adapter,
      [](std::string_view file) { return std::string_view(file.ends_with(".tsx") ? "tsx" : "typescript"); },
      &summarize_ts_tree);
}

}  // namespace korvane
