// Small graphs and project trees for the import-resolver tests.
#pragma once

#include <fmt/format.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "discovery_test_tree.h"
#include "model/records.h"
#include "resolve/import_resolver.h"

namespace korvane::resolver_testing {

using discovery_testing::TestTree;
using Files = std::vector<std::string>;

// A graph under construction plus the project folder the resolver reads its configuration from.
class Project {
 public:
  // Known files without symbols (the resolver only needs the per-file keys).
  void files(std::initializer_list<std::string> paths) {
    for (const std::string& path : paths) graph.file_symbols.at(path);
  }

  // Adds a symbol and returns its id. `end_line` 0 means unknown.
  std::string symbol(const std::string& file, const std::string& name, const std::string& kind, int line,
                     int end_line = 0, const std::string& visibility = "private", int col = 0) {
    Symbol s;
    s.id = fmt::format("{}::{}::{}", file, name, line);
    s.name = name;
    s.kind = kind;
    s.file = file;
    s.line = line;
    s.end_line = end_line;
    s.col = col;
    s.visibility = visibility;
    graph.file_symbols.at(file).push_back(s.id);
    graph.symbols.insert_or_assign(s);
    return s.id;
  }

  void export_local(const std::string& file, const std::string& exported, const std::string& source) {
    graph.file_exports.at(file).push_back({exported, source, std::nullopt, 1, "local"});
  }
  void export_from(const std::string& file, const std::string& exported, const std::string& source,
                   const std::string& module) {
    graph.file_exports.at(file).push_back({exported, source, module, 1, "reexport"});
  }
  void export_all(const std::string& file, const std::string& module) {
    graph.file_exports.at(file).push_back({"*", "*", module, 1, "wildcard"});
  }
  void import_binding(const std::string& file, const std::string& local, const std::string& imported,
                      const std::string& module) {
    graph.file_import_bindings.at(file).push_back({local, imported, module, 1, "named"});
  }

  // Writes a file of the project folder (configuration files; sources need no content).
  void write(const std::string& rel, const std::string& content) const { tree.write(rel, content); }

  // A resolver with its indices built, over the graph as it is now.
  ImportResolver& resolver() {
    resolver_ = std::make_unique<ImportResolver>(tree.root(), graph);
    resolver_->build_indices();
    return *resolver_;
  }

  RepoGraph graph;
  TestTree tree;

 private:
  std::unique_ptr<ImportResolver> resolver_;
};

}  // namespace korvane::resolver_testing
