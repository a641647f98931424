// The Rust call-graph walker: a depth-limited walk that tracks the type of the current impl block and the
// innermost function item around each call.

#include <string>
#include <string_view>
#include <vector>

#include "parse/callgraph/callgraph.h"
#include "parse/callgraph/walk_support.h"

namespace korvane {
namespace {

using callgraph::for_each_child;
using callgraph::line_of;
using callgraph::MAX_WALK_DEPTH;
using callgraph::type_of;

// The walker keeps only a view of the source and a reference to the ModuleInfo, so both must
// outlive it. The enclosing impl type and caller travel as arguments of walk, so leaving a subtree
// restores the outer values with nothing to undo.
class RustWalker {
 public:
  RustWalker(std::string_view source, ModuleInfo& info) : source_(source), info_(info) {}

  void walk(TSNode node, int depth, std::string_view impl_type, std::string_view caller);

 private:
  std::string_view text(TSNode node) const { return node_text(node, source_); }
  void register_impl(TSNode impl, std::string_view type);
  void handle_use(TSNode use);
  std::string call_name(TSNode call) const;

  std::string_view source_;
  ModuleInfo& info_;
};

void RustWalker::walk(TSNode node, int depth, std::string_view impl_type, std::string_view caller) {
  // The root has depth 0, so nodes at depth 50 are still handled and those at 51 are not. A leaf
  // cannot be a definition, import or call, so it ends the walk too.
  if (depth > MAX_WALK_DEPTH || ts_node_child_count(node) == 0) return;
  std::string_view type = type_of(node);
  std::string_view children_type = impl_type;
  std::string_view children_caller = caller;
  if (type == "function_item") {
    TSNode name = first_child_of_type(node, "identifier");
    // A function under an impl type is kept out of the plain function map; register_impl records
    // the block's own functions as methods. A repeated name keeps the line of the last definition.
    if (impl_type.empty() && !ts_node_is_null(name)) info_.functions[std::string(text(name))] = line_of(node);
    if (type_of(field(node, "name")) == "identifier") children_caller = text(field(node, "name"));
  } else if (type == "impl_item") {
    TSNode type_node = field(node, "type");
    // In `impl Trait for Type` the implementing type follows the trait, so the last
    // type_identifier is the one to fall back on when the field is absent.
    if (ts_node_is_null(type_node)) type_node = callgraph::last_child_of_type(node, "type_identifier");
    std::string_view implemented = text(type_node);
    if (!implemented.empty()) {
      register_impl(node, implemented);
      children_type = implemented;
    }
  } else if (type == "use_declaration") {
    handle_use(node);
  } else if (type == "call_expression") {
    std::string name = call_name(node);
    if (!name.empty()) {
      // A call outside any function is recorded with an empty caller; resolve_precise_edges skips
      // it later.
      info_.calls.push_back({std::move(name), std::string(impl_type), line_of(node), std::string(caller)});
    }
  }
  // The children of a call are walked as well, so `f(g())` records f and then g.
  for_each_child(node, [&](TSNode child, const char*) {
    walk(child, depth + 1, children_type, children_caller);
    return true;
  });
}

// Methods of one type accumulate over all its impl blocks in the file.
void RustWalker::register_impl(TSNode impl, std::string_view type) {
  ClassInfo& info = info_.classes[std::string(type)];
  info.name = std::string(type);
  auto add_method = [&](TSNode item, const char*) {
    if (type_of(item) != "function_item") return true;
    TSNode name = first_child_of_type(item, "identifier");
    if (!ts_node_is_null(name)) info.methods[std::string(text(name))] = line_of(item);
    return true;
  };
  for_each_child(impl, add_method);
  for_each_child(first_child_of_type(impl, "declaration_list"), add_method);
}

// `use a::b::c` binds c; `use a::b::self` (or `{self}`) binds b. The target is the whole path text.
void RustWalker::handle_use(TSNode use) {
  std::string_view path = text(field(use, "argument"));
  std::vector<std::string_view> parts;
  // For `a::b::c` start moves from 0 to 3 to 6 and the parts are a, b and c. The last piece is
  // pushed before the break, so even an empty path leaves one part and back() below is valid.
  for (size_t start = 0;;) {
    size_t end = path.find("::", start);
    parts.push_back(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  std::string_view local = parts.back();
  if ((local == "self" || local == "{self}") && parts.size() > 1) local = parts[parts.size() - 2];
  info_.imports[std::string(local)] = std::string(path);
}

// An identifier callee gives its text, a field expression "<value>.<field>", a scoped identifier
// "<path>::<name>".
std::string RustWalker::call_name(TSNode call) const {
  // `self.run()` gives "self.run" and `Foo::new()` gives "Foo::new"; DefinitionIndex::resolve
  // splits them again on the same separator. Any other kind of callee gives an empty name, and
  // walk records no call for it.
  TSNode callee = field(call, "function");
  if (ts_node_is_null(callee)) return {};
  std::string_view type = type_of(callee);
  if (type == "identifier") return std::string(text(callee));
  if (type == "field_expression") {
    return callgraph::joined_call_name(text(field(callee, "value")), ".", text(field(callee, "field")));
  }
  if (type == "scoped_identifier") {
    return callgraph::joined_call_name(text(field(callee, "path")), "::", text(field(callee, "name")));
  }
  return {};
}

}  // namespace

bool summarize_rust_tree(const SyntaxTree& tree, ModuleInfo& info) {
  // Returning true makes analyze_files keep the file even when the walk found nothing.
  RustWalker(tree.source(), info).walk(tree.root(), 0, {}, {});
  return true;
}

ModuleMap analyze_rust_callgraph(std::string_view project_root, const std::vector<std::string>& files,
                                 const TreeSitterAdapter& adapter) {
  return callgraph::analyze_files(
      project_root, files, adapter, [](std::string_view) { return std::string_view("rust"); }, &summarize_rust_tree);
}

}  // namespace korvane
