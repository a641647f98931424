// Which Rust functions of the graph are written inside an impl or trait block: known for the files a scan parsed
// (their extraction records it), found by parsing a Rust file the first time one of its functions is asked about
// otherwise (files restored from the incremental cache). Call-target resolution asks only for the candidates its
// project-wide guesses reach, so few restored files are parsed again.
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
  // `known` holds the answer (name lines, ascending) for files already parsed.
  TypeBodyFunctions(std::string project_root, const TreeSitterAdapter& adapter, int64_t max_file_bytes,
                    std::unordered_map<std::string, std::vector<int>> known = {});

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
