/*
 * Owns a tree-sitter tree along with its source text, and answers small questions about nodes:
 * their text, their containment and their matching children. Text lookups go through one
 * bounds-checked slice of the source by byte offset, so the views they return last only as long as
 * those bytes. Child searches share a cursor loop whose callback decides when to stop, and they
 * report a miss as a zeroed node or nullopt.
 */
#include "parse/syntax_tree.h"

#include <array>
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
  TSTreeCursor cursor = ts_tree_cursor_new(node);
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do {
      // Stopping early leaves by break, not return, so the cursor is still deleted below.
      if (!fn(ts_tree_cursor_current_node(&cursor))) break;
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  ts_tree_cursor_delete(&cursor);
}

}  // namespace

bool within(TSNode child, TSNode parent) {
  // Both tests are negated "less than", so shared edges count and a node lies within itself.
  return !point_less(ts_node_start_point(child), ts_node_start_point(parent)) &&
         !point_less(ts_node_end_point(parent), ts_node_end_point(child));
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
