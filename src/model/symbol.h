// One code symbol: a definition found in a source file.
#pragma once

#include <string>

namespace korvane {

struct Symbol {
  std::string id;    // "<file>::<name>::<line>"
  std::string name;  // as written in source
  std::string kind;  // "function", "method", "class", ...
  std::string file;
  int line = 0;
  int end_line = 0;  // 0: unknown
  int col = 0;
  std::string visibility = "private";  // "exported", "public" or "private"
  std::string docstring;
  std::string signature;
  std::string return_type;
  std::string params;
  double pagerank = 0.0;
};

}  // namespace korvane
