/*
 * Runs the import resolver on small made-up projects and compares the files it names for a given
 * source file and import text. The rule table holds one row per resolution rule, and a single
 * parameterised test registers a row's files and asks once. The tests after it cover what one
 * question cannot show: the cut in a namespace package, the effect of a project config file, and
 * answers remembered between calls. In all of them files are registered before the resolver is
 * taken from the project; files added afterwards are followed by an explicit rebuild of the
 * indices.
 */
#include "resolve/import_resolver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resolver_test_util.h"

namespace korvane {
namespace {

using resolver_testing::Files;
using resolver_testing::Project;

// One row of the table: with the known files registered, importing imp from source must give
// exactly the expected files. An empty expected list means the import resolves to nothing in the
// project.
struct ResolveCase {
  const char* what;
  Files known;
  const char* source;
  const char* imp;
  Files expected;
};

class ResolveTable : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveTable, ResolvesAgainstKnownFiles) {
  const ResolveCase& c = GetParam();
  Project project;
  // Files go in one call at a time, in row order, with the source last. Some rows also list the
  // source among the known files, as the Rust row does with src/main.rs, so the same path may be
  // registered twice.
  for (const std::string& file : c.known) project.files({file});
  project.files({c.source});
  EXPECT_EQ(project.resolver().resolve_import_targets(c.source, c.imp), c.expected) << c.what;
}

// Rows that look alike often differ in one rule. "....m" from a/c.py climbs past the root and
// stops there, giving m.py, while "../x" from main.ts gives nothing. "a.b.c" loses only ".c", so
// the stem "a.b" matches lib/a.b.py and not lib/a.py. For "x" from m.py no candidate shares the
// language, so three of the four are kept; d/x.rs is the one dropped although it was registered
// first, so the cut does not follow registration order.
INSTANTIATE_TEST_SUITE_P(
    ImportResolver, ResolveTable,
    ::testing::Values(
        ResolveCase{"relative file", {"src/utils.ts"}, "src/app.ts", "./utils", {"src/utils.ts"}},
        ResolveCase{"file and index, sorted",
                    {"src/utils/index.ts", "src/utils.ts"},
                    "src/app.ts",
                    "./utils",
                    {"src/utils.ts", "src/utils/index.ts"}},
        ResolveCase{"runtime .js names the .ts source", {"src/utils.ts"}, "src/app.ts", "./utils.js", {"src/utils.ts"}},
        ResolveCase{"runtime .mjs tries .mts and .ts",
                    {"lib/x.mts", "lib/x.ts", "lib/x.js"},
                    "lib/a.mjs",
                    "./x.mjs",
                    {"lib/x.mts", "lib/x.ts"}},
        ResolveCase{"a known source file is the only answer",
                    {"src/styles.css", "src/styles.css.ts"},
                    "src/app.ts",
                    "./styles.css",
                    {"src/styles.css"}},
        ResolveCase{"parent directory", {"lib/y.ts"}, "src/app.ts", "../lib/y", {"lib/y.ts"}},
        ResolveCase{"climbing above the root", {"x.ts"}, "main.ts", "../x", {}},
        ResolveCase{"python sibling module", {"app/models.py"}, "app/views.py", ".models", {"app/models.py"}},
        ResolveCase{"python sibling package",
                    {"app/models/__init__.py"},
                    "app/views.py",
                    ".models",
                    {"app/models/__init__.py"}},
        ResolveCase{"python parent package", {"a/__init__.py", "a/b/__init__.py"}, "a/b/c.py", "..", {"a/__init__.py"}},
        ResolveCase{"python own package", {"pkg/__init__.py"}, "pkg/mod.py", ".", {"pkg/__init__.py"}},
        ResolveCase{"python dotted relative", {"a/x/y.py"}, "a/b/c.py", "..x.y", {"a/x/y.py"}},
        ResolveCase{"python climbing stays at the root", {"m.py"}, "a/c.py", "....m", {"m.py"}},
        ResolveCase{
            "python dotted module", {"app/core/engine.py"}, "main.py", "app.core.engine", {"app/core/engine.py"}},
        ResolveCase{"python third-party package", {"app/main.py"}, "app/x.py", "requests.adapters", {}},
        ResolveCase{"python third-party name matching a project stem",
                    {"lib/requests.py"},
                    "app/x.py",
                    "requests",
                    {"lib/requests.py"}},
        ResolveCase{"java dotted class",
                    {"com/acme/Order.java"},
                    "com/acme/App.java",
                    "com.acme.Order",
                    {"com/acme/Order.java"}},
        ResolveCase{"go package by stem, same extension only",
                    {"shop/internal/cart.go", "other/cart.go", "web/cart.ts"},
                    "cmd/main.go",
                    "shop/internal/cart",
                    {"other/cart.go", "shop/internal/cart.go"}},
        ResolveCase{"rust module by stem", {"src/utils.rs", "src/main.rs"}, "src/main.rs", "utils", {"src/utils.rs"}},
        ResolveCase{"npm package without a project file", {"src/app.ts"}, "src/app.ts", "react", {}},
        ResolveCase{
            "npm package with a same-stem project file", {"src/react.ts"}, "src/app.ts", "react", {"src/react.ts"}},
        ResolveCase{"stem of a deep specifier", {"x/fp.js", "y/fp.py"}, "a/b.js", "lodash/fp", {"x/fp.js"}},
        ResolveCase{"stem fallback by language when no extension matches",
                    {"w/widget.js", "w/widget.py"},
                    "a/b.mjs",
                    "widget",
                    {"w/widget.js"}},
        ResolveCase{"stem fallback keeps three files without a language match",
                    {"d/x.rs", "a/x.go", "c/x.java", "b/x.ts"},
                    "m.py",
                    "x",
                    {"a/x.go", "b/x.ts", "c/x.java"}},
        ResolveCase{"stem drops only the last dot-suffix of the specifier",
                    {"lib/a.b.py", "lib/a.py"},
                    "m.go",
                    "a.b.c",
                    {"lib/a.b.py"}}));

// A Python namespace package (no __init__.py) gives at most five of its modules, taken in graph order.
TEST(ImportResolver, NamespacePackageTakesFirstFiveInGraphOrder) {
  Project project;
  // The names run backwards so that graph order and alphabetical order choose differently. The
  // first five registered are g, f, sub/e, d and c, leaving out b and a; an alphabetical choice
  // would have kept both. The chosen five are then returned sorted.
  for (const char* file : {"ns/g.py", "ns/f.py", "ns/sub/e.py", "ns/d.py", "ns/c.py", "ns/b.py", "ns/a.py"}) {
    project.files({file});
  }
  project.files({"ns/readme.ts", "main.py"});
  EXPECT_EQ(project.resolver().resolve_import_targets("main.py", ".ns"),
            (Files{"ns/c.py", "ns/d.py", "ns/f.py", "ns/g.py", "ns/sub/e.py"}));
}

TEST(ImportResolver, ViteTildeAliasIsFinal) {
  Project with_vite;
  // The config file is what turns "~/" into an alias for src/, so "~/components/Button" becomes
  // src/components/Button plus an extension. It is written before the resolver is first used.
  with_vite.write("vite.config.ts", "export default {}");
  with_vite.files({"src/components/Button.tsx", "src/pages/Home.tsx", "lib/utils.ts"});
  ImportResolver& resolver = with_vite.resolver();
  EXPECT_EQ(resolver.resolve_import_targets("src/pages/Home.tsx", "~/components/Button"),
            Files{"src/components/Button.tsx"});
  // Under the alias the answer is final: no stem guess elsewhere in the project.
  EXPECT_EQ(resolver.resolve_import_targets("src/pages/Home.tsx", "~/utils"), Files{});

  // The same import in a project without the config file is no alias, so the stem "utils" is
  // looked up across the project and finds lib/utils.ts.
  Project without_vite;
  without_vite.files({"src/pages/Home.tsx", "lib/utils.ts"});
  EXPECT_EQ(without_vite.resolver().resolve_import_targets("src/pages/Home.tsx", "~/utils"), Files{"lib/utils.ts"});
}

// Empty answers are worked out again, so files the indices learn later are found; found answers are kept.
TEST(ImportResolver, EmptyResultsAreRecomputedAfterReindexing) {
  Project project;
  project.files({"src/app.ts", "src/api.ts"});
  ImportResolver& resolver = project.resolver();
  // Asks both questions before the new files exist, so that one empty and one found answer have
  // already been given when the indices are rebuilt.
  EXPECT_EQ(resolver.resolve_import_targets("src/app.ts", "lib"), Files{});
  EXPECT_EQ(resolver.resolve_import_targets("src/app.ts", "api"), Files{"src/api.ts"});
  project.files({"vendor/lib.ts", "other/api.ts"});
  // The resolver was taken before the last two files were added, so the rebuild is called by hand.
  // Afterwards "lib" is found, while "api" still gives src/api.ts alone even though other/api.ts
  // now has the same stem.
  resolver.build_indices();
  EXPECT_EQ(resolver.resolve_import_targets("src/app.ts", "lib"), Files{"vendor/lib.ts"});
  EXPECT_EQ(resolver.resolve_import_targets("src/app.ts", "api"), Files{"src/api.ts"});
}

// One resolver gets the same import text from two directories. If answers were remembered by the
// text "./x" alone, the second question would return a/x.ts.
TEST(ImportResolver, SourcesInOtherDirectoriesDoNotShareAnswers) {
  Project project;
  project.files({"a/x.ts", "a/m.ts", "b/x.ts", "b/m.ts"});
  ImportResolver& resolver = project.resolver();
  EXPECT_EQ(resolver.resolve_import_targets("a/m.ts", "./x"), Files{"a/x.ts"});
  EXPECT_EQ(resolver.resolve_import_targets("b/m.ts", "./x"), Files{"b/x.ts"});
}

}  // namespace
}  // namespace korvane
