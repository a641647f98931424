/*
 * Turns per-file import and call records into deduplicated symbol-to-symbol edges. The import pass
 * links a file's representative symbols to those of the files it imports, and to the exact symbols
 * its bindings name. Along the way it fills two tables of import targets, which the call pass
 * hands to the resolver to settle call targets. Both passes add their edges through one function,
 * which interns the ends and drops repeats, and both walk files in sorted order.
 */
#include "graph/edge_builder.h"

#include <algorithm>

#include "util/parallel.h"

namespace korvane {
namespace {

// Added to kind_rank to score a symbol, so kind can outweigh visibility: a private class gets 1 +
// 4 = 5, an exported symbol of an unlisted kind 3 + 1 = 4.
int visibility_rank(std::string_view visibility) {
  if (visibility == "exported") return 3;
  if (visibility == "public") return 2;
  if (visibility == "private") return 1;
  return 0;
}

int kind_rank(std::string_view kind) {
  if (kind == "class" || kind == "struct" || kind == "interface" || kind == "trait" || kind == "enum") return 4;
  if (kind == "function" || kind == "method" || kind == "module") return 3;
  if (kind == "anonymous_function") return 2;
  return 1;
}

// From this many files with calls on, calls are resolved on several threads.
constexpr size_t kParallelCallFiles = 16;

// Keys of a per-file list map in ascending path (code-point) order.
template <typename T>
std::vector<std::string> sorted_files(const ListMap<T>& map) {
  std::vector<std::string> files;
  files.reserve(map.size());
  for (const auto& [file, list] : map) files.push_back(file);
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

std::vector<std::string> EdgeBuilder::top_symbol_ids(std::string_view file, size_t max_count) const {
  const std::vector<std::string>& ids = graph_.file_symbols.get(file);
  if (ids.size() <= max_count) return ids;
  std::vector<std::pair<int, const std::string*>> scored;
  scored.reserve(ids.size());
  for (const std::string& id : ids) {
    const Symbol* symbol = graph_.find_symbol(id);
    // An id without a symbol scores 0, below every known symbol, since kind_rank gives at least 1.
    scored.emplace_back(symbol ? visibility_rank(symbol->visibility) + kind_rank(symbol->kind) : 0, &id);
  }
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  // Integer division: 9 ids keep max(3, 2) = 3, 20 ids keep 6. The result does not depend on
  // max_count, so with a max_count below 3 there may be fewer ids than keep, hence the second
  // bound in the loop.
  size_t keep = std::max<size_t>(3, 3 * ids.size() / 10);
  std::vector<std::string> top;
  top.reserve(keep);
  for (size_t i = 0; i < keep && i < scored.size(); ++i) top.push_back(*scored[i].second);
  return top;
}

// The returned reference stays valid while later calls add other files, because unordered_map does
// not move its elements on a rehash; import_pass relies on this for `sources`.
const std::vector<std::string>& EdgeBuilder::representative_ids(const std::string& file) {
  auto it = representative_ids_.find(file);
  if (it == representative_ids_.end()) it = representative_ids_.emplace(file, top_symbol_ids(file)).first;
  return it->second;
}

bool EdgeBuilder::add_edge(const std::string& source, const std::string& target, double weight, std::string_view kind) {
  if (source == target) return false;
  // For an unseen kind the search yields the list's size, which becomes its number once both
  // vectors have grown together.
  size_t kind_number = std::find(edge_kinds_.begin(), edge_kinds_.end(), kind) - edge_kinds_.begin();
  if (kind_number == edge_kinds_.size()) {
    edge_kinds_.emplace_back(kind);
    edge_keys_.emplace_back();
  }
  const uint32_t from = graph_.ids.intern(source);
  const uint32_t to = graph_.ids.intern(target);
  // Two 32-bit numbers fill the key without overlap, so distinct pairs never collide. The weight
  // is not part of it: a repeated pair keeps the weight it was first added with.
  if (!edge_keys_[kind_number].insert(uint64_t{from} << 32 | to).second) return false;
  graph_.add_edge(Edge{from, to, weight, std::string(kind)});
  return true;
}

void EdgeBuilder::build_edges() {
  resolver_.build_indices();
  import_pass();
  call_pass();
}

void EdgeBuilder::import_pass() {
  for (const std::string& file : sorted_files(graph_.file_imports)) {
    const std::vector<std::string>& sources = representative_ids(file);
    std::unordered_set<std::string>& file_targets = import_targets_by_file_[file];
    for (const std::string& import_text : graph_.file_imports.get(file)) {
      std::vector<std::string> target_files = resolver_.resolve_import_targets(file, import_text);
      if (target_files.empty()) continue;
      file_targets.insert(target_files.begin(), target_files.end());
      for (const std::string& target_file : target_files) {
        const std::vector<std::string>& targets = representative_ids(target_file);
        for (const std::string& source : sources) {
          // Every source is paired with every target: 3 representatives importing a file of 20
          // symbols give up to 3 * 6 = 18 edges.
          for (const std::string& target : targets) add_edge(source, target, IMPORT_WEIGHT, "import");
        }
      }
    }
    for (const JSImportBinding& binding : graph_.file_import_bindings.get(file)) {
      std::vector<std::string> symbol_ids = resolver_.resolve_import_binding_targets(file, binding);
      if (symbol_ids.empty()) continue;
      // Makes the order in which edges are added independent of the order the resolver returns.
      std::sort(symbol_ids.begin(), symbol_ids.end());
      // Bindings that share a local name in one file pool their targets here.
      auto& bound = import_symbol_targets_by_file_[file][binding.local_name];
      bound.insert(symbol_ids.begin(), symbol_ids.end());
      for (const std::string& target : symbol_ids) {
        // Binding targets may lie outside the representatives, so their files are recorded too; an
        // id without a symbol has no file to record.
        if (const Symbol* symbol = graph_.find_symbol(target)) file_targets.insert(symbol->file);
        for (const std::string& source : sources) add_edge(source, target, IMPORT_WEIGHT, "import");
      }
    }
  }
}

void EdgeBuilder::call_pass() {
  // Resolving a call only reads the graph's symbols and per-file lists, the resolver's indices and the tables of
  // the import pass, and adding an edge changes none of them. So the calls of all files are resolved first, on
  // several threads, and their edges added afterwards in file order: the same edges, in the same order, as
  // resolving and adding call by call on one thread.
  struct ResolvedCall {
    std::string caller;
    std::string target;
  };
  const std::vector<std::string> files = sorted_files(graph_.file_calls);
  std::vector<std::vector<ResolvedCall>> resolved(files.size());
  const unsigned threads = files.size() >= kParallelCallFiles ? std::max(threads_, 1u) : 1u;
  parallel_for_slices(files.size(), threads, [&](size_t begin, size_t end) {
    // One memory per slice, so threads do not share it.
    ImportResolver::CallMemory memory;
    for (size_t i = begin; i < end; ++i) {
      const std::string& file = files[i];
      for (const CallReference& call : graph_.file_calls.get(file)) {
        const std::string_view kind = call.kind.empty() ? std::string_view("direct") : std::string_view(call.kind);
        std::optional<std::string> caller = resolver_.resolve_calling_symbol(file, call.line, memory);
        if (!caller) continue;
        std::optional<std::string> target = resolver_.resolve_call_target(
            file, call.name, call.line, kind, import_targets_by_file_, import_symbol_targets_by_file_, memory);
        // Each file has its own slot, so threads working on different files need no lock, and the
        // slots keep file order whichever thread finishes first.
        if (target) resolved[i].push_back({std::move(*caller), std::move(*target)});
      }
    }
  });
  for (const std::vector<ResolvedCall>& calls : resolved) {
    // Repeated calls between the same two symbols collapse into one edge, so three calls still
    // weigh CALL_WEIGHT once.
    for (const ResolvedCall& call : calls) add_edge(call.caller, call.target, CALL_WEIGHT, "call");
  }
}

}  // namespace korvane
