#include "session/session.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <future>
#include <stdexcept>

#include "engine/discovery.h"
#include "ignore/gitignore.h"
#include "model/cache_paths.h"
#include "model/constants.h"
#include "model/serialize.h"
#include "parse/languages.h"
#include "session/binary_copy.h"
#include "session/session_reader.h"
#include "util/fs.h"
#include "util/hash.h"
#include "util/log.h"
#include "util/parallel.h"

namespace korvane {
namespace {

// Below this many files, reading statuses on one thread is quicker than starting others.
constexpr size_t kParallelStatusFiles = 512;

std::string large_files_switch() {
  const char* value = std::getenv("KORVANE_SCAN_LARGE_FILES");
  return value ? value : "0";
}

// ---- the in-process table -------------------------------------------------------------------------------

struct CachedEngine {
  std::string fingerprint;
  std::shared_ptr<KorvaneEngine> engine;
};

// Deliberately never destroyed: tearing down large engines at exit costs a warm call tens of milliseconds, and the
// process frees everything at once when it ends.
OrderedMap<CachedEngine>& scan_cache() {
  static auto* cache = new OrderedMap<CachedEngine>;
  return *cache;
}

void store_in_cache(const std::string& key, CachedEngine entry) {
  OrderedMap<CachedEngine>& cache = scan_cache();
  if (cache.size() >= SCAN_CACHE_MAX_SIZE) cache.erase(cache.begin());
  cache.insert_or_assign(key, std::move(entry));
}

// ---- writing ---------------------------------------------------------------------------------------------

template <typename T, typename WriteItem>
void write_list_map(JsonWriter& w, const ListMap<T>& map, WriteItem&& write_item,
                    const std::function<void()>& row_done) {
  w.begin_object();
  for (const auto& [file, items] : map) {
    w.key(file);
    w.begin_array();
    for (const T& item : items) write_item(item);
    w.end_array();
    row_done();
  }
  w.end_object();
}

// Sorts a list made of ascending runs, merging neighbouring runs pairwise. A walk lists each directory's files in
// name order and enters subdirectories in name order, so its list is a few long runs and this costs far fewer
// comparisons than sorting from scratch; it is never worse than a merge sort.
void sort_sorted_runs(std::vector<std::string>& items) {
  std::vector<size_t> bounds{0};
  for (size_t i = 1; i < items.size(); ++i) {
    if (items[i] < items[i - 1]) bounds.push_back(i);
  }
  bounds.push_back(items.size());
  while (bounds.size() > 2) {
    std::vector<size_t> merged{0};
    for (size_t r = 0; r + 2 < bounds.size(); r += 2) {
      auto begin = items.begin();
      std::inplace_merge(begin + bounds[r], begin + bounds[r + 1], begin + bounds[r + 2]);
      merged.push_back(bounds[r + 2]);
    }
    if (merged.back() != items.size()) merged.push_back(items.size());
    bounds = std::move(merged);
  }
}

}  // namespace

int64_t read_max_file_bytes() { return max_file_bytes_from_env(); }

std::vector<std::string> iter_source_files(const std::string& project_root) {
  // When the matcher is built here, its .gitignore search has just listed every directory this walk enters
  // (it keeps out of fewer), so the walk runs over those listings instead of reading the tree a second time.
  DirectoryListings listings;
  std::shared_ptr<const GitignoreParser> gitignore = get_gitignore(project_root, {}, &listings);
  std::vector<std::string> files;
  // Every directory entered passed is_ignored_dir, so only each entry itself is left to test.
  walk_directory_tree(project_root, listings, [&](WalkDirectory& dir) {
    const std::string prefix = dir.relative.empty() ? "" : dir.relative + "/";
    std::erase_if(dir.subdirs,
                  [&](const std::string& name) { return gitignore->is_ignored_entry(prefix + name, true); });
    for (const std::string& name : dir.files) {
      if (!language_for_path(name)) continue;
      std::string relative = prefix + name;
      if (!gitignore->is_ignored_entry(relative, false)) files.push_back(std::move(relative));
    }
  });
  sort_sorted_runs(files);
  return files;
}

std::string scan_fingerprint(const std::string& project_root, int64_t max_files) {
  const int64_t size_limit = read_max_file_bytes();
  const std::string large = large_files_switch();
  std::vector<std::string> files = iter_source_files(project_root);
  if (max_files < 0) max_files = 0;
  if (files.size() > static_cast<size_t>(max_files)) files.resize(static_cast<size_t>(max_files));

  std::string fed =
      project_root + std::to_string(max_files) + std::to_string(size_limit) + large + std::to_string(files.size());
  // Status reads are the bulk of the work on a large project and independent of each other.
  std::vector<std::optional<FileStatus>> statuses(files.size());
  parallel_for_slices(files.size(), slice_threads(files.size(), kParallelStatusFiles), [&](size_t begin, size_t end) {
    StatusReader reader(project_root);  // the sorted list keeps each directory's files together
    for (size_t i = begin; i < end; ++i) statuses[i] = reader.status(files[i]);
  });
  fed.reserve(fed.size() + files.size() * 64);
  for (size_t i = 0; i < files.size(); ++i) {
    const std::optional<FileStatus>& status = statuses[i];
    fed += files[i];
    if (!status) {
      fed += ":missing";
    } else if (large != "1" && status->size > size_limit) {
      fed += ":skip:";
      fed += std::to_string(status->size);
    } else {
      fed += std::to_string(status->mtime_ns);
      fed += std::to_string(status->size);
    }
  }
  return sha256_hex(fed);
}

namespace {

// Writes the session payload through `w`, calling `row_done` after each row of the large lists so that a caller
// writing to a file can hand over what has been built so far.
void write_session_payload(JsonWriter& w, const std::function<void()>& row_done, const std::string& project_root,
                           const std::string& fingerprint, const KorvaneEngine& engine) {
  const RepoGraph& graph = engine.graph;
  w.begin_object();
  w.key("version"), w.value(SESSION_CACHE_VERSION);
  w.key("project_root"), w.value(project_root);
  w.key("fingerprint"), w.value(fingerprint);
  w.key("scan_state"), w.value(engine.scan_state);
  w.key("scan_stats"), write_scan_stats(w, engine.scan_stats);
  w.key("symbols"), w.begin_array();
  for (const auto& [id, symbol] : graph.symbols) {
    write_symbol(w, symbol);
    row_done();
  }
  w.end_array();
  w.key("outgoing"), w.begin_object();
  for (uint32_t source : graph.outgoing.ids()) {
    const std::span<const size_t> edges = graph.outgoing.get(source);
    if (edges.empty()) continue;
    w.key(graph.ids.text(source)), w.begin_array();
    for (size_t e : edges) write_edge(w, graph, graph.edge(e));
    w.end_array();
    row_done();
  }
  w.end_object();
  w.key("file_symbols"), write_list_map(
                             w, graph.file_symbols, [&](const std::string& id) { w.value(id); }, row_done);
  w.key("file_imports"), write_list_map(
                             w, graph.file_imports, [&](const std::string& m) { w.value(m); }, row_done);
  w.key("file_calls"), write_list_map(
                           w, graph.file_calls,
                           [&](const CallReference& call) {
                             w.begin_array(), w.value(call.name), w.value(call.line);
                             w.value(call.kind.empty() ? "direct" : call.kind);
                             w.end_array();
                           },
                           row_done);
  w.key("file_import_bindings"),
      write_list_map(
          w, graph.file_import_bindings, [&](const JSImportBinding& b) { write_import_binding(w, b); }, row_done);
  w.key("file_exports"),
      write_list_map(
          w, graph.file_exports, [&](const JSExportBinding& b) { write_export_binding(w, b); }, row_done);
  w.key("routes"), w.begin_array();
  for (const HttpRoute& route : engine.routes) write_route(w, route);
  w.end_array();
  w.end_object();
}

}  // namespace

std::string session_payload_text(const std::string& project_root, const std::string& fingerprint,
                                 const KorvaneEngine& engine) {
  std::string out;
  JsonWriter w(out, pretty_json());
  write_session_payload(
      w, [] {}, project_root, fingerprint, engine);
  return out;
}

std::unique_ptr<KorvaneEngine> restore_engine_from_session(std::string_view text) { return restore_session_text(text); }

RestoredSession restore_stored_session(const std::string& project_root, const SessionIdentity& expected) {
  std::optional<std::string> dir = usable_project_cache_dir(project_root);
  if (!dir) return {};
  const std::string path = *dir + "/" + SESSION_FILE_NAME;
  if (std::optional<StoredFileVersion> current = stored_file_version(path)) {
    RestoredSession copy = restore_session_binary(session_binary_path(path), *current, expected);
    if (copy.engine) return copy;
  }
  return restore_session_file(path, expected);
}

void keep_binary_copy(const std::string& project_root, const std::optional<StoredFileVersion>& made_from,
                      const std::string& fingerprint, std::shared_ptr<const KorvaneEngine> engine) {
  if (!engine || !made_from || engine->scan_state != "scanned") return;
  std::optional<std::string> dir = usable_project_cache_dir(project_root);
  if (!dir) return;
  try {
    write_session_binary_in_background(session_binary_path(*dir + "/" + SESSION_FILE_NAME), *made_from, fingerprint,
                                       std::move(engine));
  } catch (const std::exception&) {
    // without a copy, the next call reads the session file again
  }
}

void save_session_engine(const std::string& project_root, const std::string& fingerprint, const KorvaneEngine& engine) {
  if (engine.scan_state != "scanned" || !engine.listing_complete()) return;
  std::optional<std::string> dir = usable_project_cache_dir(project_root);
  if (!dir) return;
  try {
    write_json_file_atomically(*dir + "/" + SESSION_FILE_NAME, *dir, "session_scan.", ".tmp", pretty_json(),
                               [&](JsonWriter& w, const std::function<void()>& row_done) {
                                 write_session_payload(w, row_done, project_root, fingerprint, engine);
                               });
  } catch (const std::exception&) {
    // A missing session file only costs the next process a scan.
  }
}

std::shared_ptr<KorvaneEngine> scanned_engine(const std::string& root, int64_t max_files, bool incremental) {
  const std::string key = fmt::format("{}\x1f{}\x1f{}\x1f{}\x1f{}", root, max_files, read_max_file_bytes(),
                                      large_files_switch(), incremental ? 1 : 0);
  std::string fingerprint;
  RestoredSession session;
  auto cached = scan_cache().find(key);
  if (cached != scan_cache().end()) {
    fingerprint = scan_fingerprint(root, max_files);
    if (cached->second.fingerprint == fingerprint) return cached->second.engine;
    session = restore_stored_session(root, SessionIdentity{root, fingerprint});
  } else {
    // Nothing of this process to reuse: the session is read on another thread while the fingerprint is taken (both
    // take tens of milliseconds on a large project), and kept only if it was stored for that fingerprint.
    std::future<RestoredSession> stored = std::async(std::launch::async, [&root] {
      return restore_stored_session(root, SessionIdentity{root, std::nullopt});
    });
    fingerprint = scan_fingerprint(root, max_files);
    session = stored.get();
  }
  if (session.engine && session.fingerprint == fingerprint) {
    session.log_warning();
    std::shared_ptr<KorvaneEngine> engine = std::move(session.engine);
    keep_binary_copy(root, session.file_version, fingerprint, engine);
    store_in_cache(key, {fingerprint, engine});
    return engine;
  }
  auto engine = std::make_shared<KorvaneEngine>(root);
  engine->write_caches_in_background(true);  // both cache files are written at once
  engine->scan(max_files, DEFAULT_MAX_SCAN_SECONDS, incremental);
  save_session_engine(root, fingerprint, *engine);
  engine->wait_for_cache_writes();
  engine->write_caches_in_background(false);  // a later scan of this cached engine writes before it returns
  if (engine->listing_complete()) store_in_cache(key, {fingerprint, engine});
  return engine;
}

Json route_payload(const HttpRoute& route) { return serialize_route(route); }

Json scan_stats_payload(const KorvaneEngine& engine) {
  Json stats = reported_scan_stats(engine.scan_stats);
  stats["symbol_count"] = engine.graph.symbols.size();
  stats["edge_count"] = engine.graph.edges.size();
  return stats;
}

void clear_scan_cache() { scan_cache().clear(); }

}  // namespace korvane
