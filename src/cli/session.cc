/*
 * Supplies scanned engines for projects and avoids a new scan where it can. scan_engine
 * fingerprints the source files, then tries the in-process table, then the session file on disk,
 * and scans only when neither matches; a fresh scan is stored in both. The writing and reading
 * halves mirror each other key by key, and a version number rejects any other layout. Reading
 * helpers throw BadShape on a malformed field, and the loaders turn that into nullptr, which
 * scan_engine treats as a miss. Engines in the table are shared with callers, not copied.
 */
#include "cli/session.h"

#include <fmt/format.h>
#include <simdjson.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "cli/project.h"
#include "engine/discovery.h"
#include "engine/gitignore.h"
#include "model/cache_paths.h"
#include "model/constants.h"
#include "model/serialize.h"
#include "parse/languages.h"
#include "util/fs.h"
#include "util/hash.h"
#include "util/log.h"
#include "util/parallel.h"

namespace korvane::cli {
namespace {

// Below this many files, reading statuses on one thread is quicker than starting others.
constexpr size_t kParallelStatusFiles = 512;

const Logger& log() { return get_logger("src.cli.handlers"); }

// Unset reads as "0". Only the exact text "1" stops scan_fingerprint from treating large files as
// skipped, but the raw text enters both the table key and the fingerprint, so any change of it
// leads to a new lookup.
std::string large_files_switch() {
  const char* value = std::getenv("KORVANE_SCAN_LARGE_FILES");
  return value ? value : "0";
}

// Adds up the per-source lists, so an edge counts once, under the source that lists it.
size_t total_edges(const RepoGraph& graph) {
  size_t total = 0;
  for (const auto& [id, edges] : graph.outgoing) total += edges.size();
  return total;
}

// ---- the in-process table -------------------------------------------------------------------------------

struct CachedEngine {
  // The state of the source files when the engine was stored; an entry counts as a hit only while
  // a newly computed fingerprint equals it.
  std::string fingerprint;
  // Shared ownership lets a caller go on using an engine after its entry has been evicted or
  // replaced.
  std::shared_ptr<KorvaneEngine> engine;
};

// Deliberately never destroyed: tearing down large engines at exit costs a warm call tens of milliseconds, and the
// process frees everything at once when it ends.
OrderedMap<CachedEngine>& scan_cache() {
  static auto* cache = new OrderedMap<CachedEngine>;
  return *cache;
}

// Makes room before inserting, by dropping the entry at the front, so the table does not grow past
// SCAN_CACHE_MAX_SIZE.
void store_in_cache(const std::string& key, CachedEngine entry) {
  OrderedMap<CachedEngine>& cache = scan_cache();
  if (cache.size() >= SCAN_CACHE_MAX_SIZE) cache.erase(cache.begin());
  cache.insert_or_assign(key, std::move(entry));
}

// ---- writing ---------------------------------------------------------------------------------------------

void write_scan_stats(JsonWriter& w, const ScanStats& s) {
  // The key names must stay equal to those in read_scan_stats: a renamed counter would not fail
  // there but silently come back as 0.
  w.begin_object();
  w.key("listed_source_files"), w.value(s.listed_source_files);
  w.key("selected_source_files"), w.value(s.selected_source_files);
  w.key("processed_files"), w.value(s.processed_files);
  w.key("filtered_path_files"), w.value(s.filtered_path_files);
  w.key("filtered_large_files"), w.value(s.filtered_large_files);
  w.key("truncated_files"), w.value(s.truncated_files);
  w.key("failed_files"), w.begin_array();
  for (const std::string& failure : s.failed_files) w.value(failure);
  w.end_array();
  w.key("scan_duration_ms"), w.value(s.scan_duration_ms);
  w.key("timeout_triggered"), w.value(s.timeout_triggered);
  w.key("skipped_files"), w.value(s.skipped_files);
  w.end_object();
}

// Writes {"file": [items]}, the shape read_list_map expects. `write_item` must write exactly one
// value per call, or the array no longer matches the list.
template <typename T, typename WriteItem>
void write_list_map(JsonWriter& w, const ListMap<T>& map, WriteItem&& write_item) {
  w.begin_object();
  for (const auto& [file, items] : map) {
    w.key(file);
    w.begin_array();
    for (const T& item : items) write_item(item);
    w.end_array();
  }
  w.end_object();
}

// ---- reading ---------------------------------------------------------------------------------------------

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::object;

// Thrown for any field of the wrong shape; restoring then treats the whole file as unusable.
struct BadShape : std::runtime_error {
  BadShape() : std::runtime_error("malformed session payload") {}
};

// simdjson's get returns an error code that is zero on success, so a true condition here means the
// element has another type. The other readers use the same pattern.
object as_object(element e) {
  object o;
  if (e.get(o)) throw BadShape();
  return o;
}
array as_array(element e) {
  array a;
  if (e.get(a)) throw BadShape();
  return a;
}
// Copies the text, because the view points into memory owned by the parser, which is gone once
// loading ends.
std::string as_text(element e) {
  std::string_view s;
  if (e.get(s)) throw BadShape();
  return std::string(s);
}
// The unsigned attempt catches values above the signed 64-bit maximum, which wrap to negative in
// the cast. A number with a fraction part, even 3.0, is refused.
int64_t as_int(element e) {
  int64_t i;
  if (!e.get(i)) return i;
  uint64_t u;
  if (!e.get(u)) return static_cast<int64_t>(u);
  throw BadShape();
}
// Whole numbers such as 1 are accepted as well; something that is not a number ends as BadShape
// from as_int.
double as_real(element e) {
  double d;
  if (!e.get(d)) return d;
  return static_cast<double>(as_int(e));
}
bool as_bool(element e) {
  bool b;
  if (e.get(b)) throw BadShape();
  return b;
}

// nullopt means the key is absent. A key holding null still returns an element, so callers that
// allow null must test for it, as optional_text does.
std::optional<element> member(object o, std::string_view key) {
  element e;
  if (o.at_key(key).get(e)) return std::nullopt;
  return e;
}
element required(object o, std::string_view key) {
  std::optional<element> e = member(o, key);
  if (!e) throw BadShape();
  return *e;
}
// The fallback covers only an absent key; a present value of the wrong type, null included,
// throws.
std::string text_or(object o, std::string_view key, std::string fallback) {
  std::optional<element> e = member(o, key);
  return e ? as_text(*e) : fallback;
}
int64_t int_or(object o, std::string_view key, int64_t fallback) {
  std::optional<element> e = member(o, key);
  return e ? as_int(*e) : fallback;
}
// Absent and null both mean "no value" here, but a number or other type still throws.
std::optional<std::string> optional_text(object o, std::string_view key) {
  std::optional<element> e = member(o, key);
  if (!e || e->is_null()) return std::nullopt;
  return as_text(*e);
}

// Identity and position (id, name, kind, file, line) are required, and lacking one rejects the
// whole session. The rest have defaults, so their absence is tolerated.
Symbol read_symbol(element e) {
  object o = as_object(e);
  Symbol s;
  s.id = as_text(required(o, "id"));
  s.name = as_text(required(o, "name"));
  s.kind = as_text(required(o, "kind"));
  s.file = as_text(required(o, "file"));
  s.line = static_cast<int>(as_int(required(o, "line")));
  s.end_line = static_cast<int>(int_or(o, "end_line", 0));
  s.col = static_cast<int>(int_or(o, "col", 0));
  s.visibility = text_or(o, "visibility", "private");
  s.docstring = text_or(o, "docstring", "");
  s.signature = text_or(o, "signature", "");
  s.return_type = text_or(o, "return_type", "");
  s.params = text_or(o, "params", "");
  if (std::optional<element> pr = member(o, "pagerank")) s.pagerank = as_real(*pr);
  return s;
}

// Only the two ends are required; without further fields the edge is a "call" of weight 1.0.
Edge read_edge(element e) {
  object o = as_object(e);
  Edge edge;
  edge.source = as_text(required(o, "source"));
  edge.target = as_text(required(o, "target"));
  std::optional<element> weight = member(o, "weight");
  edge.weight = weight ? as_real(*weight) : 1.0;
  edge.kind = text_or(o, "kind", "call");
  return edge;
}

// Reads the [name, line, kind] triple that session_payload_text writes without building a Json
// value for each call, as there can be very many. A null kind leaves `kind` empty and becomes
// "direct": ["open", 12, null] gives "open", 12, "direct". Shorter arrays and other shapes take
// the slower route at the end.
CallReference read_call(element e) {
  array a;
  if (!e.get(a) && a.size() >= 3) {
    std::string_view name, kind;
    int64_t line;
    element third = a.at(2).value();
    if (!a.at(0).get(name) && !a.at(1).get(line) && (!third.get(kind) || third.is_null())) {
      return {std::string(name), static_cast<int>(line), kind.empty() ? "direct" : std::string(kind)};
    }
  }
  // Any looser form goes through the general rule.
  return call_reference_parts(json_loads(simdjson::minify(e)));
}

JSImportBinding read_import_binding(element e) {
  object o = as_object(e);
  return {as_text(required(o, "local_name")), as_text(required(o, "imported_name")), as_text(required(o, "module")),
          static_cast<int>(as_int(required(o, "line"))), text_or(o, "kind", "named")};
}

// source_name and module may be null or absent; the exported name and the line may not.
JSExportBinding read_export_binding(element e) {
  object o = as_object(e);
  return {as_text(required(o, "exported_name")), optional_text(o, "source_name"), optional_text(o, "module"),
          static_cast<int>(as_int(required(o, "line"))), text_or(o, "kind", "local")};
}

HttpRoute read_route(element e) {
  object o = as_object(e);
  return {as_text(required(o, "method")),
          as_text(required(o, "path")),
          as_text(required(o, "handler")),
          as_text(required(o, "file")),
          static_cast<int>(as_int(required(o, "line"))),
          as_text(required(o, "framework"))};
}

// An absent section leaves the map as it was, but a section or list of the wrong type throws and
// so rejects the session.
template <typename T, typename ReadItem>
void read_list_map(std::optional<element> e, ListMap<T>& map, ReadItem&& read_item) {
  if (!e) return;
  for (auto [file, items] : as_object(*e)) {
    std::vector<T>& list = map.at(file);
    for (element item : as_array(items)) list.push_back(read_item(item));
  }
}

void read_scan_stats(std::optional<element> e, ScanStats& s) {
  if (!e) return;
  object o = as_object(*e);
  s.listed_source_files = int_or(o, "listed_source_files", 0);
  s.selected_source_files = int_or(o, "selected_source_files", 0);
  s.processed_files = int_or(o, "processed_files", 0);
  s.filtered_path_files = int_or(o, "filtered_path_files", 0);
  s.filtered_large_files = int_or(o, "filtered_large_files", 0);
  s.truncated_files = int_or(o, "truncated_files", 0);
  if (std::optional<element> failed = member(o, "failed_files")) {
    for (element item : as_array(*failed)) s.failed_files.push_back(as_text(item));
  }
  s.scan_duration_ms = int_or(o, "scan_duration_ms", 0);
  if (std::optional<element> timeout = member(o, "timeout_triggered")) s.timeout_triggered = as_bool(*timeout);
  s.skipped_files = int_or(o, "skipped_files", 0);
}

// Reports failure in two ways: nullptr for a wrong version, an unusable root or an idle engine,
// and BadShape for malformed fields. Callers need to handle both, as the two loaders do.
std::unique_ptr<KorvaneEngine> restore_from(object payload) {
  std::optional<element> version = member(payload, "version");
  int64_t version_number = 0;
  // Checked before anything else, because the fields below can be trusted to have the expected
  // layout only for this version.
  if (!version || version->get(version_number) || version_number != SESSION_CACHE_VERSION) return nullptr;
  std::optional<element> root = member(payload, "project_root");
  if (!root || as_text(*root).empty()) return nullptr;

  auto engine = std::make_unique<KorvaneEngine>(as_text(*root));
  RepoGraph& graph = engine->graph;
  if (std::optional<element> symbols = member(payload, "symbols")) {
    graph.symbols.reserve(as_array(*symbols).size());
    for (element row : as_array(*symbols)) {
      Symbol symbol = read_symbol(row);
      // Copied first, since the symbol that holds the id is moved away in the next call. If an id
      // occurs twice, the later row replaces the earlier one.
      std::string id = symbol.id;
      graph.symbols.insert_or_assign(std::move(id), std::move(symbol));
    }
  }
  if (std::optional<element> outgoing = member(payload, "outgoing")) {
    // A first pass only counts the rows, so that the edge storage is reserved once instead of
    // growing repeatedly.
    size_t edge_count = 0;
    for (auto [source, rows] : as_object(*outgoing)) edge_count += as_array(rows).size();
    graph.edges.reserve(edge_count);
    for (auto [source, rows] : as_object(*outgoing)) {
      // Files the edge under the key it was stored under, not under a key derived from the edge's
      // own `source` field.
      for (element row : as_array(rows)) graph.add_edge_under(source, read_edge(row));
    }
  }
  read_list_map(member(payload, "file_symbols"), graph.file_symbols, as_text);
  read_list_map(member(payload, "file_imports"), graph.file_imports, as_text);
  read_list_map(member(payload, "file_calls"), graph.file_calls, read_call);
  read_list_map(member(payload, "file_import_bindings"), graph.file_import_bindings, read_import_binding);
  read_list_map(member(payload, "file_exports"), graph.file_exports, read_export_binding);
  read_scan_stats(member(payload, "scan_stats"), engine->scan_stats);
  if (std::optional<element> routes = member(payload, "routes")) {
    for (element row : as_array(*routes)) engine->routes.push_back(read_route(row));
  }
  engine->scan_state = text_or(payload, "scan_state", "scanned");
  // An idle engine has no scan behind it, so returning it would pass off an empty graph as a
  // result. Other unusual states are kept, with a warning.
  if (engine->scan_state == "idle") {
    log().debug("Discarding session engine with idle scan_state");
    return nullptr;
  }
  if (engine->scan_state != "scanned") {
    log().warning("Restoring session engine with non-standard scan_state='" + engine->scan_state + "'");
  }
  engine->mark_restored();
  return engine;
}

}  // namespace

int64_t read_max_file_bytes() { return max_file_bytes_from_env(); }

// Lists source files as sorted paths relative to the root, leaving out what the ignore rules
// exclude.
std::vector<std::string> iter_source_files(const std::string& project_root) {
  std::shared_ptr<const GitignoreParser> gitignore = get_gitignore(project_root);
  std::vector<std::string> files;
  walk_directory_tree(project_root, [&](WalkDirectory& dir) {
    // The root's own relative path is empty, so its files get no leading "/": "a.ts" there, but
    // "src/a.ts" one level down.
    const std::string prefix = dir.relative.empty() ? "" : dir.relative + "/";
    // Drops ignored folders from the walk's own list, so that their contents are not visited.
    std::erase_if(dir.subdirs, [&](const std::string& name) { return gitignore->is_ignored_dir(prefix + name); });
    for (const std::string& name : dir.files) {
      if (!language_for_path(name)) continue;
      std::string relative = prefix + name;
      if (!gitignore->is_ignored(relative)) files.push_back(std::move(relative));
    }
  });
  // The order must not depend on how the file system lists entries: scan_fingerprint cuts this
  // list at max_files and hashes it in sequence.
  std::sort(files.begin(), files.end());
  return files;
}

// Hashes the settings plus the name, modification time and size of each file within the cap. File
// contents are not read; an edit shows through its time or size. A changed limit or switch gives a
// new fingerprint even if no file changed.
std::string scan_fingerprint(const std::string& project_root, int64_t max_files) {
  const int64_t size_limit = read_max_file_bytes();
  const std::string large = large_files_switch();
  std::vector<std::string> files = iter_source_files(project_root);
  // Needed before the cast below: -1 as size_t would be a huge number, and nothing would be cut
  // off.
  if (max_files < 0) max_files = 0;
  // Files past the cap do not take part: with a cap of 100 and 150 files, adding one that sorts
  // last leaves the fingerprint unchanged.
  if (files.size() > static_cast<size_t>(max_files)) files.resize(static_cast<size_t>(max_files));

  std::string fed =
      project_root + std::to_string(max_files) + std::to_string(size_limit) + large + std::to_string(files.size());
  // Status reads are the bulk of the work on a large project and independent of each other.
  std::vector<std::optional<FileStatus>> statuses(files.size());
  // For instance, 600 files on eight cores use 4 threads, while 511 files use 1.
  const unsigned threads = files.size() >= kParallelStatusFiles ? std::min(available_cores(), 4u) : 1u;
  parallel_for_slices(files.size(), threads, [&](size_t begin, size_t end) {
    // Each thread writes only the slots of its own slice, so no lock is needed. Hashing waits for
    // the loop after this, which keeps the order fixed.
    for (size_t i = begin; i < end; ++i) statuses[i] = file_status(join_path(project_root, files[i]));
  });
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& file = files[i];
    const std::optional<FileStatus>& status = statuses[i];
    if (!status) {
      // Reached when a listed file's status cannot be read, for example because it was deleted
      // after the walk.
      fed += file + ":missing";
    } else if (large != "1" && status->size > size_limit) {
      // Leaves out the modification time, so touching an oversized file without changing its size
      // does not force a new scan. A file exactly at the limit is not skipped.
      fed += file + ":skip:" + std::to_string(status->size);
    } else {
      fed += file + std::to_string(status->mtime_ns) + std::to_string(status->size);
    }
  }
  return sha256_hex(fed);
}

// Produces the text that restore_from reads back, so keys and shapes must change in both together.
// When they do, SESSION_CACHE_VERSION has to change too, or files in the earlier layout would pass
// the version test.
std::string session_payload_text(const std::string& project_root, const std::string& fingerprint,
                                 const KorvaneEngine& engine) {
  const RepoGraph& graph = engine.graph;
  std::string out;
  JsonWriter w(out, pretty_json());
  w.begin_object();
  w.key("version"), w.value(SESSION_CACHE_VERSION);
  w.key("project_root"), w.value(project_root);
  w.key("fingerprint"), w.value(fingerprint);
  w.key("scan_state"), w.value(engine.scan_state);
  w.key("scan_stats"), write_scan_stats(w, engine.scan_stats);
  w.key("symbols"), w.begin_array();
  for (const auto& [id, symbol] : graph.symbols) write_symbol(w, symbol);
  w.end_array();
  w.key("outgoing"), w.begin_object();
  for (const auto& [source, edges] : graph.outgoing) {
    // Nothing is lost by skipping these: restoring goes edge by edge, so an empty list would add
    // nothing.
    if (edges.empty()) continue;
    w.key(source), w.begin_array();
    for (size_t e : edges) write_edge(w, graph.edge(e));
    w.end_array();
  }
  w.end_object();
  w.key("file_symbols"), write_list_map(w, graph.file_symbols, [&](const std::string& id) { w.value(id); });
  w.key("file_imports"), write_list_map(w, graph.file_imports, [&](const std::string& m) { w.value(m); });
  w.key("file_calls"), write_list_map(w, graph.file_calls, [&](const CallReference& call) {
    // An empty kind is written out as "direct", which read_call would also have assumed. The short
    // triple suits its quick path.
    w.begin_array(), w.value(call.name), w.value(call.line), w.value(call.kind.empty() ? "direct" : call.kind);
    w.end_array();
  });
  w.key("file_import_bindings"), write_list_map(w, graph.file_import_bindings, [&](const JSImportBinding& b) {
    w.value(serialize_import_binding(b));
  });
  w.key("file_exports"),
      write_list_map(w, graph.file_exports, [&](const JSExportBinding& b) { w.value(serialize_export_binding(b)); });
  w.key("routes"), w.begin_array();
  for (const HttpRoute& route : engine.routes) w.value(serialize_route(route));
  w.end_array();
  w.end_object();
  return out;
}

// Restores from text already in memory. Unlike load_session_engine it compares neither root nor
// fingerprint, so the caller must know that the text fits the project.
std::unique_ptr<KorvaneEngine> restore_engine_from_session(std::string_view text) {
  try {
    simdjson::dom::parser parser;
    // simdjson needs spare bytes after the input, hence the copy. The parser must stay alive until
    // restore_from returns, because the elements point into it.
    simdjson::padded_string padded(text);
    element doc;
    if (parser.parse(padded).get(doc)) return nullptr;
    object payload;
    if (doc.get(payload)) return nullptr;
    return restore_from(payload);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Returns nullptr for any reason the file cannot be used, and scan_engine then scans. Root and
// fingerprint are compared before restore_from, so a stale file costs a parse but not the building
// of a graph.
std::unique_ptr<KorvaneEngine> load_session_engine(const std::string& project_root, const std::string& fingerprint) {
  try {
    // Read straight into simdjson's padded buffer: the file can be tens of megabytes. Only a regular file: opening
    // a FIFO in its place would wait for a writer forever.
    const std::string path = get_session_cache_path(project_root);
    if (!is_regular_file(path)) return nullptr;
    simdjson::padded_string padded;
    if (simdjson::padded_string::load(path).get(padded)) return nullptr;
    simdjson::dom::parser parser;
    element doc;
    object payload;
    if (parser.parse(padded).get(doc) || doc.get(payload)) return nullptr;
    std::optional<element> root = member(payload, "project_root");
    std::optional<element> stored = member(payload, "fingerprint");
    std::string_view root_text, stored_text;
    if (!root || root->get(root_text) || root_text != project_root) return nullptr;
    if (!stored || stored->get(stored_text) || stored_text != fingerprint) return nullptr;
    return restore_from(payload);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Only complete scans are written; other states would otherwise be handed to later processes as
// results.
void save_session_engine(const std::string& project_root, const std::string& fingerprint, const KorvaneEngine& engine) {
  if (engine.scan_state != "scanned") return;
  try {
    std::string dir = get_project_cache_dir(project_root);
    // The name must agree with the path get_session_cache_path returns, or load_session_engine
    // would not find the file.
    write_file_atomically(dir + "/session_scan.json", dir, "session_scan.", ".tmp",
                          session_payload_text(project_root, fingerprint, engine));
  } catch (const std::exception&) {
    // A missing session file only costs the next process a scan.
  }
}

// Even a hit in the table costs a directory walk and the status reads, since the fingerprint is
// computed on every call. If the scan throws, nothing is stored.
std::shared_ptr<KorvaneEngine> scan_engine(std::string_view project, int64_t max_files, bool incremental) {
  const std::string root = resolve_project(project);
  // The key holds the settings and the fingerprint holds the state of the files, so after an edit
  // the new engine replaces the old entry instead of adding one. The \x1f separators keep
  // neighbouring numbers apart: 1 and 23 differ from 12 and 3.
  const std::string key = fmt::format("{}\x1f{}\x1f{}\x1f{}\x1f{}", root, max_files, read_max_file_bytes(),
                                      large_files_switch(), incremental ? 1 : 0);
  // Taken before the scan, so that a file edited while scanning gives a different fingerprint on
  // the next call and is scanned again.
  const std::string fingerprint = scan_fingerprint(root, max_files);

  auto cached = scan_cache().find(key);
  if (cached != scan_cache().end() && cached->second.fingerprint == fingerprint) return cached->second.engine;

  if (std::unique_ptr<KorvaneEngine> restored = load_session_engine(root, fingerprint)) {
    std::shared_ptr<KorvaneEngine> engine = std::move(restored);
    store_in_cache(key, {fingerprint, engine});
    return engine;
  }
  auto engine = std::make_shared<KorvaneEngine>(root);
  engine->scan(max_files, DEFAULT_MAX_SCAN_SECONDS, incremental);
  save_session_engine(root, fingerprint, *engine);
  store_in_cache(key, {fingerprint, engine});
  return engine;
}

Json route_payload(const HttpRoute& route) { return serialize_route(route); }

// The symbol and edge counts are taken from the graph at the time of the call, so they also hold
// for a restored engine, whose session file does not store them.
Json scan_stats_payload(const KorvaneEngine& engine) {
  const ScanStats& s = engine.scan_stats;
  return Json{{"listed_source_files", s.listed_source_files},
              {"selected_source_files", s.selected_source_files},
              {"processed_files", s.processed_files},
              {"filtered_path_files", s.filtered_path_files},
              {"filtered_large_files", s.filtered_large_files},
              {"truncated_files", s.truncated_files},
              {"failed_files", s.failed_files},
              {"scan_duration_ms", s.scan_duration_ms},
              {"timeout_triggered", s.timeout_triggered},
              {"symbol_count", engine.graph.symbols.size()},
              {"edge_count", total_edges(engine.graph)}};
}

// Empties only the in-process table. The session file stays, so the next scan_engine call may
// restore from it instead of scanning.
void clear_scan_cache() { scan_cache().clear(); }

}  // namespace korvane::cli
