// The Python call-graph walker. The module is walked top-down with an explicit stack and a stack of enclosing
// class names; a function definition is not walked further but searched breadth-first for calls. Both walks are
// iterative: module nesting and expression depth are unbounded.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parse/callgraph/callgraph.h"
#include "parse/callgraph/walk_support.h"

namespace korvane {
namespace {

using callgraph::for_each_child;
using callgraph::line_of;
using callgraph::type_of;

// Statements that only Python 2 accepts. The grammar parses them without error, but the analyser treats files in
// that dialect as unparsable.
bool is_python2_statement(std::string_view type) { return type == "print_statement" || type == "exec_statement"; }

// `(x)` is `x` for naming purposes.
TSNode unwrap_parentheses(TSNode node) {
  while (!ts_node_is_null(node) && type_of(node) == "parenthesized_expression") {
    TSNode inner{};
    for_each_child(node, [&](TSNode child, const char*) {
      if (!ts_node_is_named(child) || type_of(child) == "comment") return true;
      inner = child;
      return false;
    });
    node = inner;
  }
  return node;
}

class PythonWalker {
 public:
  PythonWalker(std::string_view source, ModuleInfo& info) : source_(source), info_(info) {}

  // Fills the module summary; false when the file uses Python 2 statements.
  bool run(TSNode root);

 private:
  struct Frame {
    TSNode node;
    bool leaves_class;  // marker: the class pushed when this frame was stacked ends here
  };

  void push_children(TSNode node);
  void enter_class(TSNode class_def);
  void record_methods(TSNode class_def, ClassInfo& info) const;
  void handle_function(TSNode function_def, TSNode decorated);
  void handle_import(TSNode node);
  void handle_from_import(TSNode node, std::string module);
  void record_call(TSNode call, std::string_view caller);

  std::string_view text(TSNode node) const { return node_text(node, source_); }
  std::string dotted_text(TSNode dotted_name) const;
  std::string call_name(TSNode call) const;
  static int def_line(TSNode function_def);
  std::string_view current_class() const {
    return class_stack_.empty() ? std::string_view() : std::string_view(class_stack_.back());
  }

  std::string_view source_;
  ModuleInfo& info_;
  std::vector<Frame> stack_;
  std::vector<std::string> class_stack_;
  bool python2_ = false;
};

bool PythonWalker::run(TSNode root) {
  stack_.push_back({root, false});
  while (!stack_.empty() && !python2_) {
    Frame frame = stack_.back();
    stack_.pop_back();
    if (frame.leaves_class) {
      class_stack_.pop_back();
      continue;
    }
    TSNode node = frame.node;
    std::string_view type = type_of(node);
    if (type == "decorated_definition") {
      TSNode definition = field(node, "definition");
      if (type_of(definition) == "function_definition") {
        handle_function(definition, node);
      } else if (type_of(definition) == "class_definition") {
        // The class's decorators belong to the class: calls in them are not recorded.
        enter_class(definition);
      } else {
        push_children(node);
      }
    } else if (type == "class_definition") {
      enter_class(node);
    } else if (type == "function_definition") {
      handle_function(node, TSNode{});
    } else if (type == "import_statement") {
      handle_import(node);
    } else if (type == "import_from_statement") {
      TSNode module = field(node, "module_name");
      if (type_of(module) == "relative_import") module = first_child_of_type(module, "dotted_name");
      if (!ts_node_is_null(module)) handle_from_import(node, dotted_text(module));
    } else if (type == "future_import_statement") {
      handle_from_import(node, "__future__");
    } else if (is_python2_statement(type)) {
      python2_ = true;
    } else {
      if (type == "call" && class_stack_.empty()) record_call(node, {});
      push_children(node);
    }
  }
  return !python2_;
}

// Stacks the children so that they are taken off left to right.
void PythonWalker::push_children(TSNode node) {
  size_t first = stack_.size();
  for_each_child(node, [&](TSNode child, const char*) {
    stack_.push_back({child, false});
    return true;
  });
  std::reverse(stack_.begin() + static_cast<std::ptrdiff_t>(first), stack_.end());
}

void PythonWalker::enter_class(TSNode class_def) {
  std::string name(text(field(class_def, "name")));
  ClassInfo info;
  info.name = name;
  record_methods(class_def, info);
  info_.classes[name] = std::move(info);
  class_stack_.push_back(std::move(name));
  stack_.push_back({TSNode{}, true});
  push_children(class_def);
}

void PythonWalker::record_methods(TSNode class_def, ClassInfo& info) const {
  for_each_child(field(class_def, "body"), [&](TSNode statement, const char*) {
    TSNode def = statement;
    if (type_of(def) == "decorated_definition") def = field(def, "definition");
    if (!ts_node_is_null(def) && type_of(def) == "function_definition") {
      info.methods[std::string(text(field(def, "name")))] = def_line(def);
    }
    return true;
  });
}

// Records a top-level function and collects every call inside the definition, breadth-first. The caller of a
// call is the innermost enclosing def; a decorator's calls run in the scope around the definition.
void PythonWalker::handle_function(TSNode function_def, TSNode decorated) {
  std::string_view name = text(field(function_def, "name"));
  if (class_stack_.empty()) info_.functions[std::string(name)] = def_line(function_def);
  std::vector<std::pair<TSNode, std::string_view>> queue;
  queue.emplace_back(function_def, std::string_view());
  for_each_child(decorated, [&](TSNode child, const char*) {
    if (type_of(child) == "decorator") queue.emplace_back(child, std::string_view());
    return true;
  });
  for (size_t head = 0; head < queue.size(); ++head) {
    auto [node, caller] = queue[head];
    std::string_view type = type_of(node);
    if (is_python2_statement(type)) python2_ = true;
    if (type == "call") record_call(node, caller);
    std::string_view inner_caller = type == "function_definition" ? text(field(node, "name")) : caller;
    for_each_child(node, [&](TSNode child, const char*) {
      queue.emplace_back(child, inner_caller);
      return true;
    });
  }
}

void PythonWalker::handle_import(TSNode node) {
  for_each_child(node, [&](TSNode child, const char* field_name) {
    if (field_name == nullptr || std::string_view(field_name) != "name") return true;
    if (type_of(child) == "aliased_import") {
      std::string target = dotted_text(field(child, "name"));
      info_.imports[std::string(text(field(child, "alias")))] = std::move(target);
    } else {
      std::string target = dotted_text(child);
      info_.imports[target] = target;
    }
    return true;
  });
}

void PythonWalker::handle_from_import(TSNode node, std::string module) {
  for_each_child(node, [&](TSNode child, const char* field_name) {
    if (type_of(child) == "wildcard_import") {
      info_.imports["*"] = module + ".*";
    } else if (field_name != nullptr && std::string_view(field_name) == "name") {
      bool aliased = type_of(child) == "aliased_import";
      std::string imported = dotted_text(aliased ? field(child, "name") : child);
      std::string local = aliased ? std::string(text(field(child, "alias"))) : imported;
      info_.imports[local] = module + "." + imported;
    }
    return true;
  });
}

void PythonWalker::record_call(TSNode call, std::string_view caller) {
  std::string name = call_name(call);
  if (name.empty()) return;
  info_.calls.push_back({std::move(name), std::string(current_class()), line_of(call), std::string(caller)});
}

// "a.b.c" for a dotted name, however it is spaced.
std::string PythonWalker::dotted_text(TSNode dotted_name) const {
  if (type_of(dotted_name) != "dotted_name") return std::string(text(dotted_name));
  std::string out;
  for_each_child(dotted_name, [&](TSNode child, const char*) {
    if (type_of(child) != "identifier") return true;
    if (!out.empty()) out += '.';
    out.append(text(child));
    return true;
  });
  return out;
}

// A plain name, or the dotted attribute chain; a chain that does not start at a plain name keeps only its
// attribute part ("bar" for foo().bar()). Empty for any other callee.
std::string PythonWalker::call_name(TSNode call) const {
  TSNode callee = unwrap_parentheses(field(call, "function"));
  if (ts_node_is_null(callee)) return {};
  if (type_of(callee) == "identifier") return std::string(text(callee));
  if (type_of(callee) != "attribute") return {};
  std::vector<std::string_view> parts;
  TSNode current = callee;
  while (!ts_node_is_null(current) && type_of(current) == "attribute") {
    parts.push_back(text(field(current, "attribute")));
    current = unwrap_parentheses(field(current, "object"));
  }
  if (!ts_node_is_null(current) && type_of(current) == "identifier") parts.push_back(text(current));
  std::string name;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (!name.empty()) name += '.';
    name.append(*it);
  }
  return name;
}

int PythonWalker::def_line(TSNode function_def) {
  TSNode keyword = first_child_of_type(function_def, "def");
  return line_of(ts_node_is_null(keyword) ? function_def : keyword);
}

}  // namespace

bool summarize_python_tree(const SyntaxTree& tree, ModuleInfo& info) {
  if (ts_node_has_error(tree.root())) return false;
  return PythonWalker(tree.source(), info).run(tree.root());
}

ModuleMap analyze_python_callgraph(std::string_view project_root, const std::vector<std::string>& files,
                                   const TreeSitterAdapter& adapter) {
  return callgraph::analyze_files(
      project_root, files, adapter, [](std::string_view) { return std::string_view("python"); },
      &summarize_python_tree);
}

}  // namespace korvane
