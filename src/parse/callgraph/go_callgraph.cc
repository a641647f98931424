// The Go call-graph walker: a depth-limited walk that tracks the receiver type of the current method and the
// innermost function or method declaration around each call.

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

// Collects one file's functions, methods, imports and calls in a single recursive pass. The
// receiver and caller travel down as arguments rather than as members, so a declaration affects
// only its own subtree and nothing has to be undone on the way back up. Both are views into the
// source text, which must outlive the walk; whatever goes into the summary is copied into strings
// first.
class GoWalker {
 public:
  GoWalker(std::string_view source, ModuleInfo& info) : source_(source), info_(info) {}

  void walk(TSNode node, int depth, std::string_view receiver, std::string_view caller);

 private:
  std::string_view text(TSNode node) const { return node_text(node, source_); }
  std::string_view receiver_type(TSNode method_decl) const;
  void handle_import_spec(TSNode spec);
  std::string call_name(TSNode call) const;

  std::string_view source_;
  ModuleInfo& info_;
};

void GoWalker::walk(TSNode node, int depth, std::string_view receiver, std::string_view caller) {
  // A node without children can hold no declaration or call. Anything nested deeper than the limit
  // is left out without failing the file.
  if (depth > MAX_WALK_DEPTH || ts_node_child_count(node) == 0) return;
  std::string_view type = type_of(node);
  // The node itself is recorded under the incoming scope; only its children see the changed one.
  std::string_view children_receiver = receiver;
  std::string_view children_caller = caller;
  if (type == "function_declaration") {
    TSNode name = first_child_of_type(node, "identifier");
    // A repeated name, such as several init functions in one file, keeps its first position but
    // takes the last line.
    if (!ts_node_is_null(name)) info_.functions[std::string(text(name))] = line_of(node);
    // Function literals have no case here, so calls inside a closure are credited to the enclosing
    // named declaration.
    if (type_of(field(node, "name")) == "identifier") children_caller = text(field(node, "name"));
  } else if (type == "method_declaration") {
    std::string_view owner = receiver_type(node);
    TSNode name = first_child_of_type(node, "field_identifier");
    if (!owner.empty()) {
      // The entry appears with the type's first method and is shared by the later ones, so a type
      // declared without methods gets none.
      ClassInfo& info = info_.classes[std::string(owner)];
      info.name = std::string(owner);
      if (!ts_node_is_null(name)) info.methods[std::string(text(name))] = line_of(node);
      children_receiver = owner;
    }
    if (type_of(field(node, "name")) == "field_identifier") children_caller = text(field(node, "name"));
  } else if (type == "import_declaration") {
    // Specs are handled here, both single and grouped. The general descent below visits them again
    // but has no case for them, so nothing is recorded twice.
    for_each_child(node, [&](TSNode child, const char*) {
      if (type_of(child) == "import_spec") handle_import_spec(child);
      if (type_of(child) == "import_spec_list") {
        for_each_child(child, [&](TSNode spec, const char*) {
          if (type_of(spec) == "import_spec") handle_import_spec(spec);
          return true;
        });
      }
      return true;
    });
  } else if (type == "call_expression") {
    std::string name = call_name(node);
    if (!name.empty()) {
      // A call is recorded before those nested in it: a(b()) gives a, then b.
      info_.calls.push_back({std::move(name), std::string(receiver), line_of(node), std::string(caller)});
    }
  }
  for_each_child(node, [&](TSNode child, const char*) {
    walk(child, depth + 1, children_receiver, children_caller);
    return true;
  });
}

// The receiver's type name without pointer stars and without anything from the first "<" on; empty when the
// receiver list has no parameter with a type.
std::string_view GoWalker::receiver_type(TSNode method_decl) const {
  TSNode parameter{};
  // The receiver is the method's first parameter list; the ordinary parameters follow in a later
  // one. Returning false stops at the first match.
  for_each_child(first_child_of_type(method_decl, "parameter_list"), [&](TSNode child, const char*) {
    std::string_view type = type_of(child);
    if (type != "parameter_declaration" && type != "variadic_parameter_declaration") return true;
    parameter = child;
    return false;
  });
  if (ts_node_is_null(parameter)) return {};
  TSNode type_node = first_child_of_type(parameter, "type_identifier");
  if (ts_node_is_null(type_node)) type_node = first_child_of_type(parameter, "pointer_type");
  if (ts_node_is_null(type_node)) type_node = first_child_of_type(parameter, "generic_type");
  std::string_view name = text(type_node);
  // For "*Server" start is 1, leaving "Server", so pointer and value receivers share one class
  // entry.
  size_t start = name.find_first_not_of('*');
  if (start == std::string_view::npos) return {};
  name.remove_prefix(start);
  return name.substr(0, name.find('<'));
}

// The alias when the import spec names one, else the last segment of the path.
void GoWalker::handle_import_spec(TSNode spec) {
  std::string_view path = text(first_child_of_type(spec, "interpreted_string_literal"));
  size_t begin = path.find_first_not_of('"');
  // With the quotes, "net/http" has begin 1 and last index 8, so 8 characters remain: net/http.
  path =
      begin == std::string_view::npos ? std::string_view() : path.substr(begin, path.find_last_not_of('"') - begin + 1);
  if (path.empty()) return;
  TSNode alias = callgraph::last_child_of_type(spec, "package_identifier");
  if (ts_node_is_null(alias)) alias = callgraph::last_child_of_type(spec, "identifier");
  // Without a slash, rfind gives npos and adding 1 wraps to 0, so "fmt" stays whole, while
  // "net/http" becomes "http".
  std::string_view local = ts_node_is_null(alias) ? path.substr(path.rfind('/') + 1) : text(alias);
  info_.imports[std::string(local)] = std::string(path);
}

// An identifier callee gives its text; a selector expression gives "<operand text>.<field>".
std::string GoWalker::call_name(TSNode call) const {
  TSNode callee = field(call, "function");
  if (ts_node_is_null(callee)) return {};
  if (type_of(callee) == "identifier") return std::string(text(callee));
  if (type_of(callee) != "selector_expression") return {};
  // The operand is taken as written, so s.repo.Save(x) gives "s.repo.Save".
  return callgraph::joined_call_name(text(field(callee, "operand")), ".", text(field(callee, "field")));
}

}  // namespace

bool summarize_go_tree(const SyntaxTree& tree, ModuleInfo& info) {
  GoWalker(tree.source(), info).walk(tree.root(), 0, {}, {});
  // Unlike the Python step, a tree with syntax errors still contributes whatever was recognised.
  return true;
}

ModuleMap analyze_go_callgraph(std::string_view project_root, const std::vector<std::string>& files,
                               const TreeSitterAdapter& adapter) {
  return callgraph::analyze_files(
      project_root, files, adapter, [](std::string_view) { return std::string_view("go"); }, &summarize_go_tree);
}

}  // namespace korvane
