// Project import configuration: tsconfig/jsconfig path aliases and base URLs (with "extends" chains and
// comments), package.json "exports" and "imports" maps of the workspace packages, and the "~" alias that Vite
// projects use. Everything is read once, when an ImportResolver is built; the lookups here are pure functions
// over the loaded records and never touch the file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "model/ordered_map.h"
#include "model/records.h"
#include "util/json.h"

namespace korvane {

class GitignoreParser;

// Lexical normalisation of a "/"-separated path: empty and "." components go, ".." removes the previous
// component. nullopt when a ".." has nothing left to remove (the path climbs above its start); "." when nothing
// remains. A leading "/" is dropped like any empty component.
std::optional<std::string> normalize_posix_path(std::string_view path);

// POSIX joining: `rel` when it is absolute, else `base` + "/" + `rel` (no doubled "/" when `base` ends with one).
std::string join_posix(std::string_view base, std::string_view rel);

// JSON-with-comments to JSON: drops // and /* */ comments outside strings ('…' and "…", with backslash escapes),
// then removes every comma that only white space separates from a closing "}" or "]". The comma removal does not
// look at strings, so a string holding ", }" loses its comma; configuration files never depend on that.
std::string strip_jsonc(std::string_view text);

// Reads a tsconfig/jsconfig file and the chain of files it "extends", merged into one object (values of the
// extending file win; objects merge key by key; arrays are replaced). Only relative extends values ("./base",
// "../tsconfig.base.json") and absolute ones are followed, and only to files inside `project_root`; a value
// without an extension gets ".json". A missing, unreadable or malformed file, or a repeated one, counts as an
// empty object. `path` and `project_root` are absolute; `project_root` must be resolved.
Json read_config_with_extends(const std::string& path, const std::string& project_root);

// The configuration of one discovered file from its merged object. `config_rel` is the file's path relative to
// the (resolved) project root. Base URL and alias targets are resolved against the file's directory, following
// symbolic links, and made root-relative; targets outside the root are dropped. nullopt when the file lies
// outside the root.
std::optional<ProjectImportConfig> build_import_config(const std::string& project_root, const std::string& config_rel,
                                                       const Json& merged);

// Depth of a root-relative directory: its number of components, 0 for ".".
size_t directory_depth(std::string_view dir);

// True when the root-relative directory `config_dir` contains `source_dir` ("." contains everything).
bool directory_contains(std::string_view config_dir, std::string_view source_dir);

// The targets an alias rule builds for `imp`, in target order; empty when the pattern does not match. A pattern
// without "*" matches only itself; with "*" it matches texts that start with the part before its first "*" and
// end with the part after it, capturing what lies between. A target's first "*" is replaced by the capture; a
// target without "*" is used only when the capture is empty.
std::vector<std::string> alias_rule_targets(const PathAliasRule& rule, std::string_view imp);

// One package's "exports", flattened to subpath -> target ("." for the package root, "./utils", "./utils/*").
class PackageJsonExports {
 public:
  PackageJsonExports() = default;
  // Builds the table from an "exports" value. Condition objects ("import", "require", "default", ...) pick one
  // branch: the first present of "import", "default", "require", "types", else the first key not starting
  // with ".". Arrays, null and numbers add nothing.
  explicit PackageJsonExports(const Json& exports);

  // The target of `subpath`: an exact key, else the first "*" key (in table order) whose part before the "*"
  // starts the subpath; the rest of the subpath replaces the target's first "*" or is appended to a target
  // ending with "/". nullopt when nothing matches.
  std::optional<std::string> resolve(std::string_view subpath) const;

  const OrderedMap<std::string>& entries() const { return entries_; }

 private:
  void add(const Json& value, const std::string& subpath, int depth);
  OrderedMap<std::string> entries_;
};

// The subpath of `imp` inside the package registered as `package`: for the root package ".", the text itself
// when it starts with "#"; for a named package, "." for the bare name and "./rest" for "name/rest". nullopt
// otherwise.
std::optional<std::string> package_export_subpath(std::string_view package, std::string_view imp);

// Everything one project declares about imports.
struct ImportConfiguration {
  // One per tsconfig.json / jsconfig.json, nearest-first: directory depth descending, then path ascending.
  std::vector<ProjectImportConfig> import_configs;
  // Package name -> exports, in registration order; "." is the root package.json.
  OrderedMap<PackageJsonExports> package_exports;
  // Package name -> its root-relative directory.
  std::unordered_map<std::string, std::string> package_roots;
  // Root package.json "imports": "#name" -> target.
  std::unordered_map<std::string, std::string> package_imports;
  // Bundler aliases: only "~" -> "src" when a Vite configuration sits at the root.
  OrderedMap<std::string> bundler_aliases;
};

// The most package.json files the workspace walk reads (the root one included).
inline constexpr int MAX_PACKAGE_JSON_FILES = 100;

// Loads all of the above from the tree below `project_root` (made absolute and resolved here), skipping the
// directories `ignore` ignores. Never throws for unreadable or malformed files: they contribute nothing (failures
// of package.json files are logged at debug level). A missing root gives an empty configuration.
ImportConfiguration load_import_configuration(const std::string& project_root, const GitignoreParser& ignore);

// Rewrites `imp` through the bundler aliases: an alias itself gives its target, "alias/rest" gives
// "target/rest". nullopt when no alias applies.
std::optional<std::string> resolve_bundler_alias(const OrderedMap<std::string>& aliases, std::string_view imp);

}  // namespace korvane
