// Insertion-ordered maps keyed by text, used for every map of the graph whose order reports print.
#pragma once

#include <tsl/ordered_map.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};
struct TextEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

// Map text -> V in insertion order, with lookups by string_view.
template <typename V>
using OrderedMap = tsl::ordered_map<std::string, V, TextHash, TextEqual>;

// Map text -> list of T in insertion order. Writing through `at` creates an empty list for a new key, so appending
// works; `get` of a missing key yields an empty list without creating the key.
template <typename T>
class ListMap {
 public:
  using Map = OrderedMap<std::vector<T>>;

  std::vector<T>& at(std::string_view key) {
    auto it = map_.find(key);
    if (it == map_.end()) it = map_.emplace(std::string(key), std::vector<T>{}).first;
    return it.value();
  }
  const std::vector<T>& get(std::string_view key) const {
    static const std::vector<T> kEmpty;
    auto it = map_.find(key);
    return it == map_.end() ? kEmpty : it->second;
  }
  bool contains(std::string_view key) const { return map_.find(key) != map_.end(); }
  size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  void clear() { map_.clear(); }

  typename Map::const_iterator begin() const { return map_.begin(); }
  typename Map::const_iterator end() const { return map_.end(); }

 private:
  Map map_;
};

}  // namespace korvane
