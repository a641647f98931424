// The collectors against a real language server: clangd on a small C++ project. Skipped where clangd is not
// installed (CI installs Debian's clangd).
#include <gtest/gtest.h>

#include <cstdlib>

#include "cli/lsp_evidence.h"
#include "lsp/collectors.h"
#include "lsp/registry.h"
#include "support/temp_project.h"
#include "util/piped_process.h"
#include "util/process.h"

namespace korvane {
namespace {

using testing_support::TempProject;

// Limit handed to each collector call on its own, so the calls do not share one budget.
constexpr double kTimeout = 30.0;

TEST(LspWithClangd, DefinitionReferencesHoverAndSymbolTree) {
  const char* path = std::getenv("PATH");
  // getenv gives null for an unset variable, and a std::string must not be built from null, hence
  // the empty text.
  if (!find_executable("clangd", path ? path : "")) GTEST_SKIP() << "clangd is not installed";
  TempProject project("clangd");
  project.write("shapes.h",
                "#pragma once\n"
                "struct Box {\n"
                "  int w;\n"
                "  int h;\n"
                "};\n"
                "/// The area of a box.\n"
                "inline int area(const Box& b) { return b.w * b.h; }\n");
  project.write("main.cc",
                "#include \"shapes.h\"\n"
                "\n"
                "int twice(const Box& b) { return area(b) + area(b); }\n"
                "\n"
                "int main() {\n"
                "  Box b{2, 3};\n"
                "  return twice(b);\n"
                "}\n");
  // The root in directory lets the relative main.cc be resolved. broken.cc, written later, has no
  // entry here.
  project.write("compile_commands.json", "[{\"directory\": \"" + project.root() +
                                             "\", \"file\": \"main.cc\", \"arguments\": [\"c++\", \"-std=c++17\", "
                                             "\"-c\", \"main.cc\"]}]\n");
  ASSERT_EQ(detect_lsp_server(project.root(), "cpp", std::string("main.cc")).server_name, "clangd");

  LspRunResult evidence = collect_lsp_symbol_evidence(project.root(), "main.cc", 3, "area", kTimeout);
  ASSERT_EQ(evidence.status, "ok") << evidence.reason;
  EXPECT_EQ(evidence.server, "clangd");
  EXPECT_EQ(evidence.workspace_root, project.root());
  ASSERT_EQ(evidence.definitions.size(), 1u);
  EXPECT_EQ(evidence.definitions[0].file, "shapes.h");
  EXPECT_EQ(evidence.definitions[0].line, 7);
  EXPECT_EQ(evidence.definitions[0].col, 12);
  int calls_in_main = 0;
  // The comparison result is added as 0 or 1. Both calls stand on the same line and differ only in
  // column, so losing one to duplicate removal would give 1.
  for (const LspLocation& ref : evidence.references) calls_in_main += ref.file == "main.cc" && ref.line == 3;
  EXPECT_EQ(calls_in_main, 2);

  std::optional<LspHoverInfo> hover = collect_lsp_hover(project.root(), "main.cc", 3, "area", kTimeout);
  ASSERT_TRUE(hover);
  EXPECT_NE(hover->contents.find("area"), std::string::npos) << hover->contents;
  EXPECT_NE(hover->contents.find("The area of a box."), std::string::npos) << hover->contents;

  std::vector<LspSymbolInfo> tree = collect_lsp_symbol_tree(project.root(), "shapes.h", kTimeout);
  // Only top-level symbols count here; w and h must hang below Box.
  ASSERT_EQ(tree.size(), 2u);
  EXPECT_EQ(tree[0].name, "Box");
  EXPECT_EQ(tree[0].kind_name, "class");  // clangd reports structs as classes, with the detail "struct"
  EXPECT_EQ(tree[0].detail, "struct");
  EXPECT_EQ(tree[0].file, "shapes.h");
  ASSERT_EQ(tree[0].children.size(), 2u);
  EXPECT_EQ(tree[0].children[0].name, "w");
  EXPECT_EQ(tree[0].children[0].kind_name, "field");
  EXPECT_EQ(tree[1].name, "area");
  EXPECT_EQ(tree[1].kind_name, "function");
  EXPECT_EQ(tree[1].line, 7);

  // The undeclared name gives a compile error on the file's only line. It is written only now, so
  // the earlier queries ran without it.
  project.write("broken.cc", "int f() { return undefined_name; }\n");
  std::vector<LspRunResult> diagnostics = collect_lsp_diagnostics(project.root(), {"broken.cc"}, kTimeout);
  ASSERT_EQ(diagnostics.size(), 1u);
  ASSERT_EQ(diagnostics[0].status, "ok") << diagnostics[0].reason;
  ASSERT_FALSE(diagnostics[0].diagnostics.empty());
  EXPECT_EQ(diagnostics[0].diagnostics[0].file, "broken.cc");
  EXPECT_EQ(diagnostics[0].diagnostics[0].severity, "error");
  EXPECT_EQ(diagnostics[0].diagnostics[0].line, 1);
  // Each of the four collector calls above needed a server process, and none may remain.
  EXPECT_EQ(live_piped_process_count(), 0);
}

}  // namespace
}  // namespace korvane
