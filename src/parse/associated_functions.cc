#include "parse/associated_functions.h"

#include <algorithm>
#include <string_view>

namespace korvane {
namespace {

bool is_type_body(TSNode node) {
  if (ts_node_is_null(node) || std::string_view(ts_node_type(node)) != "declaration_list") return false;
  std::string_view owner = ts_node_type(ts_node_parent(node));
  return owner == "impl_item" || owner == "trait_item";
}

}  // namespace

std::vector<int> rust_associated_function_lines(const SyntaxTree& tree) {
  std::vector<int> lines;
  visit_tree(tree.root(), DEFAULT_WALK_LIMIT, [&](TSNode node) {
    if (std::string_view(ts_node_type(node)) != "function_item" || !is_type_body(ts_node_parent(node))) return;
    TSNode name = field(node, "name");
    if (!ts_node_is_null(name)) lines.push_back(static_cast<int>(ts_node_start_point(name).row) + 1);
  });
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  return lines;
}

}  // namespace korvane
