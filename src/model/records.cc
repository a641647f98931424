#include "model/records.h"

#include <algorithm>

#include "util/parallel.h"

namespace korvane {

SymbolIds::SymbolIds(const SymbolIds& other) { *this = other; }

SymbolIds& SymbolIds::operator=(const SymbolIds& other) {
  if (this == &other) return *this;
  texts_ = other.texts_;
  numbers_.clear();
  for (size_t number = 0; number < texts_.size(); ++number)
    numbers_.emplace(texts_[number], static_cast<uint32_t>(number));
  return *this;
}

uint32_t SymbolIds::intern(std::string_view id) {
  auto it = numbers_.find(id);
  if (it != numbers_.end()) return it->second;
  const auto number = static_cast<uint32_t>(texts_.size());
  const std::string& text = texts_.emplace_back(id);
  numbers_.emplace(text, number);
  return number;
}

std::optional<uint32_t> SymbolIds::find(std::string_view id) const {
  auto it = numbers_.find(id);
  if (it == numbers_.end()) return std::nullopt;
  return it->second;
}

std::vector<size_t>& EdgeLists::at(uint32_t id) {
  if (id >= lists_.size()) {
    lists_.resize(id + 1);
    made_.resize(id + 1);
  }
  if (!made_[id]) {
    made_[id] = true;
    order_.push_back(id);
  }
  return lists_[id];
}

const std::vector<size_t>& EdgeLists::get(uint32_t id) const {
  static const std::vector<size_t> kEmpty;
  return id < lists_.size() ? lists_[id] : kEmpty;
}

size_t RepoGraph::add_edge(std::string_view source, std::string_view target, double weight, std::string_view kind) {
  const uint32_t from = ids.intern(source);
  const uint32_t to = ids.intern(target);
  return add_edge(Edge{from, to, weight, std::string(kind)});
}

size_t RepoGraph::add_edge(Edge edge) {
  const uint32_t source = edge.source;
  return add_edge_under(source, std::move(edge));
}

size_t RepoGraph::add_edge_under(uint32_t source_key, Edge edge) {
  size_t index = edges.size();
  outgoing.at(source_key).push_back(index);
  incoming.at(edge.target).push_back(index);
  edges.push_back(std::move(edge));
  return index;
}

std::vector<uint32_t> RepoGraph::symbol_positions_by_id() const {
  // From this many symbols on, the lookups are spread over threads. Each symbol's id has at most one number, so
  // the threads write disjoint entries.
  constexpr size_t kParallelLookups = 16384;
  std::vector<uint32_t> positions(ids.size(), NO_SYMBOL_POSITION);
  const unsigned threads = symbols.size() >= kParallelLookups ? std::min(available_cores(), 4u) : 1u;
  parallel_for_slices(symbols.size(), threads, [&](size_t begin, size_t end) {
    auto it = symbols.begin() + static_cast<std::ptrdiff_t>(begin);
    for (size_t position = begin; position < end; ++position, ++it) {
      if (std::optional<uint32_t> number = ids.find(it->first)) positions[*number] = static_cast<uint32_t>(position);
    }
  });
  return positions;
}

const std::vector<size_t>& RepoGraph::outgoing_of(std::string_view id) const {
  static const std::vector<size_t> kEmpty;
  std::optional<uint32_t> number = ids.find(id);
  return number ? outgoing.get(*number) : kEmpty;
}

const std::vector<size_t>& RepoGraph::incoming_of(std::string_view id) const {
  static const std::vector<size_t> kEmpty;
  std::optional<uint32_t> number = ids.find(id);
  return number ? incoming.get(*number) : kEmpty;
}

const Symbol* RepoGraph::find_symbol(std::string_view id) const {
  auto it = symbols.find(id);
  return it == symbols.end() ? nullptr : &it->second;
}

Symbol* RepoGraph::find_symbol(std::string_view id) {
  auto it = symbols.find(id);
  return it == symbols.end() ? nullptr : &it.value();
}

}  // namespace korvane
