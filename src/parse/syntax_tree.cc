#include "parse/syntax_tree.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <tuple>
#include <utility>

namespace korvane {

SyntaxTree::SyntaxTree(TSTree* tree, std::string_view source) noexcept : tree_(tree), source_(source) {}

// Members are initialised in declaration order, so owned_ already holds the string when source_ is
// pointed at it. A null pointer gives an empty source.
SyntaxTree::SyntaxTree(TSTree* tree, std::unique_ptr<const std::string> owned_source) noexcept
    : tree_(tree), owned_(std::move(owned_source)), source_(owned_ ? std::string_view(*owned_) : std::string_view()) {}

SyntaxTree::~SyntaxTree() {
  if (tree_) ts_tree_delete(tree_);
}

// The owned string lives on the heap, so source_ stays valid when the unique_ptr moves.
SyntaxTree::SyntaxTree(SyntaxTree&& other) noexcept
    : tree_(std::exchange(other.tree_, nullptr)), owned_(std::move(other.owned_)), source_(other.source_) {}

SyntaxTree& SyntaxTree::operator=(SyntaxTree&& other) noexcept {
  // Without this check, self-assignment would delete the tree and then keep the dangling pointer.
  if (this != &other) {
    if (tree_) ts_tree_delete(tree_);
    tree_ = std::exchange(other.tree_, nullptr);
    owned_ = std::move(other.owned_);
    source_ = other.source_;
  }
  return *this;
}

std::string_view SyntaxTree::text(TSNode node) const { return node_text(node, source_); }

std::string_view node_text(TSNode node, std::string_view source) {
  if (ts_node_is_null(node)) return {};
  uint32_t begin = ts_node_start_byte(node);
  uint32_t end = ts_node_end_byte(node);
  // Offsets are checked against this source, so a node paired with a shorter text gives an empty
  // view instead of making substr throw.
  if (end < begin || end > source.size()) return {};
  return source.substr(begin, end - begin);
}

namespace {

// Rows decide first and columns only break ties: (2, 9) comes before (3, 0).
bool point_less(TSPoint a, TSPoint b) { return a.row != b.row ? a.row < b.row : a.column < b.column; }

bool type_in(TSNode node, const std::string_view* types, size_t count) {
  std::string_view type = ts_node_type(node);
  for (size_t i = 0; i < count; ++i) {
    if (types[i] == type) return true;
  }
  return false;
}

// Calls fn(child) for each direct child, left to right, until fn returns false. A cursor keeps this linear;
// ts_node_child(i) would restart from the first child each time.
template <typename Fn>
void for_each_child(TSNode node, Fn&& fn) {
  if (ts_node_is_null(node) || ts_node_child_count(node) == 0) return;
  TreeCursor cursor(node);
  if (ts_tree_cursor_goto_first_child(cursor.get())) {
    do {
      if (!fn(cursor.node())) break;
    } while (ts_tree_cursor_goto_next_sibling(cursor.get()));
  }
}

}  // namespace

bool within(TSNode child, TSNode parent) {
  // Both tests are negated "less than", so shared edges count and a node lies within itself.
  return !point_less(ts_node_start_point(child), ts_node_start_point(parent)) &&
         !point_less(ts_node_end_point(parent), ts_node_end_point(child));
}

namespace {

bool same_node(TSNode a, TSNode b) { return ts_node_eq(a, b) && ts_node_start_byte(a) == ts_node_start_byte(b); }

bool same_extent(TSNode a, TSNode b) {
  return ts_node_start_byte(a) == ts_node_start_byte(b) && ts_node_end_byte(a) == ts_node_end_byte(b);
}

bool covers(TSNode node, TSNode target) {
  return ts_node_start_byte(node) <= ts_node_start_byte(target) && ts_node_end_byte(node) >= ts_node_end_byte(target);
}

// Target indices in walk order: by start byte, the longer (outer) node first, then by index.
std::vector<size_t> walk_order(const std::vector<TSNode>& targets) {
  std::vector<size_t> order(targets.size());
  std::iota(order.begin(), order.end(), size_t{0});
  auto key = [&](size_t i) {
    return std::make_tuple(ts_node_start_byte(targets[i]), ~ts_node_end_byte(targets[i]), i);
  };
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key(a) < key(b); });
  return order;
}

}  // namespace

void visit_with_ancestors(TSNode root, const std::vector<TSNode>& targets,
                          const std::function<void(size_t, const NodeContext&)>& fn) {
  if (ts_node_is_null(root) || targets.empty()) return;
  const std::vector<size_t> order = walk_order(targets);
  size_t next = 0;  // into order
  std::vector<TSNode> path;
  std::vector<TSNode> path_previous;  // the previous sibling of each node of `path`
  TSNode previous{};
  TreeCursor cursor(root);
  DeadlinePoll poll;
  while (next < order.size()) {
    poll.tick();
    TSNode node = cursor.node();
    TSNode target = targets[order[next]];
    if (ts_node_is_null(target)) {
      ++next;
      continue;
    }
    if (same_node(node, target)) {
      fn(order[next++], NodeContext{path, previous});
      continue;  // the next target may be this node again, or inside it
    }
    // Of two targets with one extent the order cannot tell which encloses the other: the outer one may be an
    // ancestor of the same extent, already passed on the way down to this node.
    if (same_extent(node, target)) {
      size_t level = path.size();
      while (level > 0 && same_extent(path[level - 1], target) && !same_node(path[level - 1], target)) --level;
      if (level > 0 && same_node(path[level - 1], target)) {
        fn(order[next++], NodeContext{std::span<const TSNode>(path.data(), level - 1), path_previous[level - 1]});
        continue;
      }
    }
    if (ts_node_start_byte(node) > ts_node_start_byte(target)) {
      ++next;  // the walk is past it: not a node of this tree
      continue;
    }
    if (covers(node, target) && ts_tree_cursor_goto_first_child(cursor.get())) {
      path.push_back(node);
      path_previous.push_back(previous);
      previous = TSNode{};
      continue;
    }
    // Step over this subtree: to the next sibling, climbing as far as needed.
    bool advanced = false;
    for (;;) {
      TSNode left = cursor.node();
      if (ts_tree_cursor_goto_next_sibling(cursor.get())) {
        previous = left;
        advanced = true;
        break;
      }
      if (path.empty() || !ts_tree_cursor_goto_parent(cursor.get())) break;
      path.pop_back();
      path_previous.pop_back();
    }
    if (!advanced) break;  // the rest of the targets lie outside the tree
  }
}

std::vector<TSNode> walk_tree(TSNode root, size_t max_nodes) {
  std::vector<TSNode> nodes;
  visit_tree(root, max_nodes, [&nodes](TSNode node) { nodes.push_back(node); });
  return nodes;
}

TSNode first_child_of_type(TSNode node, std::string_view type) {
  TSNode found{};
  for_each_child(node, [&](TSNode child) {
    if (type != ts_node_type(child)) return true;
    found = child;
    return false;
  });
  return found;
}

std::optional<std::string> identifier_text(TSNode node, std::string_view source) {
  static constexpr std::array<std::string_view, 5> kTypes = {"identifier", "type_identifier", "property_identifier",
                                                             "shorthand_property_identifier",
                                                             "shorthand_property_identifier_pattern"};
  if (ts_node_is_null(node) || !type_in(node, kTypes.data(), kTypes.size())) return std::nullopt;
  return std::string(node_text(node, source));
}

std::optional<std::string> last_identifier(TSNode node, std::string_view source) {
  static constexpr std::array<std::string_view, 3> kTypes = {"identifier", "type_identifier", "property_identifier"};
  TSNode last{};
  for_each_child(node, [&](TSNode child) {
    // Each match overwrites the one before, so the scan must run to the end: children a, ".", b
    // give b.
    if (type_in(child, kTypes.data(), kTypes.size())) last = child;
    return true;
  });
  if (ts_node_is_null(last)) return std::nullopt;
  return std::string(node_text(last, source));
}

std::string_view string_literal_value(TSNode node, std::string_view source) {
  std::string_view text = node_text(node, source);
  constexpr std::string_view kQuotes = "\"'`";
  size_t begin = text.find_first_not_of(kQuotes);
  if (begin == std::string_view::npos) return {};
  // A non-quote character exists by now, so this search cannot fail. For "it's" in double quotes,
  // begin is 1 and end is 4, giving it's with its inner quote kept.
  size_t end = text.find_last_not_of(kQuotes);
  return text.substr(begin, end - begin + 1);
}

}  // namespace korvane
