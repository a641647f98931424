// Records of the precise call graph: one summary per analysed file (its classes, functions, imports and calls)
// and the precise edges resolved from the summaries of all files of one language.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "model/ordered_map.h"

namespace korvane {

// A class, struct or implemented type.
struct ClassInfo {
  std::string name;
  OrderedMap<int> methods;  // method name -> 1-based line where its definition starts
};

// One call written in an analysed file.
struct CallSite {
  std::string name;        // "save", "self.repo.save", "Point::new", ...
  std::string class_name;  // the enclosing class or implemented type; empty outside one
  int line = 0;            // 1-based line of the call
  // The plain name of the innermost function or method definition that encloses the call and that the symbol
  // extractor also turns into a symbol; empty for calls outside every such definition.
  std::string caller;
};

// The summary of one analysed file. Maps keep insertion order; assigning an existing key keeps its position.
struct ModuleInfo {
  std::string filepath;             // project-relative, as passed in
  OrderedMap<ClassInfo> classes;    // class name -> class
  OrderedMap<int> functions;        // function name -> 1-based line of its definition
  OrderedMap<std::string> imports;  // local name -> imported target text
  std::vector<CallSite> calls;      // in the language walker's order
};

// Path -> summary, in the order the files were given (files that could not be analysed are left out).
using ModuleMap = std::vector<std::pair<std::string, ModuleInfo>>;

// A call edge resolved through receivers, classes and imports. kind: "call", "method_call" or "import_call".
struct PreciseEdge {
  std::string caller_file;
  std::string caller_name;
  std::string callee_file;
  int callee_line = 0;
  std::string kind;
  bool operator==(const PreciseEdge&) const = default;
};

}  // namespace korvane
