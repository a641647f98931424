// A parsed tree-sitter tree together with the bytes it was parsed from, and the node helpers every extractor
// uses. Nodes (TSNode) are small values that point into their tree: they are valid only while the SyntaxTree
// that produced them is alive. Byte offsets of nodes index into the tree's source().
#pragma once

#include <tree_sitter/api.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/deadline.h"

namespace korvane {

// Move-only owner of one TSTree. The source is either borrowed (the caller keeps the bytes alive and unchanged
// for as long as the tree or any of its nodes is used) or owned by the tree.
class SyntaxTree {
 public:
  // Takes ownership of `tree` (non-null) and borrows `source`.
  SyntaxTree(TSTree* tree, std::string_view source) noexcept;
  // Takes ownership of `tree` (non-null) and of the source it was parsed from.
  SyntaxTree(TSTree* tree, std::unique_ptr<const std::string> owned_source) noexcept;
  ~SyntaxTree();
  SyntaxTree(SyntaxTree&& other) noexcept;
  SyntaxTree& operator=(SyntaxTree&& other) noexcept;
  SyntaxTree(const SyntaxTree&) = delete;
  SyntaxTree& operator=(const SyntaxTree&) = delete;

  TSNode root() const { return ts_tree_root_node(tree_); }
  std::string_view source() const { return source_; }
  const TSTree* get() const { return tree_; }

  // node_text(node, source()).
  std::string_view text(TSNode node) const;

 private:
  TSTree* tree_ = nullptr;
  std::unique_ptr<const std::string> owned_;
  std::string_view source_;
};

// The node's source bytes (a view into `source`); empty for a null node or a range outside `source`. The
// adapter parses UTF-8 text, so the bytes are UTF-8 too.
std::string_view node_text(TSNode node, std::string_view source);

// True when `child` lies within `parent`: its start point is not before the parent's start and its end point
// is not after the parent's end, comparing (row, column) pairs.
bool within(TSNode child, TSNode parent);

// Owns one TSTreeCursor, so that a walk that throws (a passed deadline, say) still frees it.
class TreeCursor {
 public:
  explicit TreeCursor(TSNode node) : cursor_(ts_tree_cursor_new(node)) {}
  ~TreeCursor() { ts_tree_cursor_delete(&cursor_); }
  TreeCursor(const TreeCursor&) = delete;
  TreeCursor& operator=(const TreeCursor&) = delete;
  TSTreeCursor* get() { return &cursor_; }
  TSNode node() const { return ts_tree_cursor_current_node(&cursor_); }

 private:
  TSTreeCursor cursor_;
};

// Calls fn(node) for every node of the subtree of `root` in pre-order (a node before its children, children
// left to right), stopping after `max_nodes` nodes. Iterative, so deep trees cannot exhaust the stack. Nothing
// for a null root. Polls the thread's deadline (util/deadline.h) and throws TimeoutError once it has passed.
template <typename Fn>
void visit_tree(TSNode root, size_t max_nodes, Fn&& fn) {
  if (ts_node_is_null(root) || max_nodes == 0) return;
  TreeCursor cursor(root);
  DeadlinePoll poll;
  size_t visited = 0;
  for (;;) {
    fn(cursor.node());
    if (++visited >= max_nodes) break;
    poll.tick();
    if (ts_tree_cursor_goto_first_child(cursor.get())) continue;
    bool advanced = false;
    do {
      if (ts_tree_cursor_goto_next_sibling(cursor.get())) {
        advanced = true;
        break;
      }
    } while (ts_tree_cursor_goto_parent(cursor.get()));  // false once back at root: the walk is done
    if (!advanced) break;
  }
}

// Where a node sits in its tree, as visit_with_ancestors finds it. Valid during the callback only.
struct NodeContext {
  std::span<const TSNode> ancestors;  // root first, parent last; empty for the root itself
  TSNode previous_sibling;            // the sibling just before the node (named or not), null for a first child

  TSNode parent() const { return ancestors.empty() ? TSNode{} : ancestors.back(); }
};

// Calls fn(i, context) for every targets[i] that is a node of the tree under `root`, in document order (by start
// byte, an outer node before the nodes inside it, equal targets in index order). One walk of the tree serves
// all targets and steps over every subtree that ends before the next one, so the cost stays linear in the tree
// however deep it is, where ts_node_parent and ts_node_prev_sibling search down from the root at every call.
// Polls the thread's deadline like visit_tree.
void visit_with_ancestors(TSNode root, const std::vector<TSNode>& targets,
                          const std::function<void(size_t, const NodeContext&)>& fn);

inline constexpr size_t DEFAULT_WALK_LIMIT = 500000;

// The child of `node` under the field `name`; a null node when there is none or `node` is null (trees with
// syntax errors lack fields).
inline TSNode field(TSNode node, std::string_view name) {
  if (ts_node_is_null(node)) return node;
  return ts_node_child_by_field_name(node, name.data(), static_cast<uint32_t>(name.size()));
}

// The first direct child (named or not) for which pred(child) holds, or a null node. A cursor keeps this linear
// where ts_node_child(i) restarts from the first child each time.
template <typename Pred>
TSNode find_child(TSNode node, Pred&& pred) {
  TSNode found{};
  if (ts_node_is_null(node) || ts_node_child_count(node) == 0) return found;
  TreeCursor cursor(node);
  if (ts_tree_cursor_goto_first_child(cursor.get())) {
    do {
      TSNode child = cursor.node();
      if (pred(child)) {
        found = child;
        break;
      }
    } while (ts_tree_cursor_goto_next_sibling(cursor.get()));
  }
  return found;
}

// Every node of the subtree in pre-order, at most `max_nodes` of them (see visit_tree).
std::vector<TSNode> walk_tree(TSNode root, size_t max_nodes = DEFAULT_WALK_LIMIT);

// The first direct child (named or not) whose type is `type`; a null node when there is none.
TSNode first_child_of_type(TSNode node, std::string_view type);

// The node's text when its type is identifier, type_identifier, property_identifier,
// shorthand_property_identifier or shorthand_property_identifier_pattern; nullopt otherwise or for a null node.
std::optional<std::string> identifier_text(TSNode node, std::string_view source);

// The text of the last direct child of type identifier, type_identifier or property_identifier, or nullopt.
std::optional<std::string> last_identifier(TSNode node, std::string_view source);

// The node's text without its leading and trailing double quotes, single quotes and backquotes (all of them).
std::string_view string_literal_value(TSNode node, std::string_view source);

}  // namespace korvane
