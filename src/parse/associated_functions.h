// Functions that belong to a type: in Rust, the `fn` items written inside an `impl` or `trait` block. The symbol
// extractor stores them with kind "function", like free functions, but a call without a receiver or path cannot
// reach one defined in another file.
#pragma once

#include <vector>

#include "parse/syntax_tree.h"

namespace korvane {

// The 1-based lines of the names of every function item of a Rust tree that lies directly in the body of an impl
// or trait block (generic impls included) written at the top level or in modules, ascending and without repeats.
std::vector<int> rust_associated_function_lines(const SyntaxTree& tree);

}  // namespace korvane
