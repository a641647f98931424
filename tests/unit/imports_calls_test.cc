/*
 * Parses short sources in many languages and compares the imports and calls found in them with
 * exact lists, order included. The two table tests send each row through imports_of or calls_of,
 * which parse the text and hand the tree to the extractor; describe turns a wrong result into
 * readable text. The other tests settle how nested calls get their kind and run the same
 * extraction from several threads. One adapter is shared by them all, while a new tree is made for
 * each extraction.
 */
#include "parse/imports_calls.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "parse/adapter.h"

namespace korvane {
namespace {

// Built on first use, and the language guarantees a single construction even if several threads
// arrive together. Callers get a const reference, so the tests use only what the adapter offers as
// const.
const TreeSitterAdapter& adapter() {
  static TreeSitterAdapter instance;
  return instance;
}

// A failed parse gives an empty list rather than an error. A row that expects entries then fails,
// but a row that expects none passes whether the language has no grammar or just no import query.
std::vector<ImportEntry> imports_of(std::string_view lang, const std::string& source) {
  std::optional<SyntaxTree> tree = adapter().parse(source, lang);
  if (!tree) return {};
  return extract_imports(adapter(), *tree, lang);
}

std::vector<CallReference> calls_of(std::string_view lang, const std::string& source) {
  std::optional<SyntaxTree> tree = adapter().parse(source, lang);
  if (!tree) return {};
  return extract_calls(adapter(), *tree, lang);
}

// Used only in failure messages: two entries print as "abc@1 zlib@1 ", in the order they were
// returned.
std::string describe(const std::vector<ImportEntry>& entries) {
  std::string out;
  for (const ImportEntry& e : entries) out += e.module + "@" + std::to_string(e.line) + " ";
  return out;
}

// Adds the kind after the line, as in "len@1:direct ", so a wrong kind can be told from a wrong
// line.
std::string describe(const std::vector<CallReference>& calls) {
  std::string out;
  for (const CallReference& c : calls) out += c.name + "@" + std::to_string(c.line) + ":" + c.kind + " ";
  return out;
}

// The label only names the row in a failure message. The expected vector is compared element by
// element, so its order matters.
struct ImportCase {
  const char* label;
  const char* lang;
  const char* source;
  std::vector<ImportEntry> expected;
};

TEST(ImportsCallsExtraction, ImportsPerLanguage) {
  const ImportCase cases[] = {
      {"python relative and aliased",
       "python",
       "import os.path\nfrom . import views\nfrom ..core import engine\nimport numpy as np\nfrom pkg.sub import x\n",
       {{"os.path", 1}, {".", 2}, {"..core", 3}, {"numpy", 4}, {"pkg.sub", 5}}},
      {"python: two modules on one line, sorted by text", "python", "import zlib, abc\n", {{"abc", 1}, {"zlib", 1}}},
      {"javascript: only ES import sources; require and re-exports come elsewhere",
       "javascript",
       "import x from \"./a\";\nconst y = require(\"./b\");\nexport { a } from \"./c\";\nimport { p, q } from "
       "'react';\n",
       {{"./a", 1}, {"react", 4}}},
      {"javascript: same module twice on a line counts once, on two lines twice",
       "javascript",
       "import \"./a\"; import \"./a\";\nimport \"./a\";\n",
       {{"./a", 1}, {"./a", 2}}},
      {"typescript scoped package", "typescript", "import { api } from \"@scope/pkg\";\n", {{"@scope/pkg", 1}}},
      {"tsx",
       "tsx",
       "import React from 'react';\nimport { Api } from '../lib/api';\n",
       {{"react", 1}, {"../lib/api", 2}}},
      {"go import block",
       "go",
       "package main\n\nimport (\n\t\"fmt\"\n\t\"shop/internal/cart\"\n)\n",
       {{"fmt", 4}, {"shop/internal/cart", 5}}},
      {"rust: two-segment paths, plain names, and the forms that give nothing",
       "rust",
       "use std::fmt;\nuse serde::{Deserialize, Serialize};\nuse log;\nextern crate alloc;\nuse crate::a;\n"
       "use self::b;\nuse super::c;\nuse std::collections::HashMap;\nuse a::b; use c::d;\n",
       {{"std", 1}, {"serde", 2}, {"log", 3}, {"alloc", 4}, {"c", 9}}},
      {"c: quoted include without quotes, system include with brackets",
       "c",
       "#include \"util/str.h\"\n#include <stdio.h>\n",
       {{"util/str.h", 1}, {"<stdio.h>", 2}}},
      {"cpp", "cpp", "#include <vector>\n#include \"widget.h\"\n", {{"<vector>", 1}, {"widget.h", 2}}},
      {"java",
       "java",
       "import java.util.List;\nimport static org.junit.Assert.assertEquals;\n",
       {{"java.util.List", 1}, {"org.junit.Assert.assertEquals", 2}}},
      {"kotlin", "kotlin", "import kotlinx.coroutines.flow.Flow\n", {{"kotlinx.coroutines.flow.Flow", 1}}},
      {"swift", "swift", "import Foundation\n", {{"Foundation", 1}}},
      {"c_sharp",
       "c_sharp",
       "using System.Collections.Generic;\nusing Json = Newtonsoft.Json;\n",
       {{"System.Collections.Generic", 1}, {"Newtonsoft.Json", 2}}},
      {"php", "php", "<?php\nuse App\\Models\\User;\n", {{"App\\Models\\User", 2}}},
      {"ruby: require, require_relative and load only",
       "ruby",
       "require 'json'\nrequire_relative \"./lib/parser\"\nputs 'not an import'\nload 'tasks.rb'\n",
       {{"json", 1}, {"./lib/parser", 2}, {"tasks.rb", 4}}},
      {"no import query", "html", "<script src=\"a.js\"></script>\n", {}},
      {"unknown language", "markdown", "# title\n", {}},
  };
  for (const ImportCase& c : cases) {
    // EXPECT lets the remaining languages run after one fails. The second extraction, for the
    // message, happens only on failure, because gtest skips the streamed part when the check
    // holds.
    EXPECT_EQ(imports_of(c.lang, c.source), c.expected) << c.label << ": " << describe(imports_of(c.lang, c.source));
  }
}

struct CallCase {
  const char* label;
  const char* lang;
  const char* source;
  std::vector<CallReference> expected;
};

TEST(ImportsCallsExtraction, CallsAndTheirKinds) {
  // Calls are ordered by line, then by name: print(len(items)) gives len before print although
  // print is the outer call, and __init__ comes before super because '_' sorts ahead of lower-case
  // letters. Two calls of helper on one line give one entry.
  const CallCase cases[] = {
      {"python: nested calls ordered by name; attribute calls are member calls",
       "python",
       "print(len(items))\nself.save()\nsuper().__init__()\nhelper(x); helper(y)\n",
       {{"len", 1, "direct"},
        {"print", 1, "direct"},
        {"save", 2, "member"},
        {"__init__", 3, "member"},
        {"super", 3, "direct"},
        {"helper", 4, "direct"}}},
      {"javascript",
       "javascript",
       "render();\napi.client.get(url);\n",
       {{"render", 1, "direct"}, {"get", 2, "member"}}},
      {"tsx", "tsx", "const a = load(x).then(done);\n", {{"load", 1, "direct"}, {"then", 1, "member"}}},
      {"go",
       "go",
       "package main\nfunc main() {\n\trun()\n\tfmt.Println(x)\n}\n",
       {{"run", 3, "direct"}, {"Println", 4, "member"}}},
      {"rust: a path call is direct",
       "rust",
       "fn main() {\n    start();\n    v.push(1);\n    Vec::new();\n}\n",
       {{"start", 2, "direct"}, {"push", 3, "member"}, {"new", 4, "direct"}}},
      {"c", "c", "int main() { init(); return 0; }\n", {{"init", 1, "direct"}}},
      {"cpp: qualified names kept whole, member calls not captured",
       "cpp",
       "void f() {\n  init();\n  std::move(x);\n  obj.run();\n}\n",
       {{"init", 2, "direct"}, {"std::move", 3, "direct"}}},
      {"java: no call nodes, always direct",
       "java",
       "class A { void f() { repo.save(x); g(); } }\n",
       {{"g", 1, "direct"}, {"save", 1, "direct"}}},
      {"c_sharp",
       "c_sharp",
       "class A { void F() { repo.Save(); G(); } }\n",
       {{"G", 1, "direct"}, {"Save", 1, "direct"}}},
      {"php", "php", "<?php\n$repo->save();\nhelper();\n", {{"save", 2, "direct"}, {"helper", 3, "direct"}}},
      {"kotlin: no function field, so direct", "kotlin", "fun f() {\n    run()\n}\n", {{"run", 2, "direct"}}},
      {"swift", "swift", "func f() {\n    run()\n}\n", {{"run", 2, "direct"}}},
      {"ruby", "ruby", "user.save\nputs 1\n", {{"save", 1, "direct"}, {"puts", 2, "direct"}}},
      {"no call query", "css", "a { color: red; }\n", {}},
  };
  for (const CallCase& c : cases) {
    EXPECT_EQ(calls_of(c.lang, c.source), c.expected) << c.label << ": " << describe(calls_of(c.lang, c.source));
  }
}

// The kind is decided by the nearest enclosing call only: an argument call inside a member call is direct.
TEST(ImportsCallsExtraction, KindComesFromTheNearestCall) {
  std::string source = "obj.method(helper(x))\n";
  std::optional<SyntaxTree> tree = adapter().parse(source, "python");
  // Stops the test here if there is no tree, since the next statement dereferences the optional.
  ASSERT_TRUE(tree);
  EXPECT_EQ(extract_calls(adapter(), *tree, "python"),
            (std::vector<CallReference>{{"helper", 1, "direct"}, {"method", 1, "member"}}));
  EXPECT_EQ(call_reference_kind({}), "direct");  // no call above a module
}

// One adapter serves every scan thread; extraction keeps no state of its own between calls.
TEST(ImportsCallsExtraction, SameResultsFromSeveralThreads) {
  const std::string source = "import os\nfrom .a import b\nprint(len(x))\nself.save()\n";
  const std::vector<ImportEntry> imports = imports_of("python", source);
  const std::vector<CallReference> calls = calls_of("python", source);
  // The sizes are fixed first, two imports (os, .a) and three calls (len, print, save). If parsing
  // failed, the helpers would return empty lists everywhere and the threads would agree without
  // testing anything.
  ASSERT_EQ(imports.size(), 2u);
  ASSERT_EQ(calls.size(), 3u);
  // One counter for each thread, so no two threads write the same int and no lock is needed.
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        if (imports_of("python", source) != imports || calls_of("python", source) != calls) ++mismatches[t];
      }
    });
  }
  // Joining comes before the counters are read, and a std::thread destroyed while still joinable
  // would end the program.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace korvane
