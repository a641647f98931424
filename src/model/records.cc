#include "model/records.h"

namespace korvane {

size_t RepoGraph::add_edge(Edge edge) {
  size_t index = edges.size();
  outgoing.at(edge.source).push_back(index);
  incoming.at(edge.target).push_back(index);
  edges.push_back(std::move(edge));
  return index;
}

size_t RepoGraph::add_edge_under(std::string_view source_key, Edge edge) {
  size_t index = edges.size();
  outgoing.at(source_key).push_back(index);
  incoming.at(edge.target).push_back(index);
  edges.push_back(std::move(edge));
  return index;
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
