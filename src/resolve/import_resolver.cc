/*
 * Turns an import text into project files by trying a fixed series of rules. The path rules reduce
 * the text to a root-relative base path and ask which graph files could stand for it; when none of
 * them answers, files are searched by stem. The constructor gathers the project's extensions and
 * import configuration, and build_indices() then fills the tables the rules search, so it has to
 * run before the first lookup. A lookup first tries two caches keyed by directory, extension and
 * text, and runs the rules only on a miss.
 */
#include "resolve/import_resolver.h"

#include <algorithm>
#include <exception>

#include "ignore/gitignore.h"
#include "parse/languages.h"
#include "resolve/file_spans.h"

namespace korvane {
namespace {

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Directory part of a "/"-separated path; "." for a bare name.
std::string_view dirname_of(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view(".") : path.substr(0, slash);
}

// A path's stem: its last component without the last dot-suffix (a leading or trailing dot is no suffix).
std::string_view path_stem(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  // "lib/foo.test.ts" gives "foo.test", while ".env" and "lib." stay whole. stem_fallback()
  // applies the same cut to import texts, so index keys and lookups agree.
  if (dot != std::string_view::npos && dot > 0 && dot + 1 < name.size()) return name.substr(0, dot);
  return name;
}

bool ends_with_ascii_nocase(std::string_view text, std::string_view lower_suffix) {
  // Without this check the unsigned subtraction below would wrap for a text shorter than the
  // suffix.
  if (text.size() < lower_suffix.size()) return false;
  std::string_view tail = text.substr(text.size() - lower_suffix.size());
  for (size_t i = 0; i < tail.size(); ++i) {
    char c = tail[i];
    // Only the text is folded, so the suffix has to be lower case already.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_suffix[i]) return false;
  }
  return true;
}

// "com.acme.Order" -> "com/acme/Order" (empty parts dropped).
std::string dotted_to_path(std::string_view imp) {
  std::string out;
  size_t start = 0;
  // "<=" lets a trailing dot end the loop normally: start then equals the size, the part is empty
  // and nothing is appended. "a..b" gives "a/b" in the same way.
  while (start <= imp.size()) {
    size_t dot = imp.find('.', start);
    if (dot == std::string_view::npos) dot = imp.size();
    if (dot > start) {
      if (!out.empty()) out += '/';
      out += imp.substr(start, dot - start);
    }
    start = dot + 1;
  }
  return out;
}

// Sources compiled to the runtime extension an import may name.
std::vector<std::string_view> source_extensions_for(std::string_view runtime_ext) {
  if (runtime_ext == ".js") return {".ts", ".tsx"};
  if (runtime_ext == ".jsx") return {".tsx"};
  if (runtime_ext == ".mjs") return {".mts", ".ts", ".tsx"};
  if (runtime_ext == ".cjs") return {".cts", ".ts", ".tsx"};
  return {};
}

// std::unique drops only neighbouring duplicates, so the sort has to come first.
void sort_unique(std::vector<std::string>& files) {
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
}

constexpr size_t kNamespacePackageFiles = 5;
constexpr size_t kStemFallbackFiles = 3;

}  // namespace

ImportResolver::ImportResolver(std::string project_root, const RepoGraph& graph)
    : project_root_(std::move(project_root)), graph_(graph) {
  // Extensions come from the graph's files, so candidate_files_for_base_path() probes only endings
  // that occur in the project.
  for (const auto& [file, ids] : graph_.file_symbols) {
    std::string ext = file_extension(file);
    if (!ext.empty()) project_extensions_.push_back(std::move(ext));
  }
  sort_unique(project_extensions_);
  try {
    config_ = load_import_configuration(project_root_, *get_gitignore(project_root_));
  } catch (const std::exception&) {
    config_ = ImportConfiguration{};  // an unreadable project contributes no configuration
  }
}

ImportResolver::~ImportResolver() = default;

// configs_by_dir_ is left alone because it depends only on config_, which is fixed after
// construction. memo_ has to go: an import that found nothing before may match a file the graph
// has now.
void ImportResolver::build_indices() {
  known_files_.clear();
  stem_index_.clear();
  python_below_dir_.clear();
  memo_.clear();
  // The remembered spans hold Symbol pointers and are recognised by file name alone, so spans from
  // before a graph change would otherwise be reused.
  call_memory_ = CallMemory();
  std::vector<std::string_view> files;
  files.reserve(graph_.file_symbols.size());
  for (const auto& [file, ids] : graph_.file_symbols) {
    files.push_back(file);
    known_files_.insert(file);
    if (file.size() < 3 || file.compare(file.size() - 3, 3, ".py") != 0) continue;
    // Files a module under each directory above it: "a/b/c.py" goes under "a" and "a/b". A module
    // at the root has no slash and goes under none.
    for (size_t slash = file.find('/'); slash != std::string::npos; slash = file.find('/', slash + 1)) {
      std::vector<std::string>& below = python_below_dir_[file.substr(0, slash)];
      if (below.size() < kNamespacePackageFiles) below.push_back(file);
    }
  }
  // Sorting before filling keeps each stem's list ascending, which stem_fallback() relies on
  // because it returns slices of that list unsorted.
  std::sort(files.begin(), files.end());
  for (std::string_view file : files) stem_index_[std::string(path_stem(file))].emplace_back(file);
  build_symbol_indices();
}

// Assigning empty tables gives their memory back, which clear() need not do. Unlike
// build_indices(), this also drops cache_.
void ImportResolver::release_indices() {
  known_files_ = {};
  stem_index_ = {};
  python_below_dir_ = {};
  file_ranks_ = {};
  name_index_ = {};
  configs_by_dir_ = {};
  cache_ = {};
  memo_ = {};
  call_memory_ = CallMemory();
}

std::vector<std::string> ImportResolver::resolve_import_targets(std::string_view source_file, std::string_view imp) {
  std::string_view dir = dirname_of(source_file);
  std::string ext = file_extension(source_file);
  std::string key;
  key.reserve(dir.size() + ext.size() + imp.size() + 2);
  // The NUL separators keep the three parts apart, so different splits of the same characters
  // cannot share a key.
  key.append(dir).append(1, '\0').append(ext).append(1, '\0').append(imp);
  if (auto hit = cache_.find(key); hit != cache_.end()) return hit->second;
  if (auto hit = memo_.find(key); hit != memo_.end()) return hit->second;
  std::vector<std::string> result = compute_targets(dir, ext, imp);
  // Empty answers are stored as well, so an external package imported all over a directory runs
  // through the rules once per extension.
  bool lasting = !result.empty() && !starts_with(imp, ".");
  (lasting ? cache_ : memo_).emplace(std::move(key), result);
  return result;
}

// The order of the rules decides the answer, and usually the first one that finds files wins.
// Three rules end the search even with an empty result: relative imports, the "~" alias, and a
// package export that matched. The others fall through to the next rule.
std::vector<std::string> ImportResolver::compute_targets(std::string_view dir, std::string_view ext,
                                                         std::string_view imp) {
  // A "#name" whose target leads to no known file goes on to the alias, export and stem rules
  // below.
  if (starts_with(imp, "#")) {
    if (auto target = config_.package_imports.find(std::string(imp)); target != config_.package_imports.end()) {
      std::vector<std::string> files = resolve_package_export_target(".", target->second);
      if (!files.empty()) return files;
    }
  }
  if (starts_with(imp, ".")) return resolve_relative(dir, imp);
  bool dotted = imp.find('.') != std::string_view::npos;
  if (ext == ".java" && dotted) {
    std::vector<std::string> files = candidate_files_for_base_path(dotted_to_path(imp));
    if (!files.empty()) return files;
  }
  // "~/ui/button" becomes "src/ui/button". Without the bundler alias the text continues to the
  // tsconfig rules, which may declare a "~" pattern of their own.
  if ((imp == "~" || starts_with(imp, "~/")) && config_.bundler_aliases.find("~") != config_.bundler_aliases.end()) {
    std::optional<std::string> rewritten = resolve_bundler_alias(config_.bundler_aliases, imp);
    std::optional<std::string> base = rewritten ? normalize_posix_path(*rewritten) : std::nullopt;
    return base ? candidate_files_for_base_path(*base) : std::vector<std::string>{};
  }
  if (std::vector<std::string> files = resolve_alias_or_baseurl_targets(dir, imp); !files.empty()) return files;
  // nullopt means that no export table has the subpath, so the search goes on. An empty list means
  // that a table matched but its target is no known file, and that is final.
  if (std::optional<std::vector<std::string>> files = resolve_package_exports(imp)) return std::move(*files);
  if (dotted && language_for_extension(ext) == std::optional<std::string_view>("python")) {
    std::vector<std::string> files = candidate_files_for_base_path(dotted_to_path(imp));
    if (!files.empty()) return files;
  }
  return stem_fallback(ext, imp);
}

std::vector<std::string> ImportResolver::resolve_relative(std::string_view dir, std::string_view imp) const {
  std::optional<std::string> base;
  if (imp.find('/') != std::string_view::npos) {
    base = normalize_posix_path(join_posix(dir, imp));
  } else {
    // Without a slash the text is read as a Python relative import, where the number of leading
    // dots says how far to climb. For a text of dots only, the whole length counts.
    size_t dots = imp.find_first_not_of('.');
    if (dots == std::string_view::npos) dots = imp.size();
    std::string path(dir);
    // One dot means the directory itself, so climbing starts with the second: "..core.db" written
    // in "pkg/sub" becomes "pkg/core/db". Climbing stops at ".", whereas a slash path that leaves
    // the root gives no files.
    for (size_t up = 1; up < dots; ++up) path = path == "." ? "." : std::string(dirname_of(path));
    std::string remainder(imp.substr(dots));
    std::replace(remainder.begin(), remainder.end(), '.', '/');
    if (!remainder.empty()) path = join_posix(path, remainder);
    base = normalize_posix_path(path);
  }
  return base ? candidate_files_for_base_path(*base) : std::vector<std::string>{};
}

std::vector<std::string> ImportResolver::candidate_files_for_base_path(std::string_view base) const {
  std::string ext = file_extension(base);
  bool base_known = is_known(base);
  // An exact hit on a source file ends the search. A known file without a language is kept below
  // as one candidate among others.
  if (base_known && language_for_extension(ext)) return {std::string(base)};
  std::vector<std::string> kept;
  auto keep_if_known = [&](std::string path) {
    if (is_known(path)) kept.push_back(std::move(path));
  };
  if (base_known) kept.emplace_back(base);
  std::string_view stem = base.substr(0, base.size() - ext.size());
  // An import of "src/a.js" also finds "src/a.ts" and "src/a.tsx"; both are kept if both exist.
  for (std::string_view source_ext : source_extensions_for(ext))
    keep_if_known(std::string(stem) + std::string(source_ext));
  std::string as_dir = std::string(base) + "/";
  // The extension is added to the whole base, not to its stem, so "src/app.config" finds
  // "src/app.config.ts". The same pass tries the directory's index files.
  for (const std::string& project_ext : project_extensions_) {
    keep_if_known(std::string(base) + project_ext);
    keep_if_known(as_dir + "index" + project_ext);
  }
  if (is_known(as_dir + "__init__.py")) {
    kept.push_back(as_dir + "__init__.py");
  } else if (!base_known) {
    // A Python namespace package: a directory of modules without __init__.py.
    if (auto below = python_below_dir_.find(base); below != python_below_dir_.end()) {
      kept.insert(kept.end(), below->second.begin(), below->second.end());
    }
  }
  // One file can be found twice: in a package without __init__.py, "pkg/index.py" comes from both
  // the index probe and the namespace list.
  sort_unique(kept);
  return kept;
}

// Filtering keeps the nearest-first order of import_configs. The stored pointers lead into
// config_, whose vector must therefore not change while this table is filled.
const std::vector<const ProjectImportConfig*>& ImportResolver::configs_for_dir(std::string_view dir) {
  std::string source_dir = normalize_posix_path(dir).value_or(".");
  auto found = configs_by_dir_.find(source_dir);
  if (found != configs_by_dir_.end()) return found->second;
  std::vector<const ProjectImportConfig*> chosen;
  for (const ProjectImportConfig& config : config_.import_configs) {
    if (config.config_dir && directory_contains(*config.config_dir, source_dir)) chosen.push_back(&config);
  }
  return configs_by_dir_.emplace(std::move(source_dir), std::move(chosen)).first->second;
}

std::vector<std::string> ImportResolver::resolve_alias_or_baseurl_targets(std::string_view dir, std::string_view imp) {
  if (config_.import_configs.empty()) return {};
  // The nearest configuration that yields a known file wins. Within one, the files of all matching
  // alias targets are pooled, and the base URL is tried only when that pool is empty.
  for (const ProjectImportConfig* config : configs_for_dir(dir)) {
    std::vector<std::string> collected;
    for (const PathAliasRule& rule : config->alias_rules) {
      for (const std::string& target : alias_rule_targets(rule, imp)) {
        std::vector<std::string> files = candidate_files_for_base_path(target);
        collected.insert(collected.end(), files.begin(), files.end());
      }
    }
    if (!collected.empty()) {
      sort_unique(collected);
      return collected;
    }
    if (!config->base_url) continue;
    if (std::optional<std::string> base = normalize_posix_path(join_posix(*config->base_url, imp))) {
      std::vector<std::string> files = candidate_files_for_base_path(*base);
      if (!files.empty()) return files;
    }
  }
  return {};
}

std::optional<std::vector<std::string>> ImportResolver::resolve_package_exports(std::string_view imp) const {
  const auto& packages = config_.package_exports;
  if (packages.empty()) return std::nullopt;
  // Only packages named by a "/"-bounded prefix of the import (or the root package, for "#" imports) have a
  // subpath for it; try those in registration order.
  std::vector<size_t> positions;
  auto note = [&](std::string_view name) {
    if (auto it = packages.find(name); it != packages.end())
      positions.push_back(static_cast<size_t>(it - packages.begin()));
  };
  if (starts_with(imp, "#")) note(".");
  // For "@scope/ui/button" this looks up "@scope" and "@scope/ui"; the full text follows after the
  // loop, for imports of a bare package name.
  for (size_t slash = imp.find('/'); slash != std::string_view::npos; slash = imp.find('/', slash + 1)) {
    note(imp.substr(0, slash));
  }
  note(imp);
  std::sort(positions.begin(), positions.end());
  for (size_t position : positions) {
    const auto& [name, table] = *packages.nth(position);
    std::optional<std::string> subpath = package_export_subpath(name, imp);
    if (!subpath) continue;
    if (std::optional<std::string> target = table.resolve(*subpath)) {
      // The first table with a target decides, even when that target leads to no known file.
      return resolve_package_export_target(name, *target);
    }
  }
  return std::nullopt;
}

std::vector<std::string> ImportResolver::resolve_package_export_target(const std::string& package,
                                                                       std::string_view target) const {
  // Joining would keep an absolute target as it is and normalising would then drop its slash, so
  // "/lib/x" would wrongly be looked up as "lib/x" in the project.
  if (starts_with(target, "/")) return {};
  auto root = config_.package_roots.find(package);
  // A package without a recorded directory is resolved from the project root.
  std::string_view package_root = root == config_.package_roots.end() ? std::string_view(".") : root->second;
  std::optional<std::string> base = normalize_posix_path(join_posix(package_root, target));
  return base ? candidate_files_for_base_path(*base) : std::vector<std::string>{};
}

std::vector<std::string> ImportResolver::stem_fallback(std::string_view ext, std::string_view imp) const {
  std::string_view key = path_stem(imp);
  if (key.empty()) {
    size_t dot = imp.rfind('.');
    key = dot == std::string_view::npos ? imp : imp.substr(dot + 1);
  }
  auto found = stem_index_.find(key);
  if (found == stem_index_.end()) return {};
  const std::vector<std::string>& files = found->second;
  std::vector<std::string> same_ext;
  for (const std::string& file : files) {
    if (ends_with_ascii_nocase(file, ext)) same_ext.push_back(file);
  }
  // The choice narrows in steps: files with the importing file's extension, then files of its
  // language, then the first few of any kind. The first two lists are not capped.
  if (!same_ext.empty()) return same_ext;
  std::optional<std::string_view> lang = language_for_extension(ext);
  std::vector<std::string> same_lang;
  for (const std::string& file : files) {
    if (language_for_path(file) == lang) same_lang.push_back(file);
  }
  if (!same_lang.empty()) return same_lang;
  return {files.begin(), files.begin() + static_cast<std::ptrdiff_t>(std::min(files.size(), kStemFallbackFiles))};
}

}  // namespace korvane
