// A graph builder for tests: files with symbols, imports and edges, added one call at a time.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "model/records.h"

namespace korvane::testing_support {

// A symbol with the id "<file>::<name>::<line>"; the other fields keep their defaults.
inline Symbol make_symbol(const std::string& file, const std::string& name, int line,
                          const std::string& kind = "function") {
  Symbol s;
  s.id = file + "::" + name + "::" + std::to_string(line);
  s.name = name;
  s.kind = kind;
  s.file = file;
  s.line = line;
  return s;
}

// Stores `symbol` in `graph` and lists it under its file; returns the stored symbol.
inline const Symbol& list_symbol(RepoGraph& graph, Symbol symbol) {
  graph.file_symbols.at(symbol.file).push_back(symbol.id);
  return graph.symbols.insert_or_assign(std::move(symbol)).first->second;
}

class GraphBuilder {
 public:
  GraphBuilder& file(const std::string& path, std::vector<std::string> imports = {}) {
    graph.file_symbols.at(path);
    graph.file_imports.at(path) = std::move(imports);
    return *this;
  }
  // Adds a symbol and returns its id.
  std::string symbol(const std::string& file, const std::string& name, int line, const std::string& kind = "function",
                     const std::string& visibility = "public", int end_line = 0) {
    Symbol s = make_symbol(file, name, line, kind);
    s.end_line = end_line;
    s.visibility = visibility;
    return list_symbol(graph, std::move(s)).id;
  }
  GraphBuilder& edge(const std::string& from, const std::string& to, const std::string& kind = "call") {
    graph.add_edge(from, to, 0.5, kind);
    return *this;
  }
  RepoGraph graph;
};

}  // namespace korvane::testing_support
