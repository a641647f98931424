/*
 * Builds a project's import settings from the tsconfig.json, jsconfig.json and package.json files
 * under its root, and holds the matchers that turn an import string into candidate targets.
 * load_import_configuration drives the loading: it resolves the root, walks the tree once, reads
 * each configuration file merged with the files it extends, and then registers package exports.
 * Paths are resolved to absolute form, checked against the root and kept relative to it, so the
 * root must be resolved before the helpers compare against it. Malformed or unreadable JSON yields
 * empty settings rather than an error. The matchers work on the collected strings alone and do not
 * touch the disk.
 */
#include "resolve/import_config.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <exception>

#include "ignore/gitignore.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/regex.h"

namespace korvane {
namespace {

// Nesting beyond these depths only occurs in hostile files; deeper levels are left out rather than risking the
// stack.
constexpr int kMaxExportsDepth = 64;
// At this depth deep_merge stops descending, and the overriding value replaces the base value
// whole.
constexpr int kMaxMergeDepth = 64;
// Counts the files whose "extends" was already followed. The file reached at the limit is still
// read, but its own "extends" is not.
constexpr size_t kMaxExtendsChain = 64;
// No real configuration file nests this deep. Refusing deeper documents keeps the JSON library's recursive copy
// and comparison routines away from the stack limit.
constexpr int kMaxJsonNesting = 256;

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The size test must come first, since the subtraction would wrap around for a text shorter than
// the suffix.
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The last non-empty component of a "/"-separated path ("" when there is none).
std::string_view last_component(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A file name's suffix in the usual sense: from its last dot, unless that dot starts or ends the name.
bool has_suffix(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && dot + 1 < name.size();
}

// Purely textual: "a/b.json" gives "a", "b.json" gives "." and "/b.json" gives "/".
std::string parent_dir(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// `path` (absolute, resolved) relative to `root` (absolute, resolved): "." for the root itself, nullopt outside.
std::optional<std::string> relative_to_root(std::string_view path, std::string_view root) {
  if (path == root) return ".";
  // The root "/" needs its own case because it already ends in the separator that the general test
  // expects after the root.
  if (root == "/") return std::string(path.substr(1));
  // Requiring a "/" right after the root keeps "/work/app2" from passing as a path inside
  // "/work/app".
  if (starts_with(path, root) && path.size() > root.size() && path[root.size()] == '/') {
    return std::string(path.substr(root.size() + 1));
  }
  return std::nullopt;
}

// json_loads for files of the project, which are held to a lower nesting limit.
Json parse_project_json(std::string_view text) { return json_loads(text, kMaxJsonNesting); }

// A file that cannot be read, does not parse or holds something other than an object gives an
// empty object, so callers can look up keys in the result without a type check.
Json parse_jsonc_object(const std::string& path) {
  std::optional<std::string> bytes = read_file_bytes(path);
  if (!bytes) return Json::object();
  try {
    Json parsed = parse_project_json(strip_jsonc(*bytes));
    if (!parsed.is_object()) return Json::object();
    return parsed;  // moved, never copied: copying a deeply nested document recurses
  } catch (const std::exception&) {
    return Json::object();
  }
}

// The file an "extends" value names, or nullopt when it is not followed (package names, paths leaving the root).
std::optional<std::string> extends_target(std::string value, const std::string& dir, const std::string& root) {
  // "./base" is looked up as "./base.json", while "./base.json" stays as written.
  if (!has_suffix(last_component(value))) value += ".json";
  std::string resolved;
  if (starts_with(value, "/")) {
    resolved = resolve_path(value);
  } else if (starts_with(value, ".")) {
    resolved = resolve_path(join_posix(dir, value));
  } else {
    return std::nullopt;
  }
  // The test runs on the resolved path, so a value that leaves the root through ".." or a symbolic
  // link is refused too.
  if (!relative_to_root(resolved, root)) return std::nullopt;
  return resolved;
}

// Lays `over` on top of `base` and consumes it. Objects present on both sides merge key by key;
// everything else, arrays included, is replaced. With base {"a": {"x": 1, "y": 2}} and over {"a":
// {"y": 3}} the result is {"a": {"x": 1, "y": 3}}.
void deep_merge(Json& base, Json&& over, int depth) {
  for (auto it = over.begin(); it != over.end(); ++it) {
    auto found = base.find(it.key());
    if (found != base.end() && found->is_object() && it->is_object() && depth < kMaxMergeDepth) {
      deep_merge(*found, std::move(*it), depth + 1);
    } else {
      base[it.key()] = std::move(*it);
    }
  }
}

// Recurses to the base file first and then merges this file over it, so the nearest file wins on
// each key. `chain` holds the resolved paths of the files whose "extends" led here.
Json read_config_chain(const std::string& path, const std::string& root, std::vector<std::string>& chain) {
  std::string resolved = resolve_path(path);
  // Ends a cycle: when a extends b and b extends a, the second visit to a contributes nothing and
  // both files still merge once.
  if (std::find(chain.begin(), chain.end(), resolved) != chain.end()) return Json::object();
  Json parsed = parse_jsonc_object(resolved);
  auto extends = parsed.find("extends");
  // An "extends" that is not a string is not followed; the file then counts as it stands.
  if (extends == parsed.end() || !extends->is_string() || chain.size() >= kMaxExtendsChain) return parsed;
  std::optional<std::string> base_path = extends_target(extends->get<std::string>(), parent_dir(resolved), root);
  if (!base_path) return parsed;
  // Must precede the recursive call, or a file that extends itself would not be recognised there.
  chain.push_back(resolved);
  Json merged = read_config_chain(*base_path, root, chain);
  deep_merge(merged, std::move(parsed), 0);
  return merged;
}

// An empty text counts as blank, because the search finds no other character in it.
bool is_blank(std::string_view text) { return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos; }

// Root-relative form of `rel` joined to the absolute directory `dir`, symbolic links followed.
std::optional<std::string> resolve_under_root(const std::string& dir, std::string_view rel, const std::string& root) {
  return relative_to_root(resolve_path(join_posix(dir, rel)), root);
}

// Turns a "paths" object into rules whose targets are root-relative. Entries that are not arrays,
// targets that are not strings and targets outside the root are skipped.
std::vector<PathAliasRule> read_alias_rules(const Json& paths, const std::string& config_dir_abs,
                                            const std::optional<std::string>& base_url, const std::string& root) {
  std::vector<PathAliasRule> rules;
  for (auto it = paths.begin(); it != paths.end(); ++it) {
    if (!it->is_array()) continue;
    PathAliasRule rule{it.key(), {}};
    for (const Json& target : *it) {
      if (!target.is_string()) continue;
      const std::string& text = target.get_ref<const std::string&>();
      bool from_base = base_url && !starts_with(text, ".") && !starts_with(text, "/");
      std::string dir = from_base ? join_posix(root, *base_url) : config_dir_abs;
      if (auto rel = resolve_under_root(dir, text, root)) rule.target_patterns.push_back(std::move(*rel));
    }
    // A rule left without targets could never produce a candidate, so it is dropped.
    if (!rule.target_patterns.empty()) rules.push_back(std::move(rule));
  }
  return rules;
}

// Writes both maps under the same key, so a later package with the same name replaces the exports
// and the directory together and the two stay in step.
void register_package(ImportConfiguration& config, const std::string& name, const Json& exports,
                      const std::string& root) {
  config.package_exports.insert_or_assign(name, PackageJsonExports(exports));
  config.package_roots[name] = root;
}

// A missing, non-string or empty name gives nullopt, and callers then register nothing under a
// name.
std::optional<std::string> package_name(const Json& package) {
  auto name = package.find("name");
  if (name == package.end() || !name->is_string() || name->get_ref<const std::string&>().empty()) return std::nullopt;
  return name->get<std::string>();
}

// Keeps one target per key. For an object the order of kImportConditions decides, not the order in
// the file: {"node": "./n.js", "default": "./d.js"} gives "./d.js".
void read_package_imports(ImportConfiguration& config, const Json& imports) {
  if (!imports.is_object()) return;
  static constexpr std::array<std::string_view, 5> kImportConditions = {"import", "default", "require", "node",
                                                                        "browser"};
  for (auto it = imports.begin(); it != imports.end(); ++it) {
    if (it->is_string()) {
      config.package_imports[it.key()] = it->get<std::string>();
    } else if (it->is_object()) {
      for (std::string_view key : kImportConditions) {
        auto value = it->find(key);
        // A condition whose value is a nested object is passed over and the next condition is
        // tried.
        if (value != it->end() && value->is_string()) {
          config.package_imports[it.key()] = value->get<std::string>();
          break;
        }
      }
    }
  }
}

void load_root_package(ImportConfiguration& config, const std::string& root) {
  std::string path = root + "/package.json";
  // A project without a manifest returns silently here; one that exists but cannot be read throws
  // below and reaches the debug log.
  if (!file_status(path)) return;
  try {
    std::optional<std::string> bytes = read_file_bytes(path);
    if (!bytes) throw std::runtime_error("cannot read " + path);
    Json package = parse_project_json(*bytes);
    if (!package.is_object()) return;
    if (auto exports = package.find("exports"); exports != package.end()) {
      // The exports go in under "." and, if the package has a name, under that name as well.
      // package_export_subpath treats "." specially.
      register_package(config, ".", *exports, ".");
      if (auto name = package_name(package)) register_package(config, *name, *exports, ".");
    }
    if (auto imports = package.find("imports"); imports != package.end()) read_package_imports(config, *imports);
  } catch (const std::exception& error) {
    get_logger("korvane").debug(fmt::format("Failed to parse package.json: {}", error.what()));
  }
}

// Registers the package only if it has both "exports" and a usable name; `dir` becomes its
// root-relative package root. Unlike the root manifest, its "imports" are not read.
void load_workspace_package(ImportConfiguration& config, const std::string& root, const std::string& dir) {
  std::string path = root + "/" + dir + "/package.json";
  std::optional<std::string> bytes = read_file_bytes(path);
  if (!bytes) {
    get_logger("korvane").debug(fmt::format("Failed to parse {}: cannot read the file", path));
    return;
  }
  Json package;
  try {
    package = parse_project_json(*bytes);
  } catch (const JsonParseError&) {
    return;  // malformed manifests are common in fixtures and templates; not worth a log line
  }
  if (!package.is_object()) return;
  auto exports = package.find("exports");
  if (exports == package.end()) return;
  if (auto name = package_name(package)) register_package(config, *name, *exports, dir);
}

// The order of both lists matters: config_files is sorted by path, and package_dirs decides which
// of two packages with the same name is registered last.
struct DiscoveredFiles {
  std::vector<std::string> config_files;  // root-relative
  std::vector<std::string> package_dirs;  // root-relative, walk order, root excluded
};

// One walk serves both searches: configuration files anywhere, package.json files in the first
// MAX_PACKAGE_JSON_FILES directories that hold one.
DiscoveredFiles discover(const std::string& root, const GitignoreParser& ignore) {
  DiscoveredFiles found;
  int package_count = 0;
  walk_directory_tree(root, [&](WalkDirectory& dir) {
    // Ignored directories are removed from the list the walk handed over, so that it does not
    // descend into them.
    std::erase_if(dir.subdirs,
                  [&](const std::string& name) { return ignore.is_ignored_dir(join_path(dir.relative, name)); });
    // The binary search relies on the walk delivering dir.files in sorted order.
    auto has = [&](std::string_view name) { return std::binary_search(dir.files.begin(), dir.files.end(), name); };
    for (std::string_view name : {"tsconfig.json", "jsconfig.json"}) {
      if (has(name)) found.config_files.push_back(join_path(dir.relative, std::string(name)));
    }
    if (package_count < MAX_PACKAGE_JSON_FILES && has("package.json")) {
      ++package_count;
      // The root manifest counts toward the limit but is not listed, since load_root_package
      // handles it.
      if (!dir.relative.empty()) found.package_dirs.push_back(dir.relative);
    }
  });
  std::sort(found.config_files.begin(), found.config_files.end());
  return found;
}

}  // namespace

// Works on the text alone, without following links. "a/./b/../c" gives "a/c", an empty path gives
// ".", and "../a" gives nullopt because it climbs above its start. A leading "/" is lost, so
// callers must test for absolute paths themselves.
std::optional<std::string> normalize_posix_path(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  if (parts.empty()) return ".";
  std::string out;
  for (std::string_view part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

// An absolute `rel` replaces the base. Dot components are kept: "a" and "../b" give "a/../b", left
// for a later step to resolve.
std::string join_posix(std::string_view base, std::string_view rel) {
  if (starts_with(rel, "/") || base.empty()) return std::string(rel);
  std::string out(base);
  if (out.back() != '/') out += '/';
  out += rel;
  return out;
}

std::string strip_jsonc(std::string_view text) {
  enum class State { kCode, kLineComment, kBlockComment, kString };
  State state = State::kCode;
  char delimiter = '"';
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    char next = i + 1 < text.size() ? text[i + 1] : '\0';
    switch (state) {
      case State::kCode:
        if (c == '/' && (next == '/' || next == '*')) {
          state = next == '/' ? State::kLineComment : State::kBlockComment;
          i += 2;
          continue;
        }
        if (c == '"' || c == '\'') {
          state = State::kString;
          delimiter = c;
        }
        out += c;
        break;
      case State::kLineComment:
        if (c == '\n') {
          // The newline is kept, so the line structure outside block comments survives.
          out += c;
          state = State::kCode;
        }
        break;
      case State::kBlockComment:
        if (c == '*' && next == '/') {
          state = State::kCode;
          i += 2;
          continue;
        }
        break;
      case State::kString:
        out += c;
        // An escape and the character after it are copied as a pair, so an escaped quote does not
        // end the string.
        if (c == '\\' && i + 1 < text.size()) {
          out += next;
          i += 2;
          continue;
        }
        if (c == delimiter) state = State::kCode;
        break;
    }
    ++i;
  }
  static const Regex kTrailingComma(R"(,(\s*[}\]]))");
  std::string result;
  result.reserve(out.size());
  size_t copied = 0;
  for (const RegexMatch& match : kTrailingComma.find_all(out)) {
    result.append(out, copied, match.begin() - copied);
    // Group 1 is the whitespace and the closing bracket, so only the comma is lost.
    result += match.group(1);
    copied = match.end();
  }
  result.append(out, copied, std::string::npos);
  return result;
}

// `project_root` must already be resolved, because targets of "extends" are compared with it as
// text. Each call starts with an empty chain.
Json read_config_with_extends(const std::string& path, const std::string& project_root) {
  std::vector<std::string> chain;
  return read_config_chain(path, project_root, chain);
}

// `config_rel` must be root-relative; an absolute path or one climbing out of the root gives
// nullopt. A returned configuration has its config_dir set, which the sort in
// load_import_configuration relies on.
std::optional<ProjectImportConfig> build_import_config(const std::string& project_root, const std::string& config_rel,
                                                       const Json& merged) {
  std::optional<std::string> config_dir = normalize_posix_path(parent_dir(config_rel));
  if (!config_dir || starts_with(config_rel, "/")) return std::nullopt;
  std::string config_dir_abs = join_posix(project_root, *config_dir);
  ProjectImportConfig config;
  config.config_path = config_rel;
  config.config_dir = *config_dir;
  // Static, so that the reference `options` has a lasting object to bind to when "compilerOptions"
  // is missing or not an object.
  static const Json kEmpty = Json::object();
  auto options_it = merged.is_object() ? merged.find("compilerOptions") : merged.end();
  const Json& options = options_it != merged.end() && options_it->is_object() ? *options_it : kEmpty;
  if (auto base_url = options.find("baseUrl"); base_url != options.end() && base_url->is_string()) {
    const std::string& text = base_url->get_ref<const std::string&>();
    // A base URL outside the root leaves base_url unset, and plain alias targets then start at the
    // configuration's directory.
    if (!is_blank(text)) config.base_url = resolve_under_root(config_dir_abs, text, project_root);
  }
  if (auto paths = options.find("paths"); paths != options.end() && paths->is_object()) {
    config.alias_rules = read_alias_rules(*paths, config_dir_abs, config.base_url, project_root);
  }
  return config;
}

// "." is 0, "a" is 1 and "a/b" is 2.
size_t directory_depth(std::string_view dir) {
  if (dir == "." || dir.empty()) return 0;
  return static_cast<size_t>(std::count(dir.begin(), dir.end(), '/')) + 1;
}

bool directory_contains(std::string_view config_dir, std::string_view source_dir) {
  if (config_dir == "." || config_dir == source_dir) return true;
  // The separator test keeps "src" from claiming "src2/x".
  return starts_with(source_dir, config_dir) && source_dir.size() > config_dir.size() &&
         source_dir[config_dir.size()] == '/';
}

std::vector<std::string> alias_rule_targets(const PathAliasRule& rule, std::string_view imp) {
  std::string_view pattern = rule.alias_pattern;
  std::string_view capture;
  size_t star = pattern.find('*');
  if (star == std::string_view::npos) {
    if (imp != pattern) return {};
  } else {
    std::string_view prefix = pattern.substr(0, star);
    std::string_view suffix = pattern.substr(star + 1);
    if (!starts_with(imp, prefix) || !ends_with(imp, suffix)) return {};
    // Prefix and suffix may overlap in a short import, as with "ab*ba" and "aba". The capture then
    // stays empty, and the unsigned subtraction cannot wrap.
    if (prefix.size() + suffix.size() <= imp.size()) {
      capture = imp.substr(prefix.size(), imp.size() - prefix.size() - suffix.size());
    }
  }
  std::vector<std::string> targets;
  for (const std::string& target : rule.target_patterns) {
    size_t target_star = target.find('*');
    if (target_star != std::string::npos) {
      targets.push_back(target.substr(0, target_star) + std::string(capture) + target.substr(target_star + 1));
    } else if (capture.empty()) {
      targets.push_back(target);
    }
  }
  return targets;
}

PackageJsonExports::PackageJsonExports(const Json& exports) { add(exports, ".", 0); }

// Flattens nested exports into one target per subpath. {".": {"import": "./a.js"}, "./b":
// "./b.js"} stores "." with "./a.js" and "./b" with "./b.js". Values that are neither strings nor
// objects add nothing.
void PackageJsonExports::add(const Json& value, const std::string& subpath, int depth) {
  if (value.is_string()) {
    entries_.insert_or_assign(subpath, value.get<std::string>());
    return;
  }
  if (!value.is_object() || depth >= kMaxExportsDepth) return;
  static constexpr std::array<std::string_view, 7> kConditionKeys = {"deno",    "node",    "types",  "import",
                                                                     "browser", "default", "require"};
  // One condition key is enough to treat the whole object as alternatives for the same subpath;
  // otherwise its keys are read as further subpaths.
  bool conditional = std::any_of(kConditionKeys.begin(), kConditionKeys.end(),
                                 [&](std::string_view key) { return value.contains(key); });
  if (!conditional) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      add(*it, subpath == "." ? it.key() : subpath + "/" + it.key(), depth + 1);
    }
    return;
  }
  const Json* picked = nullptr;
  // This fixed preference applies whatever the order in the file, and the first key present is
  // taken even if its value is another object, which the recursive call then unpacks.
  for (std::string_view key : {"import", "default", "require", "types"}) {
    if (auto it = value.find(key); it != value.end()) {
      picked = &*it;
      break;
    }
  }
  // Reached when the only known conditions are "deno", "node" or "browser"; the first key that is
  // not a subpath is taken.
  if (!picked) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!starts_with(it.key(), ".")) {
        picked = &*it;
        break;
      }
    }
  }
  if (picked) add(*picked, subpath, depth + 1);
}

std::optional<std::string> PackageJsonExports::resolve(std::string_view subpath) const {
  // An exact entry wins over patterns, which are then tried in stored order until one yields a
  // target.
  if (auto exact = entries_.find(subpath); exact != entries_.end()) return exact->second;
  for (const auto& [key, target] : entries_) {
    size_t star = key.find('*');
    if (star == std::string::npos || !starts_with(subpath, std::string_view(key).substr(0, star))) continue;
    std::string_view rest = subpath.substr(star);
    size_t target_star = target.find('*');
    if (target_star != std::string::npos) {
      return target.substr(0, target_star) + std::string(rest) + target.substr(target_star + 1);
    }
    // A target ending in "/" is a directory to which the rest is appended; a target with neither
    // form is passed over.
    if (ends_with(target, "/")) return target + std::string(rest);
  }
  return std::nullopt;
}

// Yields the key form that PackageJsonExports stores: for package "ui", "ui" gives "." and
// "ui/button" gives "./button", while "uikit" gives nullopt. For ".", only imports starting with
// "#" pass, unchanged.
std::optional<std::string> package_export_subpath(std::string_view package, std::string_view imp) {
  if (package == ".") {
    if (starts_with(imp, "#")) return std::string(imp);
    return std::nullopt;
  }
  if (imp == package) return ".";
  if (starts_with(imp, package) && imp.size() > package.size() && imp[package.size()] == '/') {
    return "./" + std::string(imp.substr(package.size() + 1));
  }
  return std::nullopt;
}

ImportConfiguration load_import_configuration(const std::string& project_root, const GitignoreParser& ignore) {
  ImportConfiguration config;
  std::string root = resolve_path(project_root);
  if (!is_directory(root)) return config;
  DiscoveredFiles found = discover(root, ignore);
  for (const std::string& rel : found.config_files) {
    Json merged = read_config_with_extends(root + "/" + rel, root);
    if (auto built = build_import_config(root, rel, merged)) config.import_configs.push_back(std::move(*built));
  }
  // The list is in path order already; nearest-first ordering keeps that order within one depth.
  std::stable_sort(config.import_configs.begin(), config.import_configs.end(),
                   [](const ProjectImportConfig& a, const ProjectImportConfig& b) {
                     // Deeper directories come first, so a search from the front meets the most
                     // specific configuration before its parents.
                     return directory_depth(*a.config_dir) > directory_depth(*b.config_dir);
                   });
  // The root goes first, so a workspace package with the same name replaces its entry.
  load_root_package(config, root);
  for (const std::string& dir : found.package_dirs) load_workspace_package(config, root, dir);
  // Only the presence of one of these files counts; its content is not read, and the first hit
  // ends the loop.
  for (std::string_view name : {"vite.config.ts", "vite.config.js", "vite.config.mjs"}) {
    if (!file_status(root + "/" + std::string(name))) continue;
    if (config.bundler_aliases.find("~") == config.bundler_aliases.end()) config.bundler_aliases["~"] = "src";
    break;
  }
  return config;
}

// The first alias that matches wins, even if a later one is longer. With "~" mapped to "src", "~"
// gives "src" and "~/ui" gives "src/ui", while "~ui" does not match.
std::optional<std::string> resolve_bundler_alias(const OrderedMap<std::string>& aliases, std::string_view imp) {
  for (const auto& [alias, target] : aliases) {
    if (imp == alias) return target;
    if (starts_with(imp, alias) && imp.size() > alias.size() && imp[alias.size()] == '/') {
      std::string out = target;
      if (!ends_with(out, "/")) out += '/';
      out += imp.substr(alias.size() + 1);
      return out;
    }
  }
  return std::nullopt;
}

}  // namespace korvane
