/*
 * Checks how tsconfig, jsconfig and package.json files turn into rules for resolving imports. The
 * first tests call the helpers directly on literal input: comment stripping, path normalising,
 * alias matching and export tables. The others write a small project, then ask its resolver either
 * for the parsed configuration or for the targets of an import. Files must be written before the
 * resolver is requested, and a test that changes a configuration requests it again. Many projects
 * also hold a file whose stem matches the import, so that the result shows whether resolution
 * ended at the configuration or went on to the stem guess.
 */
#include "resolve/import_config.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ignore/gitignore.h"
#include "resolve/import_resolver.h"
#include "resolver_test_util.h"

namespace korvane {
namespace {

using resolver_testing::Files;
using resolver_testing::Project;

TEST(StripJsonc, RemovesCommentsAndTrailingCommas) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"{\"a\": 1, // note\n\"b\": 2}", "{\"a\": 1, \n\"b\": 2}"},
      {"{/* x */\"a\": 1}", "{\"a\": 1}"},
      {"{\"a\": 1} // no newline at the end", "{\"a\": 1} "},
      {"{\"a\": 1} /* never closed", "{\"a\": 1} "},
      {"/*/ still a comment */{}", "{}"},
      {"{\"url\": \"http://x/*y*/\"}", "{\"url\": \"http://x/*y*/\"}"},
      {"{\"q\": \"a\\\"//b\"}", "{\"q\": \"a\\\"//b\"}"},
      {"{'k//': '/*v*/'}", "{'k//': '/*v*/'}"},
      {"{\"a\": [1, 2,],\n}", "{\"a\": [1, 2]\n}"},
      {"{\"a\": 1,\u00a0}", "{\"a\": 1\u00a0}"},
      // The comma step does not look at strings.
      {"{\"s\": \"x, }\"}", "{\"s\": \"x }\"}"},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_jsonc(c.in), c.out) << c.in;
}

TEST(NormalizePosixPath, DropsDotsAndRejectsClimbingOut) {
  EXPECT_EQ(normalize_posix_path("a/./b//c"), "a/b/c");
  EXPECT_EQ(normalize_posix_path("a/b/../c"), "a/c");
  EXPECT_EQ(normalize_posix_path("./"), ".");
  EXPECT_EQ(normalize_posix_path(""), ".");
  // The leading slash is dropped, so an absolute path is read as relative to the root.
  EXPECT_EQ(normalize_posix_path("/abs/x"), "abs/x");
  // The first ".." removes "a" and the second has nothing left to remove. That gives no path at
  // all instead of stopping at the root.
  EXPECT_EQ(normalize_posix_path("a/../.."), std::nullopt);
  EXPECT_EQ(normalize_posix_path("../x"), std::nullopt);
}

TEST(AliasRuleTargets, MatchesPatternsAndBuildsTargets) {
  struct Case {
    PathAliasRule rule;
    std::string imp;
    Files expected;
  };
  const Case cases[] = {
      {{"@/*", {"src/*"}}, "@/lib/api", {"src/lib/api"}},
      {{"@/*", {"src/*"}}, "lib/api", {}},
      {{"config", {"src/config/index.ts"}}, "config", {"src/config/index.ts"}},
      {{"config", {"src/config/index.ts"}}, "config/x", {}},
      {{"@app/*/mod", {"pkgs/*/src/mod"}}, "@app/x/mod", {"pkgs/x/src/mod"}},
      {{"ab*ba", {"t/*"}}, "aba", {"t/"}},  // prefix and suffix overlap: empty capture
      {{"@/*", {"src/*", "fallback.ts"}}, "@/x", {"src/x"}},
      {{"@/*", {"src/*", "fallback.ts"}}, "@/", {"src/", "fallback.ts"}},
  };
  for (const Case& c : cases) EXPECT_EQ(alias_rule_targets(c.rule, c.imp), c.expected) << c.imp;
}

// Copies the table into a vector of pairs, so that one comparison covers the keys, the targets and
// their order.
std::vector<std::pair<std::string, std::string>> entries(const Json& exports) {
  std::vector<std::pair<std::string, std::string>> out;
  PackageJsonExports table(exports);
  for (const auto& [key, target] : table.entries()) out.emplace_back(key, target);
  return out;
}

TEST(PackageJsonExports, FlattensConditionsAndSubpaths) {
  using Entries = std::vector<std::pair<std::string, std::string>>;
  // A plain string is shorthand for the "." entry.
  EXPECT_EQ(entries("./index.js"), (Entries{{".", "./index.js"}}));
  EXPECT_EQ(entries(Json::parse(R"({"import": "./esm/index.js", "require": "./cjs/index.js"})")),
            (Entries{{".", "./esm/index.js"}}));
  // "types" comes first in the object but is not a preferred condition, so "require" supplies the
  // target.
  EXPECT_EQ(entries(Json::parse(R"({"types": "./t.d.ts", "require": "./c.js"})")), (Entries{{".", "./c.js"}}));
  // No preferred condition: the first key that is not a subpath, read again as a condition object.
  EXPECT_EQ(entries(Json::parse(R"({"node": {"import": "./n.mjs"}, "browser": "./b.js"})")),
            (Entries{{".", "./n.mjs"}}));
  // Condition objects are followed at each level, here "default" and then "require". Array and
  // null targets produce no entry, and they do not spoil the others.
  EXPECT_EQ(entries(Json::parse(R"({".": {"import": "./a.js"}, "./x": {"default": {"require": "./x.cjs"}},
                                    "./arr": ["./a.js"], "./nil": null})")),
            (Entries{{".", "./a.js"}, {"./x", "./x.cjs"}}));
  // Nested subpaths are joined with "/" and not normalised, which is why "/./" remains in the key.
  EXPECT_EQ(entries(Json::parse(R"({"./a": {"./b": "./ab.js"}})")), (Entries{{"./a/./b", "./ab.js"}}));
  EXPECT_EQ(entries(Json::parse("[\"./a.js\"]")), Entries{});
}

TEST(PackageJsonExports, ResolvesExactKeysThenPatterns) {
  PackageJsonExports table(Json::parse(R"({
      "./utils/*": "./src/utils/*.ts",
      "./utils/special": "./src/special.ts",
      "./x/*.js": "./src/x/*.ts",
      "./feature/*": "./lib/feature/",
      "./plain/*": "./plain.js"})"));
  EXPECT_EQ(table.resolve("./utils/date"), "./src/utils/date.ts");
  EXPECT_EQ(table.resolve("./utils/special"), "./src/special.ts");
  EXPECT_EQ(table.resolve("./x/a"), "./src/x/a.ts");  // the part after "*" is not compared
  // A target that ends in "/" has no "*" to fill, so the capture "a/b.js" is appended to it.
  EXPECT_EQ(table.resolve("./feature/a/b.js"), "./lib/feature/a/b.js");
  // This target has neither a "*" nor a final "/", so the pattern key has no place for its capture
  // and resolves to nothing.
  EXPECT_EQ(table.resolve("./plain/a"), std::nullopt);
  EXPECT_EQ(table.resolve("."), std::nullopt);
}

TEST(PackageExportSubpath, NamesAndRootImports) {
  EXPECT_EQ(package_export_subpath("@acme/core", "@acme/core"), ".");
  EXPECT_EQ(package_export_subpath("@acme/core", "@acme/core/utils/date"), "./utils/date");
  // After the package name the import must end or go on with "/", so a longer name that merely
  // starts the same is not a match.
  EXPECT_EQ(package_export_subpath("@acme/core", "@acme/corex"), std::nullopt);
  // "." stands for the root package's private imports. Only names starting with "#" belong to it,
  // and the "#" stays because it is part of the key.
  EXPECT_EQ(package_export_subpath(".", "#db"), "#db");
  EXPECT_EQ(package_export_subpath(".", "db"), std::nullopt);
}

// Configuration read from real files: each test writes a small project.

TEST(ImportConfig, RootBaseUrlAndPaths) {
  Project project;
  project.write("tsconfig.json", R"({
    // comments and trailing commas are fine
    "compilerOptions": {
      "baseUrl": ".",
      "paths": {"@/*": ["src/*"],},
    },
  })");
  project.files({"src/lib/api.ts", "deep/in/tree.ts"});
  ImportResolver& resolver = project.resolver();
  ASSERT_EQ(resolver.import_config_count(), 1u);
  const ProjectImportConfig& config = resolver.import_configs()[0];
  EXPECT_EQ(config.config_path, "tsconfig.json");
  EXPECT_EQ(config.config_dir, ".");
  EXPECT_EQ(config.base_url, ".");
  ASSERT_EQ(config.alias_rules.size(), 1u);
  EXPECT_EQ(config.alias_rules[0], (PathAliasRule{"@/*", {"src/*"}}));
  // The capture "lib/api" turns into src/lib/api, and the known file with the .ts extension
  // completes it. The importer's own directory plays no part.
  EXPECT_EQ(resolver.resolve_import_targets("deep/in/tree.ts", "@/lib/api"), Files{"src/lib/api.ts"});
  // Without an alias match the base URL still applies.
  EXPECT_EQ(resolver.resolve_import_targets("deep/in/tree.ts", "src/lib/api"), Files{"src/lib/api.ts"});
}

TEST(ImportConfig, ConfigurationOnlyCoversItsOwnDirectory) {
  Project project;
  project.write("web/tsconfig.json", R"({"compilerOptions": {"paths": {"@/*": ["./src/*"]}}})");
  project.files({"web/src/x.tsx", "web/app/page.tsx", "api/server.ts", "api/x.ts"});
  ImportResolver& resolver = project.resolver();
  EXPECT_EQ(resolver.resolve_import_targets("web/app/page.tsx", "@/x"), Files{"web/src/x.tsx"});
  // Outside web/ the alias is unknown; the stem fallback prefers the importer's own extension.
  EXPECT_EQ(resolver.resolve_import_targets("api/server.ts", "@/x"), Files{"api/x.ts"});
}

TEST(ImportConfig, NearestConfigurationFirst) {
  Project project;
  project.write("tsconfig.json", R"({"compilerOptions": {"baseUrl": ".", "paths": {"@/*": ["shared/*"]}}})");
  project.write("apps/admin/tsconfig.json", R"({"compilerOptions": {"paths": {"@/*": ["./src/*"]}}})");
  project.write("apps/admin/jsconfig.json", R"({"compilerOptions": {"paths": {"~js/*": ["./js/*"]}}})");
  // An empty configuration still takes its place in the list below, though it adds no rules.
  project.write("apps/tsconfig.json", "{}");
  project.files({"apps/admin/src/a.ts", "apps/admin/src/b.ts", "shared/b.ts", "other/x.ts"});
  ImportResolver& resolver = project.resolver();
  std::vector<std::string> order;
  for (const ProjectImportConfig& config : resolver.import_configs()) order.push_back(*config.config_path);
  // Deeper directories come before their parents, and within one directory the order is by file
  // name, so jsconfig.json precedes tsconfig.json.
  EXPECT_EQ(order,
            (Files{"apps/admin/jsconfig.json", "apps/admin/tsconfig.json", "apps/tsconfig.json", "tsconfig.json"}));
  EXPECT_EQ(resolver.resolve_import_targets("apps/admin/src/a.ts", "@/b"), Files{"apps/admin/src/b.ts"});
  EXPECT_EQ(resolver.resolve_import_targets("other/x.ts", "@/b"), Files{"shared/b.ts"});
  // Every matching rule of one configuration contributes.
  project.write("tsconfig.json",
                R"({"compilerOptions": {"paths": {"@/*": ["shared/*"], "@/b": ["apps/admin/src/a.ts"]}}})");
  // The resolver is requested again so that the rewritten file takes effect. The result does not
  // follow the order of the rules: the target of "@/b" comes first although that rule is written
  // second.
  EXPECT_EQ(project.resolver().resolve_import_targets("other/x.ts", "@/b"),
            (Files{"apps/admin/src/a.ts", "shared/b.ts"}));
}

TEST(ImportConfig, ExtendsChains) {
  Project project;
  project.write("configs/base.json", R"({"compilerOptions": {"baseUrl": ".", "paths": {"@base/*": ["lib/*"]},
                                         "strict": true}})");
  // "../configs/base" has no extension and is found as configs/base.json.
  project.write("web/tsconfig.json", R"({"extends": "../configs/base",
                                        "compilerOptions": {"paths": {"@web/*": ["./src/*"]}}})");
  project.write("a/tsconfig.json", R"({"extends": "./tsconfig.base"})");  // no such file: nothing inherited
  // This file exists, yet a/tsconfig.json inherits no base URL. So ".json" is not added to
  // "./tsconfig.base", unlike "./d" and "../configs/base", whose last part has no dot.
  project.write("a/tsconfig.base.json", R"({"compilerOptions": {"baseUrl": "."}})");
  // A package name in "extends" brings in nothing, but the file's own options must still apply.
  project.write("b/tsconfig.json", R"({"extends": "@tsconfig/node18", "compilerOptions": {"baseUrl": "."}})");
  project.write("c/tsconfig.json", R"({"extends": "./d", "compilerOptions": {"paths": {"@c/*": ["./*"]}}})");
  project.write("c/d.json", R"({"extends": "./tsconfig.json", "compilerOptions": {"baseUrl": "."}})");
  project.write("e/tsconfig.json", R"({"extends": "../../outside"})");
  ImportResolver& resolver = project.resolver();
  // The map stores pointers to configurations that the resolver holds, so they are valid only
  // while its list stays alive and unchanged.
  std::map<std::string, const ProjectImportConfig*> by_path;
  for (const ProjectImportConfig& config : resolver.import_configs()) by_path[*config.config_path] = &config;
  // Counts web, a, b, c and e. base.json, tsconfig.base.json and d.json are read only through
  // "extends" and are not configurations of their own.
  ASSERT_EQ(by_path.size(), 5u);

  // Inherited base URL is taken from the extending file's directory; the "paths" objects merge.
  const ProjectImportConfig& web = *by_path["web/tsconfig.json"];
  EXPECT_EQ(web.base_url, "web");
  EXPECT_EQ(web.alias_rules, (std::vector<PathAliasRule>{{"@base/*", {"web/lib/*"}}, {"@web/*", {"web/src/*"}}}));
  EXPECT_EQ(by_path["a/tsconfig.json"]->base_url, std::nullopt);
  EXPECT_EQ(by_path["b/tsconfig.json"]->base_url, "b");
  // Two files extending each other stop at the repeated one.
  EXPECT_EQ(by_path["c/tsconfig.json"]->base_url, "c");
  EXPECT_EQ(by_path["c/tsconfig.json"]->alias_rules, (std::vector<PathAliasRule>{{"@c/*", {"c/*"}}}));
  EXPECT_EQ(by_path["e/tsconfig.json"]->base_url, std::nullopt);
}

TEST(ImportConfig, TargetsAndBaseUrlOutsideTheRootAreDropped) {
  Project project;
  project.write("tsconfig.json", R"({"compilerOptions": {"baseUrl": "..",
                                    "paths": {"@x/*": ["../x/*"], "@y/*": ["./y/*", "../z/*"]}}})");
  ImportResolver& resolver = project.resolver();
  ASSERT_EQ(resolver.import_config_count(), 1u);
  const ProjectImportConfig& config = resolver.import_configs()[0];
  EXPECT_EQ(config.base_url, std::nullopt);
  EXPECT_EQ(config.alias_rules, (std::vector<PathAliasRule>{{"@y/*", {"y/*"}}}));
}

TEST(ImportConfig, BrokenAndIgnoredFilesContributeNothing) {
  Project project;
  project.write(".gitignore", "generated/\n");
  project.write("node_modules/pkg/tsconfig.json", R"({"compilerOptions": {"baseUrl": "."}})");
  project.write("generated/tsconfig.json", R"({"compilerOptions": {"baseUrl": "."}})");
  project.write("broken/tsconfig.json", "{\"compilerOptions\": ");
  project.write("array/tsconfig.json", "[1, 2]");
  // A lone 0xE9 byte is not valid UTF-8, so the file counts as unreadable JSON and its baseUrl is
  // not used.
  project.write("latin1/tsconfig.json", "{\"compilerOptions\": {\"baseUrl\": \"\xe9\"}}");
  // "compilerOptions" has the wrong type here, and "paths" outside it must not be picked up
  // instead.
  project.write("opts/tsconfig.json", R"({"compilerOptions": "fast", "paths": {"@/*": ["x/*"]}})");
  project.write("package.json", "{not json");
  project.write("pkgs/a/package.json", "\xff\xfe");
  // Hostile nesting must not exhaust the stack.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The baseUrl after the nested arrays is well formed, so finding none in the result shows that
  // the file is given up as a whole.
  project.write("deep/tsconfig.json", "{\"a\": " + deep + ", \"compilerOptions\": {\"baseUrl\": \".\"}}");
  project.write("pkgs/deep/package.json", "{\"name\": \"deep\", \"exports\": {\"x\": " + deep + ", \"y\": 1}}");
  ImportResolver& resolver = project.resolver();
  Files paths;
  for (const ProjectImportConfig& config : resolver.import_configs()) {
    paths.push_back(*config.config_path);
    EXPECT_EQ(config.base_url, std::nullopt) << *config.config_path;
    EXPECT_TRUE(config.alias_rules.empty()) << *config.config_path;
  }
  // Files that fail to parse stay in the list without rules. The two under node_modules/ and
  // generated/ are absent because the search does not enter ignored directories.
  EXPECT_EQ(paths, (Files{"array/tsconfig.json", "broken/tsconfig.json", "deep/tsconfig.json", "latin1/tsconfig.json",
                          "opts/tsconfig.json"}));
  EXPECT_TRUE(resolver.import_configuration().package_exports.empty());
}

TEST(ImportConfig, WorkspacePackageExports) {
  Project project;
  project.write("packages/core/package.json", R"({"name": "@acme/core",
      "exports": {".": "./src/index.ts", "./utils/*": "./src/utils/*.ts", "./missing": "./src/missing.ts"}})");
  project.write("packages/ui/package.json", R"({"name": "@acme/ui", "exports": {"import": "./dist/index.js"}})");
  project.write("packages/noexports/package.json", R"({"name": "plain", "main": "index.js"})");
  // The files under other/ and lib/ are there for the stem guess. other/missing.ts has to stay
  // unused, since the exports map that subpath, whereas other/plain.ts is the expected answer for
  // a package without "exports".
  project.files({"packages/core/src/index.ts", "packages/core/src/utils/date.ts", "packages/ui/dist/index.ts",
                 "app/main.ts", "other/missing.ts", "other/plain.ts", "lib/extra.ts"});
  ImportResolver& resolver = project.resolver();
  EXPECT_EQ(resolver.resolve_import_targets("app/main.ts", "@acme/core"), Files{"packages/core/src/index.ts"});
  EXPECT_EQ(resolver.resolve_import_targets("app/main.ts", "@acme/core/utils/date"),
            Files{"packages/core/src/utils/date.ts"});
  // Build output resolves only to a known source beside it.
  EXPECT_EQ(resolver.resolve_import_targets("app/main.ts", "@acme/ui"), Files{"packages/ui/dist/index.ts"});
  // A mapped subpath is final even without a file; an unmapped one goes on to the stem guess.
  EXPECT_EQ(resolver.resolve_import_targets("app/main.ts", "@acme/core/missing"), Files{});
  EXPECT_EQ(resolver.resolve_import_targets("app/main.ts", "@acme/core/extra"), Files{"lib/extra.ts"});
  EXPECT_EQ(resolver.resolve_import_targets("app/main.ts", "plain"), Files{"other/plain.ts"});
}

TEST(ImportConfig, RootPackageImportsAndExports) {
  Project project;
  // "#cfg" lists "node" first, but that is not a preferred condition, so "default" decides and
  // src/cfg.ts is expected even though src/node.ts exists.
  project.write("package.json", R"({"name": "app",
      "exports": {"./feature": "./src/feature.ts"},
      "imports": {"#db": "./src/db/index.ts", "#cfg": {"node": "./src/node.ts", "default": "./src/cfg.ts"},
                  "#lib/gone": "./src/gone.ts"}})");
  project.files(
      {"src/db/index.ts", "src/cfg.ts", "src/node.ts", "src/feature.ts", "src/main.ts", "lib/x.ts", "lib/gone.ts"});
  ImportResolver& resolver = project.resolver();
  EXPECT_EQ(resolver.resolve_import_targets("src/main.ts", "#db"), Files{"src/db/index.ts"});
  EXPECT_EQ(resolver.resolve_import_targets("src/main.ts", "#cfg"), Files{"src/cfg.ts"});
  // No pattern matching for imports: "#db/x" goes on to the later steps.
  EXPECT_EQ(resolver.resolve_import_targets("src/main.ts", "#db/x"), Files{"lib/x.ts"});
  // An import whose target is missing also goes on.
  EXPECT_EQ(resolver.resolve_import_targets("src/main.ts", "#lib/gone"), Files{"lib/gone.ts"});
  // The root package can be imported by its own name, through the same exports table as a
  // workspace package.
  EXPECT_EQ(resolver.resolve_import_targets("src/main.ts", "app/feature"), Files{"src/feature.ts"});
  const auto& packages = resolver.import_configuration().package_exports;
  // One manifest makes two entries: its exports under the name "app" and its "#" imports under
  // ".".
  ASSERT_EQ(packages.size(), 2u);
  EXPECT_EQ(packages.begin()->first, ".");
}

TEST(ImportConfig, LaterPackageOfTheSameNameReplacesTheFirst) {
  Project project;
  project.write("a/package.json", R"({"name": "dup", "exports": "./one.ts"})");
  project.write("b/package.json", R"({"name": "dup", "exports": "./two.ts"})");
  project.files({"a/one.ts", "b/two.ts", "m.ts"});
  // a/ is visited before b/, so the second manifest overwrites the entry of the first. The target
  // is relative to the manifest that won, hence b/two.ts.
  EXPECT_EQ(project.resolver().resolve_import_targets("m.ts", "dup"), Files{"b/two.ts"});
}

TEST(ImportConfig, PackageWalkStopsAfterOneHundredManifests) {
  Project project;
  project.write("package.json", "{}");
  for (int i = 0; i < 100; ++i) {
    // The number is padded to three digits so that sorting by name equals counting up, which makes
    // the manifests within the limit exactly pkg000 to pkg098.
    project.write(fmt::format("p/pkg{:03}/package.json", i),
                  fmt::format(R"({{"name": "pkg{:03}", "exports": "./main.ts"}})", i));
    project.files({fmt::format("p/pkg{:03}/main.ts", i)});
  }
  project.files({"m.ts"});
  ImportResolver& resolver = project.resolver();
  // The root manifest counts, so the 99 first packages are read.
  EXPECT_EQ(resolver.import_configuration().package_exports.size(), 99u);
  EXPECT_EQ(resolver.resolve_import_targets("m.ts", "pkg098"), Files{"p/pkg098/main.ts"});
  // Its manifest is the 101st and is not read. The source files are called main.ts or m.ts, so the
  // stem guess finds nothing either.
  EXPECT_EQ(resolver.resolve_import_targets("m.ts", "pkg099"), Files{});
}

}  // namespace
}  // namespace korvane
