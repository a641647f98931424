// The import resolver: turns an import text written in one file into the project files it refers to, the symbols
// a JavaScript/TypeScript import binding names (following re-exports), the symbol that encloses a line, and the
// symbol a call most likely reaches. It answers from the files and symbols of one scanned graph only, never from
// the file system (the project's import configuration is read once, at construction).
#pragma once

#include <tsl/ordered_set.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "model/ordered_map.h"
#include "model/records.h"
#include "resolve/import_config.h"

namespace korvane {

namespace detail {
struct FileSpans;
}

// Symbol kinds a call may resolve to. Classes, lambdas and trait methods are never call targets.
inline constexpr std::array<std::string_view, 3> CALLABLE_KINDS = {"method", "function", "anonymous_function"};

// Files examined along one re-export chain (the importing binding's target file counts as the first).
inline constexpr int MAX_EXPORT_RESOLVE_DEPTH = 3;

// Importing file -> the project files its imports and bindings resolved to.
using ImportTargetsByFile = std::unordered_map<std::string, std::unordered_set<std::string>>;
// Importing file -> local binding name -> the symbol ids the binding resolved to.
using ImportSymbolTargetsByFile =
    std::unordered_map<std::string, std::unordered_map<std::string, std::set<std::string>>>;

class ImportResolver {
 public:
  // Records the project's file extensions and loads its import configuration (tsconfig/jsconfig files,
  // package.json exports and imports, the Vite "~" alias) from `project_root`. The graph is borrowed: it must
  // outlive the resolver, and its files and symbols must not change between build_indices() and the last
  // resolution. Never throws for unreadable or malformed project files.
  ImportResolver(std::string project_root, const RepoGraph& graph);
  ~ImportResolver();
  ImportResolver(const ImportResolver&) = delete;
  ImportResolver& operator=(const ImportResolver&) = delete;

  // (Re)builds the file, stem and name indices from the graph. Must run before any resolution. Results already
  // cached for non-relative imports are kept.
  void build_indices();

  // Frees the indices and caches (the configuration stays, so import_config_count() still answers). Resolution
  // needs build_indices() again afterwards.
  void release_indices();

  // The project files (keys of the graph's file_symbols) that `imp`, written in `source_file`, refers to, in
  // ascending path order; empty when nothing matches. Never throws.
  std::vector<std::string> resolve_import_targets(std::string_view source_file, std::string_view imp);

  // The ids of the symbols that `binding` of `file` names, ascending, without duplicates. Re-exports are followed
  // through at most MAX_EXPORT_RESOLVE_DEPTH files; namespace imports ("*") name no symbol.
  std::vector<std::string> resolve_import_binding_targets(std::string_view file, const JSImportBinding& binding);

  // What call resolution remembers between calls: the symbol spans of the file last asked about (calls come file
  // by file). Resolutions given their own memory leave the resolver unchanged, so several threads may resolve
  // calls at once, each with its own.
  class CallMemory {
   public:
    CallMemory();
    ~CallMemory();
    CallMemory(CallMemory&&) noexcept;
    CallMemory& operator=(CallMemory&&) noexcept;

   private:
    friend class ImportResolver;
    std::unique_ptr<detail::FileSpans> spans_;
  };

  // The innermost symbol of `file` whose lines contain `call_line`, or nullopt at module level.
  std::optional<std::string> resolve_calling_symbol(std::string_view file, int call_line);
  std::optional<std::string> resolve_calling_symbol(std::string_view file, int call_line, CallMemory& memory) const;

  // The callable symbol a call of `call_name` on `call_line` of `file` most likely reaches, or nullopt when the
  // choice would be a guess. `call_kind` is "direct" or "member". The two maps are those the edge builder
  // filled during its import pass.
  std::optional<std::string> resolve_call_target(std::string_view file, std::string_view call_name, int call_line,
                                                 std::string_view call_kind,
                                                 const ImportTargetsByFile& import_targets_by_file,
                                                 const ImportSymbolTargetsByFile& import_symbol_targets_by_file);
  std::optional<std::string> resolve_call_target(std::string_view file, std::string_view call_name, int call_line,
                                                 std::string_view call_kind,
                                                 const ImportTargetsByFile& import_targets_by_file,
                                                 const ImportSymbolTargetsByFile& import_symbol_targets_by_file,
                                                 CallMemory& memory) const;

  // Says whether a symbol of kind "function" is written inside a type's body (a Rust impl or trait block), where
  // a call without a receiver or path from another file cannot reach it. Must be safe to call from several
  // threads at once. Without one, no function counts as such.
  using TypeBodyFunctionTest = std::function<bool(const Symbol&)>;
  void set_type_body_function_test(TypeBodyFunctionTest test) { in_type_body_ = std::move(test); }

  const std::vector<ProjectImportConfig>& import_configs() const { return config_.import_configs; }
  size_t import_config_count() const { return config_.import_configs.size(); }
  const ImportConfiguration& import_configuration() const { return config_; }

 private:
  // Resolution steps.
  std::vector<std::string> compute_targets(std::string_view dir, std::string_view ext, std::string_view imp);
  std::vector<std::string> resolve_relative(std::string_view dir, std::string_view imp) const;
  std::vector<std::string> candidate_files_for_base_path(std::string_view base) const;
  std::vector<std::string> resolve_alias_or_baseurl_targets(std::string_view dir, std::string_view imp);
  std::optional<std::vector<std::string>> resolve_package_exports(std::string_view imp) const;
  std::vector<std::string> resolve_package_export_target(const std::string& package, std::string_view target) const;
  std::vector<std::string> stem_fallback(std::string_view ext, std::string_view imp) const;
  const std::vector<const ProjectImportConfig*>& configs_for_dir(std::string_view dir);
  bool is_known(std::string_view file) const { return known_files_.find(file) != known_files_.end(); }

  // A symbol with the rank of its file, so that lists sorted by file are searched with integer comparisons.
  struct SymbolRef {
    uint32_t file_rank = 0;
    const Symbol* symbol = nullptr;
  };
  struct NameEntry {
    std::vector<SymbolRef> all;       // sorted by (file, line, name)
    std::vector<SymbolRef> callable;  // the callable subset, when it differs from `all`
    bool all_callable = false;
    const Symbol* sole_exported_callable = nullptr;  // set when exactly one callable is exported
    const std::vector<SymbolRef>& callables() const { return all_callable ? all : callable; }
  };

  // Symbol lookups.
  void build_symbol_indices();
  std::optional<uint32_t> file_rank(std::string_view file) const;
  std::vector<const Symbol*> symbols_named_in_file(std::string_view name, std::string_view file) const;
  void collect_exported(const std::string& file, const std::string& name, int depth,
                        std::vector<std::pair<std::string, std::string>> visited, std::set<std::string>& out);
  const Symbol* pick_best_target(const std::vector<const Symbol*>& candidates, std::string_view file,
                                 int call_line) const;
  const detail::FileSpans& spans_of(std::string_view file, CallMemory& memory) const;
  // The last two rules of call-target resolution, the project-wide guesses: the only candidate of the whole
  // project, else the only exported one. For a direct call from a language where such a call never reaches a
  // method defined elsewhere, methods and functions of type bodies are no candidates.
  const Symbol* project_wide_guess(const NameEntry& named, std::string_view file, std::string_view call_kind) const;
  bool reachable_without_receiver(const Symbol& candidate) const;

  // tsl tables keep each key's hash beside it; std::unordered_map with a custom hash would rehash every key it
  // walks past in a bucket, which dominated profiles on large graphs.
  template <typename V>
  using TextMap = OrderedMap<V>;
  using TextSet = tsl::ordered_set<std::string, TextHash, TextEqual>;

  std::string project_root_;
  const RepoGraph& graph_;
  std::vector<std::string> project_extensions_;  // lower-case, with the dot, ascending
  ImportConfiguration config_;

  TextSet known_files_;
  TextMap<std::vector<std::string>> stem_index_;        // ascending paths per stem
  TextMap<std::vector<std::string>> python_below_dir_;  // dir -> first five .py files below it, graph order
  TextMap<uint32_t> file_ranks_;  // every file holding symbols or listed in the graph -> its rank in path order
  TextMap<NameEntry> name_index_;
  TextMap<std::vector<const ProjectImportConfig*>> configs_by_dir_;

  // Keyed by (source directory, source extension, import text): nothing else of the source file matters.
  TextMap<std::vector<std::string>> cache_;  // non-empty, non-relative results; survives build_indices()
  TextMap<std::vector<std::string>> memo_;   // everything else; dropped by build_indices()

  CallMemory call_memory_;  // for the resolutions that are given none
  TypeBodyFunctionTest in_type_body_;
};

}  // namespace korvane
