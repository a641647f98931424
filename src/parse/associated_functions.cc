#include "parse/associated_functions.h"

#include <algorithm>
#include <string_view>

namespace korvane {
namespace {

std::string_view type_of(TSNode node) { return ts_node_type(node); }

}  // namespace

std::vector<int> rust_associated_function_lines(const SyntaxTree& tree) {
  // Only item lists are walked: the file's top level and the bodies of modules, impls and traits. Function bodies
  // are not entered, so an impl written inside a function body is not seen (both ways of asking agree on it).
  std::vector<int> lines;
  std::vector<std::pair<TSNode, bool>> lists = {{tree.root(), false}};  // (item list, is a type body)
  while (!lists.empty()) {
    auto [list, type_body] = lists.back();
    lists.pop_back();
    for (uint32_t i = 0, n = ts_node_named_child_count(list); i < n; ++i) {
      TSNode item = ts_node_named_child(list, i);
      std::string_view type = type_of(item);
      if (type == "function_item" && type_body) {
        TSNode name = field(item, "name");
        if (!ts_node_is_null(name)) lines.push_back(static_cast<int>(ts_node_start_point(name).row) + 1);
      } else if (type == "impl_item" || type == "trait_item" || type == "mod_item") {
        TSNode body = field(item, "body");
        if (!ts_node_is_null(body)) lists.emplace_back(body, type != "mod_item");
      }
    }
  }
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  return lines;
}

}  // namespace korvane
