// Declared return types and parameter lists of functions and methods, copied from the source text into the
// symbols' `return_type` and `params` fields. Nothing is inferred: an unannotated function keeps an empty return
// type (its parameter list, names only, is still copied).
//
// Pure function of the tree and the file's symbols: safe to call from several threads at once.
#pragma once

#include <string_view>
#include <vector>

#include "model/records.h"
#include "parse/syntax_tree.h"

namespace korvane {

// Fills `return_type` and `params` of the file's function, method and lambda symbols (`symbols`, in the file's
// order) from the function nodes of `tree` that start on the symbol's line; when several symbols share a line the
// last one is the candidate. A symbol that already has either field is left alone, and the first function node
// (in a depth-first walk limited to 30 levels) that yields anything fills it. Parameters are the parameter
// list's entries, each stripped, joined with ", ". Returns the number of fields filled (each non-empty return
// type and each non-empty parameter list counts one); 0 for languages without type annotations ("python",
// "typescript", "tsx", "go", "rust", "java", "kotlin", "swift", "c_sharp" and "cpp" have them).
int extract_types_for_file(const SyntaxTree& tree, std::string_view lang, std::vector<Symbol>& symbols);

}  // namespace korvane
