/*
 * Checks which import and export bindings are extracted from JavaScript and TypeScript source.
 * Table rows of language, source text and expected lines go through two helpers, which parse the
 * text with one shared adapter, extract the bindings and print each as a space-separated string.
 * Results are compared as whole lists, so order, duplicates and unexpected extras all count. Forms
 * that yield no binding are pinned too, by rows expecting fewer lines than the source has names.
 */
#include "parse/js_bindings.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parse/adapter.h"

namespace korvane {
namespace {

// Built on the first call and reused by the tests after that.
const TreeSitterAdapter& adapter() {
  static TreeSitterAdapter instance;
  return instance;
}

using Lines = std::vector<std::string>;

// "local imported module line kind" per binding.
Lines imports(std::string source, std::string_view lang = "javascript") {
  auto tree = adapter().parse_owned(std::move(source), lang);
  // A failed parse returns a marker line, since an empty list would pass the rows that expect no
  // bindings.
  if (!tree) return {"<no tree>"};
  Lines out;
  for (const JSImportBinding& b : extract_js_ts_import_bindings(adapter(), *tree, lang)) {
    out.push_back(fmt::format("{} {} {} {} {}", b.local_name, b.imported_name, b.module, b.line, b.kind));
  }
  return out;
}

// "exported source module line kind" per binding; "-" for an absent value.
Lines exports(std::string source, std::string_view lang = "javascript") {
  auto tree = adapter().parse_owned(std::move(source), lang);
  if (!tree) return {"<no tree>"};
  Lines out;
  for (const JSExportBinding& b : extract_js_ts_export_bindings(adapter(), *tree, lang)) {
    out.push_back(fmt::format("{} {} {} {} {}", b.exported_name, b.source_name.value_or("-"), b.module.value_or("-"),
                              b.line, b.kind));
  }
  return out;
}

struct Case {
  const char* lang;
  const char* source;
  Lines expected;
};

TEST(JsBindings, Imports) {
  const Case cases[] = {
      {"typescript",
       "import React, { useState as useS, type FC } from \"react\";",
       {"FC FC react 1 named", "React default react 1 default", "useS useState react 1 named"}},
      {"javascript", "import * as path from 'path';", {"path * path 1 namespace"}},
      {"javascript", "import \"./styles.css\";\nimport x from '';", {}},
      {"javascript", "const { a, b: c, d = 1, ...rest } = require(\"./m\");", {"a a ./m 1 named", "c b ./m 1 named"}},
      {"javascript",
       "const m = require(\"./m\");\nconst x = require(\"./m\").x;\nconst [y] = require('./m');",
       {"m default ./m 1 default"}},
      {"javascript",
       "function f() {\n  const lazy = require(`./t`), late = require('./late');\n}",
       {"late default ./late 2 default"}},
      {"typescript", "declare module \"m\" {\n  import { x } from \"y\";\n}", {}},
      {"tsx",
       "import A from './a';\nimport A from './a';\nimport { b, b } from './b';",
       {"A default ./a 1 default", "A default ./a 2 default", "b b ./b 3 named"}},
      {"javascript", "import { \"quoted name\" as q, ok } from './q';", {"ok ok ./q 1 named"}},
  };
  for (const Case& c : cases) EXPECT_EQ(imports(c.source, c.lang), c.expected) << c.source;
}

// An unnamed function gets a source name built from its line: six newlines precede the function,
// hence the 7 after the @. An anonymous class or object literal as default gives nothing, nor do
// destructured consts, var, abstract classes or a const inside a namespace.
TEST(JsBindings, EsExports) {
  const Case cases[] = {
      {"javascript", "export * from \"./x\";", {"* * ./x 1 wildcard"}},
      {"javascript", "export * as utils from \"./u\";", {"utils * ./u 1 namespace"}},
      {"javascript", "export { a, b as c } from \"./y\";", {"a a ./y 1 reexport", "c b ./y 1 reexport"}},
      {"javascript", "export { d };", {"d d - 1 local"}},
      {"javascript", "export default App;", {"default App - 1 local"}},
      {"javascript", "\n\n\n\n\n\nexport default function () {\n}", {"default <anonymous@7> - 7 local"}},
      {"javascript", "export default function load() {}", {"default load - 1 local"}},
      {"javascript", "export default class Store {}", {"default Store - 1 local"}},
      {"javascript", "export default () => 1;", {"default <anonymous@1> - 1 local"}},
      {"javascript", "export default { a: 1 };\nexport default class {}", {}},
      {"javascript", "export const x = 1, y = 2;", {"x x - 1 local", "y y - 1 local"}},
      {"javascript", "export const { p, q } = o;\nexport var v = 1;", {}},
      {"typescript",
       "export function f() {}\nexport class K {}\nexport interface I {}\nexport type T = number;\nexport enum E {}\n"
       "export abstract class Abs {}\nexport namespace N {}",
       {"f f - 1 local", "K K - 2 local", "I I - 3 local", "T T - 4 local", "E E - 5 local"}},
      {"typescript", "namespace N {\n  export const inner = 1;\n}", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(exports(c.source, c.lang), c.expected) << c.source;
}

// A name or a function on the right-hand side gives a binding; a number or a call result does not.
// The quoted key 'q' is skipped, while an assignment inside a function body still counts.
TEST(JsBindings, CommonJsExports) {
  const Case cases[] = {
      {"javascript",
       "module.exports = { run, stop: halt, go: function () {}, n: 1, 'q': x };",
       {"go <anonymous@1> - 1 local", "run run - 1 local", "stop halt - 1 local"}},
      {"javascript", "exports.handler = handle;", {"handler handle - 1 local"}},
      {"javascript", "module.exports = Server;", {"default Server - 1 local"}},
      {"javascript", "module.exports.make = function build() {};", {"make build - 1 local"}},
      {"javascript", "function setup() {\n  exports.late = () => {};\n}", {"late <anonymous@2> - 2 local"}},
      {"javascript", "module.exports = createThing();\nexports.x = 5;\nmodule.other = f;\nfoo.exports.y = g;", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(exports(c.source, c.lang), c.expected) << c.source;
}

TEST(JsBindings, SortedAndDeduplicated) {
  EXPECT_EQ(exports("exports.b = f; exports.a = g;\nexports.a = g; exports.a = g;"),
            (Lines{"a g - 1 local", "b f - 1 local", "a g - 2 local"}));
}

TEST(JsBindings, OtherLanguagesGiveNothing) {
  auto tree = adapter().parse("import os\n", "python");
  // The dereferences below need a tree, so a failed parse has to end the test here.
  ASSERT_TRUE(tree);
  EXPECT_TRUE(extract_js_ts_import_bindings(adapter(), *tree, "python").empty());
  EXPECT_TRUE(extract_js_ts_export_bindings(adapter(), *tree, "python").empty());
}

}  // namespace
}  // namespace korvane
