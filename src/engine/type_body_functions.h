// Which Rust functions of the graph are written inside an impl or trait block, found by parsing a Rust file the
// first time one of its functions is asked about. Call-target resolution asks only for the few candidates its
// project-wide guesses reach, so most files are never parsed again.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/symbol.h"
#include "parse/adapter.h"

namespace korvane {

class TypeBodyFunctions {
 public:
  // Reads files below `project_root` of at most `max_file_bytes` bytes with `adapter`, which must outlive this.
  TypeBodyFunctions(std::string project_root, const TreeSitterAdapter& adapter, int64_t max_file_bytes);

  // True when `symbol` is a Rust function whose name line is that of a function item in an impl or trait body.
  // A file that cannot be read or parsed has none. Safe to call from several threads at once.
  bool contains(const Symbol& symbol);

 private:
  const std::vector<int>& lines_of(const std::string& file);  // with mutex_ held

  std::string project_root_;
  const TreeSitterAdapter& adapter_;
  int64_t max_file_bytes_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::vector<int>> lines_by_file_;
};

}  // namespace korvane
