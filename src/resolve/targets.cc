// Binding and call-target resolution: which symbols an import binding names, which symbol encloses a line, and
// which symbol a call most likely reaches.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <tuple>

#include "parse/languages.h"
#include "resolve/file_spans.h"
#include "resolve/import_resolver.h"

namespace korvane {
namespace {

bool is_callable(std::string_view kind) {
  return std::find(CALLABLE_KINDS.begin(), CALLABLE_KINDS.end(), kind) != CALLABLE_KINDS.end();
}

// Languages in which a call written without a receiver (`len(x)`, `helper()`) names a free function or something
// imported, never a method defined in another file. A Rust path call (`Point::new()`) is a direct call too; the
// precise call graph, which knows the type, connects it.
bool receiverless_calls_stay_free(std::string_view file) {
  // A file of another language, or of none that is known, gives false, and project_wide_guess()
  // then keeps methods among the candidates.
  constexpr std::array<std::string_view, 6> kLanguages = {"go", "rust", "python", "javascript", "typescript", "tsx"};
  std::optional<std::string_view> lang = language_for_path(file);
  return lang && std::find(kLanguages.begin(), kLanguages.end(), *lang) != kLanguages.end();
}

// The slice of a name-index list (sorted by file first) that lies in the file of rank `rank`.
template <typename Ref>
std::pair<typename std::vector<Ref>::const_iterator, typename std::vector<Ref>::const_iterator> file_range(
    const std::vector<Ref>& refs, uint32_t rank) {
  // Two binary searches, the second starting where the first ended. The list must be sorted by
  // rank; a file without entries gives an empty range.
  auto lower =
      std::lower_bound(refs.begin(), refs.end(), rank, [](const Ref& r, uint32_t v) { return r.file_rank < v; });
  auto upper = std::upper_bound(lower, refs.end(), rank, [](uint32_t v, const Ref& r) { return v < r.file_rank; });
  return {lower, upper};
}

}  // namespace

void ImportResolver::build_symbol_indices() {
  file_ranks_.clear();
  name_index_.clear();
  // Rank every file in path order: the graph's files and any file a symbol names.
  // Symbols come grouped by file, so consecutive ones mostly repeat the previous file's answer.
  std::vector<std::string_view> files;
  for (const auto& [file, ids] : graph_.file_symbols) files.push_back(file);
  // Comparing with the previous symbol's file only saves lookups. If symbols were not grouped, a
  // file would be pushed more than once and the std::unique below would remove the repeats.
  const std::string* previous = nullptr;
  for (const auto& [id, symbol] : graph_.symbols) {
    if (previous && symbol.file == *previous) continue;
    previous = &symbol.file;
    if (!graph_.file_symbols.contains(symbol.file)) files.push_back(symbol.file);
  }
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  file_ranks_.reserve(files.size());
  // A file's rank is its position in path order, so comparing two ranks gives the same result as
  // comparing the two paths.
  for (size_t i = 0; i < files.size(); ++i) file_ranks_.emplace(std::string(files[i]), static_cast<uint32_t>(i));

  name_index_.reserve(graph_.symbols.size());
  previous = nullptr;
  uint32_t rank = 0;
  for (const auto& [id, symbol] : graph_.symbols) {
    if (!previous || symbol.file != *previous) {
      previous = &symbol.file;
      rank = file_rank(symbol.file).value_or(0);  // every symbol's file was ranked above
    }
    // The index points into the graph's symbols instead of copying them, which is why the graph
    // must stay unchanged until the indices are rebuilt.
    name_index_[symbol.name].all.push_back({rank, &symbol});
  }
  for (auto entry = name_index_.begin(); entry != name_index_.end(); ++entry) {
    // The iterators of this table expose values as const; value() is the way to change one in
    // place.
    NameEntry& named = entry.value();
    // The rank has to come first in the order because file_range() searches these lists by it. The
    // stable sort leaves full ties in graph order.
    std::stable_sort(named.all.begin(), named.all.end(), [](const SymbolRef& a, const SymbolRef& b) {
      return std::tie(a.file_rank, a.symbol->line, a.symbol->name) <
             std::tie(b.file_rank, b.symbol->line, b.symbol->name);
    });
    size_t exported_count = 0;
    for (const SymbolRef& ref : named.all) {
      if (!is_callable(ref.symbol->kind)) continue;
      named.callable.push_back(ref);
      // Remembers the first exported callable and counts the rest; the check after the loop clears
      // it again unless the count is exactly one.
      if (ref.symbol->visibility == "exported" && exported_count++ == 0) named.sole_exported_callable = ref.symbol;
    }
    if (exported_count != 1) named.sole_exported_callable = nullptr;
    named.all_callable = named.callable.size() == named.all.size();
    // The callable list would now repeat the full one, so it is freed and callables() returns
    // `all` instead.
    if (named.all_callable) named.callable = {};
  }
}

std::optional<uint32_t> ImportResolver::file_rank(std::string_view file) const {
  auto found = file_ranks_.find(file);
  if (found == file_ranks_.end()) return std::nullopt;
  return found->second;
}

std::vector<const Symbol*> ImportResolver::symbols_named_in_file(std::string_view name, std::string_view file) const {
  auto named = name_index_.find(name);
  std::optional<uint32_t> rank = file_rank(file);
  if (named == name_index_.end() || !rank) return {};
  // Searches `all`, not only the callables, because an import binding can name a class or another
  // symbol that cannot be called.
  auto [lower, upper] = file_range(named->second.all, *rank);
  std::vector<const Symbol*> out;
  for (auto it = lower; it != upper; ++it) out.push_back(it->symbol);
  return out;
}

std::vector<std::string> ImportResolver::resolve_import_binding_targets(std::string_view file,
                                                                        const JSImportBinding& binding) {
  if (binding.imported_name == "*") return {};
  std::vector<std::string> target_files = resolve_import_targets(file, binding.module);
  if (target_files.empty()) return {};
  std::set<std::string> found;
  // Each target file starts a chain of its own at depth 0 with nothing visited; the shared set
  // merges the results in ascending order without duplicates.
  for (const std::string& target : target_files) collect_exported(target, binding.imported_name, 0, {}, found);
  // "default" is excluded because it is the export's keyword and not the name under which the
  // symbol was declared.
  if (found.empty() && binding.imported_name != "default") {
    // Not exported in a way the bindings show (CommonJS, declarations the extractor missed): trust the name.
    for (const std::string& target : target_files) {
      for (const Symbol* symbol : symbols_named_in_file(binding.imported_name, target)) found.insert(symbol->id);
    }
  }
  return {found.begin(), found.end()};
}

void ImportResolver::collect_exported(const std::string& file, const std::string& name, int depth,
                                      std::vector<std::pair<std::string, std::string>> visited,
                                      std::set<std::string>& out) {
  // Depths 0, 1 and 2 are examined, which makes three files including the first.
  if (depth >= MAX_EXPORT_RESOLVE_DEPTH) return;
  std::pair<std::string, std::string> here{file, name};
  // The file and the name are compared together, so a chain may come back to a file under another
  // name, while a true cycle stops here. `visited` is passed by value and thus covers only the
  // current chain, not its sibling branches.
  if (std::find(visited.begin(), visited.end(), here) != visited.end()) return;
  visited.push_back(std::move(here));
  std::set<std::string> found;
  for (const JSExportBinding& binding : graph_.file_exports.get(file)) {
    // A wildcard re-export does not say which names it passes on, so the search goes into its
    // target files with the name unchanged.
    if (binding.kind == "wildcard" && binding.module) {
      for (const std::string& target : resolve_import_targets(file, *binding.module)) {
        collect_exported(target, name, depth + 1, visited, found);
      }
    } else if (binding.exported_name != name || !binding.source_name) {
      continue;
    } else if (!binding.module) {
      // For `export { a as b }` and a search for "b", the local symbol "a" is taken whatever its
      // visibility.
      for (const Symbol* symbol : symbols_named_in_file(*binding.source_name, file)) found.insert(symbol->id);
    } else {
      // For `export { a as b } from "./m"` the search continues in the target files under the
      // source name "a".
      for (const std::string& target : resolve_import_targets(file, *binding.module)) {
        collect_exported(target, *binding.source_name, depth + 1, visited, found);
      }
    }
  }
  // Declarations marked as exported count only when this file's bindings gave nothing. Testing
  // `found` instead of `out` keeps results from sibling files from hiding them.
  if (found.empty()) {
    for (const Symbol* symbol : symbols_named_in_file(name, file)) {
      if (symbol->visibility == "exported") found.insert(symbol->id);
    }
  }
  out.insert(found.begin(), found.end());
}

ImportResolver::CallMemory::CallMemory() = default;
ImportResolver::CallMemory::~CallMemory() = default;
ImportResolver::CallMemory::CallMemory(CallMemory&&) noexcept = default;
ImportResolver::CallMemory& ImportResolver::CallMemory::operator=(CallMemory&&) noexcept = default;

const detail::FileSpans& ImportResolver::spans_of(std::string_view file, CallMemory& memory) const {
  std::unique_ptr<detail::FileSpans>& spans = memory.spans_;
  // Only one file is remembered, so asking about another replaces the spans and ends the life of
  // references returned earlier for the same memory.
  if (spans && spans->file == file) return *spans;
  spans = std::make_unique<detail::FileSpans>();
  spans->file = std::string(file);
  for (const std::string& id : graph_.file_symbols.get(file)) {
    // An id without a symbol in the graph is skipped, so by_start holds no null pointers.
    if (const Symbol* symbol = graph_.find_symbol(id)) spans->by_start.push_back(symbol);
  }
  // resolve_calling_symbol() runs a binary search on the start lines, so this order has to be in
  // place before the spans are built and used.
  std::stable_sort(spans->by_start.begin(), spans->by_start.end(),
                   [](const Symbol* a, const Symbol* b) { return a->line < b->line; });
  spans->build();
  for (const JSImportBinding& binding : graph_.file_import_bindings.get(file)) {
    // The local name is stored because calls are written with it: for `import { a as b }` that is
    // "b".
    spans->binding_names.insert(binding.local_name);
  }
  return *spans;
}

std::optional<std::string> ImportResolver::resolve_calling_symbol(std::string_view file, int call_line) {
  // Uses the resolver's own memory and so changes the resolver; threads that resolve calls in
  // parallel need the overload that takes a memory.
  return resolve_calling_symbol(file, call_line, call_memory_);
}

std::optional<std::string> ImportResolver::resolve_call_target(
    std::string_view file, std::string_view call_name, int call_line, std::string_view call_kind,
    const ImportTargetsByFile& import_targets_by_file, const ImportSymbolTargetsByFile& import_symbol_targets_by_file) {
  return resolve_call_target(file, call_name, call_line, call_kind, import_targets_by_file,
                             import_symbol_targets_by_file, call_memory_);
}

std::optional<std::string> ImportResolver::resolve_calling_symbol(std::string_view file, int call_line,
                                                                  CallMemory& memory) const {
  const detail::FileSpans& spans = spans_of(file, memory);
  size_t started = static_cast<size_t>(std::upper_bound(spans.by_start.begin(), spans.by_start.end(), call_line,
                                                        [](int line, const Symbol* s) { return line < s->line; }) -
                                       spans.by_start.begin());
  const Symbol* best = nullptr;
  // Innermost first: shortest span, then the latest start, then column and name.
  auto better = [](const Symbol* a, const Symbol* b) {
    return std::make_tuple(detail::last_line(*a) - a->line, -a->line, a->col, std::string_view(a->name)) <
           std::make_tuple(detail::last_line(*b) - b->line, -b->line, b->col, std::string_view(b->name));
  };
  auto report = [&](const Symbol* symbol) {
    if (!best || better(symbol, best)) best = symbol;
  };
  spans.enclosing(1, 0, spans.leaves, started, call_line, report);
  if (!best) return std::nullopt;
  return best->id;
}

const Symbol* ImportResolver::pick_best_target(const std::vector<const Symbol*>& candidates, std::string_view file,
                                               int call_line) const {
  auto key = [&](const Symbol* s) {
    return std::make_tuple(s->file != file, std::abs(static_cast<long long>(s->line) - call_line),
                           s->visibility != "exported", std::string_view(s->file), s->line, std::string_view(s->name));
  };
  // The list must not be empty, because the result of min_element is dereferenced at once; callers
  // check this first.
  return *std::min_element(candidates.begin(), candidates.end(),
                           [&](const Symbol* a, const Symbol* b) { return key(a) < key(b); });
}

std::optional<std::string> ImportResolver::resolve_call_target(
    std::string_view file, std::string_view call_name, int call_line, std::string_view call_kind,
    const ImportTargetsByFile& import_targets_by_file, const ImportSymbolTargetsByFile& import_symbol_targets_by_file,
    CallMemory& memory) const {
  auto named = name_index_.find(call_name);
  // Later rules choose only among callables of this name, so without one there is nothing to look
  // for.
  if (named == name_index_.end() || named->second.callables().empty()) return std::nullopt;
  const std::vector<SymbolRef>& candidates = named->second.callables();
  const std::string file_key(file);
  auto pick = [&](const std::vector<const Symbol*>& among) { return pick_best_target(among, file, call_line)->id; };

  if (auto by_name = import_symbol_targets_by_file.find(file_key); by_name != import_symbol_targets_by_file.end()) {
    if (auto ids = by_name->second.find(std::string(call_name)); ids != by_name->second.end()) {
      std::vector<const Symbol*> imported;
      for (const std::string& id : ids->second) {
        const Symbol* symbol = graph_.find_symbol(id);
        // A binding may name a class or a value; such symbols are dropped, and if nothing callable
        // remains, the imported files are tried next.
        if (symbol && is_callable(symbol->kind)) imported.push_back(symbol);
      }
      if (!imported.empty()) return pick(imported);
    }
  }

  if (auto files = import_targets_by_file.find(file_key); files != import_targets_by_file.end()) {
    std::vector<const Symbol*> in_imported;
    // Both branches gather the same candidates, and the smaller side drives the loop. With 3
    // imported files and 200 candidates, three range searches replace 200 set lookups.
    if (files->second.size() < candidates.size()) {
      for (const std::string& imported_file : files->second) {
        std::optional<uint32_t> rank = file_rank(imported_file);
        if (!rank) continue;
        auto [lower, upper] = file_range(candidates, *rank);
        for (auto it = lower; it != upper; ++it) in_imported.push_back(it->symbol);
      }
    } else {
      for (const SymbolRef& ref : candidates) {
        if (files->second.count(ref.symbol->file)) in_imported.push_back(ref.symbol);
      }
    }
    if (!in_imported.empty()) return pick(in_imported);
  }

  std::vector<const Symbol*> own;
  if (std::optional<uint32_t> rank = file_rank(file)) {
    auto [lower, upper] = file_range(candidates, *rank);
    for (auto it = lower; it != upper; ++it) own.push_back(it->symbol);
  }
  if (call_kind == "member") {
    // A member call reaches another file only through what the file imports.
    std::erase_if(own, [](const Symbol* s) { return s->kind != "method"; });
    // Member calls end here: without a method of that name in the file itself, no project-wide
    // guess is made.
    if (own.empty()) return std::nullopt;
    return pick(own);
  }
  // An imported name whose target is unknown: any same-named local function would be a wrong guess.
  if (call_kind == "direct" && spans_of(file, memory).binding_names.count(call_name)) return std::nullopt;
  // Symbols of the same file come before any project-wide guess, and the nearest one to the call
  // line is picked.
  if (!own.empty()) return pick(own);
  if (const Symbol* guess = project_wide_guess(named->second, file, call_kind)) return guess->id;
  return std::nullopt;
}

bool ImportResolver::reachable_without_receiver(const Symbol& candidate) const {
  if (candidate.kind == "method" || candidate.kind == "trait_method") return false;
  // When no test is set, the empty std::function counts as false and functions stay reachable.
  return !(candidate.kind == "function" && in_type_body_ && in_type_body_(candidate));
}

const Symbol* ImportResolver::project_wide_guess(const NameEntry& named, std::string_view file,
                                                 std::string_view call_kind) const {
  const std::vector<SymbolRef>& candidates = named.callables();
  // Here methods can be reached too, so the values prepared by build_symbol_indices() answer
  // without a walk over the candidates. The result is null when there are several candidates and
  // not exactly one of them is exported.
  if (call_kind != "direct" || !receiverless_calls_stay_free(file)) {
    if (candidates.size() == 1) return candidates.front().symbol;
    return named.sole_exported_callable;
  }
  // Only the counts matter: once two free candidates are known the first guess is out, and from then on only
  // exported candidates can change the second.
  const Symbol* only = nullptr;
  const Symbol* only_exported = nullptr;
  size_t count = 0;
  size_t exported = 0;
  for (const SymbolRef& ref : candidates) {
    const Symbol& candidate = *ref.symbol;
    bool is_exported = candidate.visibility == "exported";
    // Skips candidates that can no longer change the answer before the reachability check, which
    // may run a costly test for each function.
    if (count >= 2 && (!is_exported || exported >= 2)) continue;
    if (!reachable_without_receiver(candidate)) continue;
    if (count++ == 0) only = &candidate;
    if (is_exported && exported++ == 0) only_exported = &candidate;
  }
  // Three free candidates of which one is exported give that one, and a single free candidate is
  // taken even if it is not exported. Two exported ones give null, so no target is reported.
  if (count == 1) return only;
  return exported == 1 ? only_exported : nullptr;
}

}  // namespace korvane
