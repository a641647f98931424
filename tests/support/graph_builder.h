// A graph builder for tests: files with symbols, imports and edges, added one call at a time.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "model/records.h"

namespace korvane::testing_support {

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
    Symbol s;
    s.id = file + "::" + name + "::" + std::to_string(line);
    s.name = name;
    s.kind = kind;
    s.file = file;
    s.line = line;
    s.end_line = end_line;
    s.visibility = visibility;
    graph.file_symbols.at(file).push_back(s.id);
    graph.symbols.insert_or_assign(s);
    return s.id;
  }
  GraphBuilder& edge(const std::string& from, const std::string& to, const std::string& kind = "call") {
    graph.add_edge(from, to, 0.5, kind);
    return *this;
  }
  RepoGraph graph;
};

}  // namespace korvane::testing_support
