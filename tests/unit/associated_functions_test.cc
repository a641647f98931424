#include "parse/associated_functions.h"

#include <gtest/gtest.h>

#include <vector>

#include "parse/adapter.h"

namespace korvane {
namespace {

TEST(RustAssociatedFunctions, ImplAndTraitBodiesOnly) {
  static TreeSitterAdapter adapter;
  const char* source =
      "fn free() {}\n"                           // 1
      "impl Point {\n"                           // 2
      "    pub fn new() -> Self { Point {} }\n"  // 3
      "    fn len(&self) -> usize {\n"           // 4
      "        fn nested() {}\n"                 // 5: a function inside a method body is free
      "        0\n"
      "    }\n"
      "}\n"
      "impl<T> Stack<T> {\n"                  // 9: generic impls give no impl symbol, but count
      "    fn push(&mut self, item: T) {}\n"  // 10
      "}\n"
      "trait Shape {\n"
      "    fn area(&self) -> f64;\n"                          // 13: a signature, not a function item
      "    fn describe(&self) -> String { String::new() }\n"  // 14
      "}\n"
      "mod inner {\n"
      "    fn helper() {}\n"  // 17: module functions are free
      "}\n";
  auto tree = adapter.parse(source, "rust");
  ASSERT_TRUE(tree);
  EXPECT_EQ(rust_associated_function_lines(*tree), (std::vector<int>{3, 4, 10, 14}));
}

}  // namespace
}  // namespace korvane
