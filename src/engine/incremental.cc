/*
 * Stores the results of a scan as JSON, one entry per file, and decides which of them a later scan
 * may use again. Writing walks the engine's graph and then adds a binary copy tied to the JSON
 * file just written. Loading prefers that copy, falls back to the JSON, and rejects the whole
 * cache when the project root or git HEAD differs. The plan then pairs each listed file with its
 * stored entry unless git names it, and the restore step compares modification times before the
 * stored facts are used. Damage to one entry costs only that file, while a wrong overall shape
 * drops the cache.
 */
#include "engine/incremental.h"

#include <fmt/format.h>
#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "engine/discovery.h"
#include "engine/engine.h"
#include "engine/incremental_binary.h"
#include "git/git_backend.h"
#include "model/cache_paths.h"
#include "model/record_fields.h"
#include "model/serialize.h"
#include "util/fs.h"
#include "util/hash.h"
#include "util/json.h"
#include "util/log.h"
#include "util/paths.h"

namespace korvane {
namespace {

const Logger& log() { return get_logger("korvane"); }

std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// ---- writing
// ---------------------------------------------------------------------------------------------------

void write_calls(JsonWriter& w, const std::vector<CallReference>& calls) {
  w.begin_array();
  for (const CallReference& call : calls) {
    w.begin_object();
    w.key("name"), w.value(call.name);
    w.key("line"), w.value(call.line);
    // An empty kind is written as "direct", the same value call_of puts in when it reads a row
    // without one.
    w.key("kind"), w.value(call.kind.empty() ? "direct" : call.kind);
    w.end_object();
  }
  w.end_array();
}

// The keys written here are the ones read_entry looks up. A key renamed on one side only raises no
// error: the reader takes it as absent and the file comes back with an empty list.
void write_file_entry(JsonWriter& w, const KorvaneEngine& engine, const std::string& file,
                      const std::vector<const HttpRoute*>& routes) {
  const RepoGraph& graph = engine.graph;
  std::optional<FileStatus> status = file_status(join_path(engine.project_root(), file));
  w.begin_object();
  w.key("mtime"), w.value(status ? status->mtime_seconds() : 0.0);
  w.key("symbols_json"), w.begin_array();
  for (const std::string& id : graph.file_symbols.get(file)) {
    // An id that no longer leads to a symbol in the graph is left out instead of being written as
    // an empty row.
    if (const Symbol* symbol = graph.find_symbol(id)) write_symbol(w, *symbol);
  }
  w.end_array();
  w.key("imports"), w.begin_array();
  for (const std::string& module : graph.file_imports.get(file)) w.value(module);
  w.end_array();
  w.key("import_bindings_json"), w.begin_array();
  for (const JSImportBinding& binding : graph.file_import_bindings.get(file)) {
    w.value(serialize_import_binding(binding));
  }
  w.end_array();
  w.key("exports_json"), w.begin_array();
  for (const JSExportBinding& binding : graph.file_exports.get(file)) w.value(serialize_export_binding(binding));
  w.end_array();
  w.key("calls_json"), write_calls(w, graph.file_calls.get(file));
  w.key("routes_json"), w.begin_array();
  for (const HttpRoute* route : routes) w.value(serialize_route(*route));
  w.end_array();
  w.end_object();
}

// ---- reading
// ---------------------------------------------------------------------------------------------------

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

// Thrown when a value has the wrong JSON type at the level of the cache or of a file entry.
// parse_incremental_cache catches it and gives up the whole cache, unlike BadRow, which concerns
// the contents of a single row.
struct BadShape : std::runtime_error {
  BadShape() : std::runtime_error("malformed incremental cache") {}
};

// Makes a deep copy, so the result does not depend on the simdjson parser, whose memory backs the
// element. If an object repeats a key, the later value replaces the earlier one.
Json to_json(element e) {
  switch (e.type()) {
    case element_type::ARRAY: {
      Json out = Json::array();
      for (element item : array(e)) out.push_back(to_json(item));
      return out;
    }
    case element_type::OBJECT: {
      Json out = Json::object();
      for (auto [key, value] : object(e)) out[std::string(key)] = to_json(value);
      return out;
    }
    case element_type::INT64:
      return Json(int64_t(e));
    // simdjson reports this type only for integers too large for int64, so both cases are needed
    // to keep every whole number exact.
    case element_type::UINT64:
      return Json(uint64_t(e));
    case element_type::DOUBLE:
      return Json(double(e));
    case element_type::STRING:
      return Json(std::string(std::string_view(e)));
    case element_type::BOOL:
      return Json(bool(e));
    case element_type::NULL_VALUE:
      return Json(nullptr);
  }
  return Json(nullptr);
}

// A member that is present and not null.
std::optional<element> member(object o, std::string_view key) {
  element e;
  // A failed lookup yields a non-zero error code, so a missing key and an explicit null both end
  // up as nullopt.
  if (o.at_key(key).get(e) || e.is_null()) return std::nullopt;
  return e;
}

// Absent or null gives an empty string, but a value of another type, such as a number, throws
// BadShape.
std::string text_member(object o, std::string_view key) {
  std::optional<element> e = member(o, key);
  if (!e) return "";
  std::string_view text;
  if (e->get(text)) throw BadShape();
  return std::string(text);
}

// Only the outer array is checked here. The rows are copied as they are, and their fields are
// checked later by facts_of, so a bad row does not cost the other files their entries.
std::vector<Json> rows_member(object o, std::string_view key) {
  std::vector<Json> rows;
  if (std::optional<element> e = member(o, key)) {
    array items;
    if (e->get(items)) throw BadShape();
    for (element item : items) rows.push_back(to_json(item));
  }
  return rows;
}

FileCacheEntry read_entry(element e) {
  object o;
  if (e.get(o)) throw BadShape();
  FileCacheEntry entry;
  if (std::optional<element> mtime = member(o, "mtime")) {
    // A JSON number without a fraction is parsed as an integer: 1700000000 arrives as INT64 and
    // 1700000000.25 as DOUBLE. Accepting just DOUBLE would reject the whole cache over a time that
    // falls on a full second.
    switch (mtime->type()) {
      case element_type::DOUBLE:
        entry.mtime = double(*mtime);
        break;
      case element_type::INT64:
        entry.mtime = static_cast<double>(int64_t(*mtime));
        break;
      case element_type::UINT64:
        entry.mtime = static_cast<double>(uint64_t(*mtime));
        break;
      default:
        throw BadShape();
    }
  }
  entry.symbols_json = rows_member(o, "symbols_json");
  if (std::optional<element> imports = member(o, "imports")) {
    array items;
    if (imports->get(items)) throw BadShape();
    for (element item : items) {
      std::string_view text;
      // A single import that is not a string rejects the whole cache, because the exception leaves
      // read_entry and ends the parse.
      if (item.get(text)) throw BadShape();
      entry.imports.emplace_back(text);
    }
  }
  entry.import_bindings_json = rows_member(o, "import_bindings_json");
  entry.exports_json = rows_member(o, "exports_json");
  entry.calls_json = rows_member(o, "calls_json");
  entry.routes_json = rows_member(o, "routes_json");
  return entry;
}

// ---- restoring rows
// ----------------------------------------------------------------------------------------------

struct BadRow : std::runtime_error {
  // Names the offending key, which for routes ends up in the warning text built by facts_of.
  explicit BadRow(const std::string& key) : std::runtime_error("missing or malformed field '" + key + "'") {}
};

// Treats null like a missing field, so callers have one absent case to handle. The pointer refers
// into the row and is valid only while the row lives unchanged.
const Json* row_field(const Json& row, const char* key) {
  auto it = row.find(key);
  return it == row.end() || it->is_null() ? nullptr : &*it;
}

std::string text_of(const Json& row, const char* key, std::optional<std::string> fallback = std::nullopt) {
  const Json* value = row_field(row, key);
  if (!value) {
    if (fallback) return *fallback;
    throw BadRow(key);
  }
  if (!value->is_string()) throw BadRow(key);
  return value->get<std::string>();
}

// Absence is an ordinary result here, while a present value that is not a string still throws.
std::optional<std::string> optional_text_of(const Json& row, const char* key) {
  const Json* value = row_field(row, key);
  if (!value) return std::nullopt;
  if (!value->is_string()) throw BadRow(key);
  return value->get<std::string>();
}

int int_of(const Json& row, const char* key, std::optional<int> fallback = std::nullopt) {
  const Json* value = row_field(row, key);
  if (!value) {
    if (fallback) return *fallback;
    throw BadRow(key);
  }
  if (!value->is_number()) throw BadRow(key);
  double number = value->get<double>();
  // The range is checked on the double before any conversion, because casting an out-of-range
  // double to int is undefined. For example, 3000000000 throws BadRow, while 12.7 passes and is
  // cut to 12 below.
  if (!std::isfinite(number) || number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()) {
    throw BadRow(key);
  }
  return value->is_number_integer() ? static_cast<int>(value->get<int64_t>()) : static_cast<int>(number);
}

void require_object(const Json& row) {
  // Must run before any field lookup, since the helpers above assume that the row is an object.
  if (!row.is_object()) throw BadRow("row");
}

double real_of(const Json& row, const char* key) {
  const Json* value = row_field(row, key);
  if (!value->is_number()) throw BadRow(key);
  return value->get<double>();
}

// The overloads let record_of pick the conversion from the type of the record's member. A field
// table that gains a member of another type needs a new overload here.
void read_field(const Json& row, const char* key, std::string& out) { out = text_of(row, key); }
void read_field(const Json& row, const char* key, std::optional<std::string>& out) { out = optional_text_of(row, key); }
void read_field(const Json& row, const char* key, int& out) { out = int_of(row, key); }
void read_field(const Json& row, const char* key, double& out) { out = real_of(row, key); }

// A cache row by its record's field table: a field that is missing (or null) keeps the record's default, unless
// it is required.
template <const auto& Fields, typename Record>
Record record_of(const Json& row) {
  require_object(row);
  Record record;
  for_each_field(Fields, [&](const auto& f, size_t) {
    const std::string key(f.key);
    // The presence test comes first because most read_field overloads treat an absent field as an
    // error or overwrite the member, which would lose the record's default.
    if (row_field(row, key.c_str())) {
      read_field(row, key.c_str(), record.*f.member);
    } else if (f.required) {
      throw BadRow(key);
    }
  });
  return record;
}

Symbol symbol_of(const Json& row) {
  Symbol s = record_of<SYMBOL_FIELDS, Symbol>(row);
  // Tests the row and not the value of s.end_line, which after record_of may hold a default that
  // looks the same as a stored number.
  if (!row_field(row, "end_line")) s.end_line = s.line;  // an older entry without it spans its first line
  return s;
}

CallReference call_of(const Json& row) {
  CallReference call = record_of<CALL_REFERENCE_FIELDS, CallReference>(row);
  if (call.kind.empty()) call.kind = "direct";
  return call;
}

// One file's facts rebuilt from its entry; any missing or malformed required
// field throws BadRow.
FileFacts facts_of(const FileCacheEntry& entry, std::vector<std::string>& route_warnings) {
  // Symbols, bindings and calls are all or nothing: one bad row throws out of this function and
  // the caller drops the file's facts. Routes are more lenient: of three route rows with one
  // malformed, two are kept and one warning is added.
  FileFacts facts;
  for (const Json& row : entry.symbols_json) facts.symbols.push_back(symbol_of(row));
  for (const std::string& module : entry.imports) facts.imports.push_back({module, 0});
  for (const Json& row : entry.import_bindings_json)
    facts.import_bindings.push_back(record_of<IMPORT_BINDING_FIELDS, JSImportBinding>(row));
  for (const Json& row : entry.exports_json)
    facts.export_bindings.push_back(record_of<EXPORT_BINDING_FIELDS, JSExportBinding>(row));
  for (const Json& row : entry.calls_json) facts.calls.push_back(call_of(row));
  for (const Json& row : entry.routes_json) {
    try {
      facts.routes.push_back(record_of<ROUTE_FIELDS, HttpRoute>(row));
    } catch (const std::exception& error) {
      // The warning is collected and not logged here, since at this point it is not yet known
      // whether the file will be restored at all.
      route_warnings.push_back(std::string("Skipping malformed route entry: ") + error.what());
    }
  }
  return facts;
}

template <typename T>
std::vector<T> sorted_unique(std::vector<T> items) {
  // std::unique removes only neighbouring duplicates, so the sort has to come first: {b, a, b}
  // becomes {a, b, b} and then {a, b}.
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
  return items;
}

}  // namespace

// Both the writer and the validity check get their key here. Changing how it is computed makes
// every stored cache look as if it belonged to another root, and it is then ignored.
std::string project_root_cache_key(std::string_view project_path) { return sha256_hex(resolve_path(project_path)); }

namespace {

// Writes the cache through `w`, calling `entry_done` after each file's entry so that a caller writing to a file
// can hand over what has been built so far.
void write_incremental_cache(JsonWriter& w, const std::function<void()>& entry_done, const KorvaneEngine& engine,
                             std::string_view git_head) {
  const RepoGraph& graph = engine.graph;
  // Groups the routes once, so that each file does not search the full list. The keys are views
  // into the routes' own strings and the values point at the routes, so engine.routes must not
  // change while the cache is written.
  std::unordered_map<std::string_view, std::vector<const HttpRoute*>> routes_by_file;
  for (const HttpRoute& route : engine.routes) routes_by_file[route.file].push_back(&route);
  static const std::vector<const HttpRoute*> kNoRoutes;

  w.begin_object();
  w.key("project_root_hash"), w.value(project_root_cache_key(engine.project_root()));
  w.key("git_head"), w.value(git_head);
  w.key("files"), w.begin_object();
  // Files come from file_symbols alone: a file without a key there gets no entry, and its routes
  // are not written either.
  for (const auto& [file, ids] : graph.file_symbols) {
    auto routes = routes_by_file.find(file);
    w.key(file);
    write_file_entry(w, engine, file, routes == routes_by_file.end() ? kNoRoutes : routes->second);
    entry_done();
  }
  w.end_object();
  w.key("scan_stats_json"), w.begin_object();
  w.key("processed_files"), w.value(engine.scan_stats.processed_files);
  w.key("total_symbols"), w.value(static_cast<uint64_t>(graph.symbols.size()));
  w.key("total_edges"), w.value(static_cast<uint64_t>(graph.edges.size()));
  w.end_object();
  w.end_object();
}

}  // namespace

// Builds the same document in memory; nothing has to be handed over between entries, so the
// callback is empty.
std::string incremental_cache_text(const KorvaneEngine& engine, std::string_view git_head) {
  std::string out;
  JsonWriter w(out, pretty_json());
  write_incremental_cache(
      w, [] {}, engine, git_head);
  return out;
}

std::string save_incremental_cache(std::string_view project_path, const KorvaneEngine& engine) {
  std::optional<std::string> dir = usable_project_cache_dir(project_path);
  if (!dir) throw std::runtime_error("no usable cache directory");
  const std::string path = *dir + "/" + INCREMENTAL_FILE_NAME;
  // When HEAD cannot be read an empty string is stored, and load_incremental_cache_if_valid then
  // skips its HEAD comparison.
  std::string head = GitBackend(engine.project_root(), &engine.process_runner()).rev_parse_head().value_or("");
  write_json_file_atomically(path, directory_of(path), ".tmp_inc_", ".json", pretty_json(),
                             [&](JsonWriter& w, const std::function<void()>& entry_done) {
                               write_incremental_cache(w, entry_done, engine, head);
                             });
  return path;
}

std::optional<IncrementalCache> parse_incremental_cache(std::string_view text) {
  try {
    // The elements read below point into the parser's memory, so it has to outlive them.
    // Everything put into the cache is copied, which lets the result leave this function.
    simdjson::dom::parser parser;
    simdjson::padded_string padded(text);
    element doc;
    object top;
    // Covers both text that is not valid JSON and valid JSON whose top level is not an object,
    // such as a bare array.
    if (parser.parse(padded).get(doc) || doc.get(top)) return std::nullopt;
    IncrementalCache cache;
    cache.project_root_hash = text_member(top, "project_root_hash");
    cache.git_head = text_member(top, "git_head");
    if (std::optional<element> files = member(top, "files")) {
      object entries;
      if (files->get(entries)) throw BadShape();
      // If a file name occurs twice, the later entry wins.
      for (auto [file, value] : entries) cache.files.insert_or_assign(std::string(file), read_entry(value));
    }
    if (std::optional<element> stats = member(top, "scan_stats_json")) {
      if (!stats->is_object()) throw BadShape();
      cache.scan_stats_json = to_json(*stats);
    }
    return cache;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// No usable directory, no readable file and a malformed file all give nullopt, so the caller
// cannot tell them apart and simply has no cache.
std::optional<IncrementalCache> load_incremental_cache(std::string_view project_path) {
  std::optional<std::string> dir = usable_project_cache_dir(project_path);
  if (!dir) return std::nullopt;
  std::optional<std::string> text = read_file_bytes(*dir + "/" + INCREMENTAL_FILE_NAME);
  if (!text) return std::nullopt;
  return parse_incremental_cache(*text);
}

// ---- the engine's incremental members
// ----------------------------------------------------------------------------

RestorableCache restorable_cache(const IncrementalCache& cache) {
  RestorableCache out;
  out.project_root_hash = cache.project_root_hash;
  out.git_head = cache.git_head;
  for (const auto& [file, entry] : cache.files) {
    RestorableFile& restorable = out.files[file];
    // The time, facts and route warnings are all that is filled in from JSON; the call graph
    // summary keeps its default, as the JSON entry holds none.
    restorable.mtime = entry.mtime;
    try {
      restorable.facts = facts_of(entry, restorable.route_warnings);
    } catch (const std::exception&) {
      // The entry itself stays in the map without facts. restore_from_inc_cache returns nullopt
      // for it, which marks the file as stale.
      restorable.facts.reset();  // a damaged entry is stale: the file is parsed again
    }
  }
  return out;
}

namespace {

// The binary copy when it was written with the JSON file as it is now, else the JSON file itself.
std::optional<RestorableCache> read_restorable_cache(const std::string& project_root) {
  // The version of the JSON file as it is on disk now is passed to the binary reader, so a copy
  // made for an earlier JSON file is refused. Each failed step falls through to the slower JSON
  // path; without a JSON file, the binary copy is not even read.
  if (std::optional<StoredFileVersion> version = stored_file_version(get_incremental_cache_path(project_root))) {
    if (std::optional<std::string> bytes = read_file_bytes(incremental_binary_path(project_root))) {
      if (std::optional<RestorableCache> copy = read_incremental_binary(*bytes, *version)) return copy;
    }
  }
  std::optional<IncrementalCache> stored = load_incremental_cache(project_root);
  if (!stored) return std::nullopt;
  return restorable_cache(*stored);
}

}  // namespace

std::optional<RestorableCache> KorvaneEngine::load_incremental_cache_if_valid() {
  try {
    std::optional<RestorableCache> cache = read_restorable_cache(project_root_);
    // An empty cache counts as none, since there would be nothing to restore from it.
    if (!cache || cache->files.empty()) return std::nullopt;
    if (cache->project_root_hash != project_root_cache_key(project_root_)) {
      log().debug("Incremental cache stale: project root changed");
      return std::nullopt;
    }
    // Only a known mismatch makes the cache stale. If either the stored or the current HEAD is
    // unavailable the cache is kept, and the later checks on each file's modification time still
    // apply.
    if (!cache->git_head.empty()) {
      std::optional<std::string> head = GitBackend(project_root_, runner_).rev_parse_head();
      if (head && *head != cache->git_head) {
        log().debug("Incremental cache stale: git HEAD changed");
        return std::nullopt;
      }
    }
    return cache;
  } catch (const std::exception& error) {
    log().debug(std::string("Incremental cache load failed: ") + error.what());
    return std::nullopt;
  }
}

std::pair<std::vector<std::string>, std::vector<std::string>> KorvaneEngine::git_changed_files() {
  try {
    GitBackend git(project_root_, runner_);
    // Sorting and de-duplicating also make the deleted count in the log line a count of distinct
    // paths.
    return {sorted_unique(git.changed_files()), sorted_unique(git.deleted_files())};
  } catch (const std::exception& error) {
    log().warning(std::string("Failed to get git changed files: ") + error.what());
    // With two empty lists no file is ruled out by git, so the modification time alone decides
    // whether a cached file is restored.
    return {};
  }
}

std::optional<FileOutcome> KorvaneEngine::restore_from_inc_cache(const std::string& file,
                                                                 const RestorableFile& entry) const {
  // Checked before the file's status, so a damaged entry costs no disk access.
  if (!entry.facts) return std::nullopt;
  std::optional<FileStatus> status = file_status(join_path(project_root_, file));
  if (!status || !mtime_matches(status->mtime_seconds(), entry.mtime)) return std::nullopt;
  FileOutcome outcome;
  outcome.status = FileOutcome::Status::kExtracted;
  outcome.restored = true;
  // Copied and not moved, because the entry belongs to the cache, which is const here.
  outcome.facts = *entry.facts;
  outcome.callgraph_summary = entry.callgraph_summary;
  // Keeps the stored time and not the one just read. The two may differ slightly within the
  // tolerance of mtime_matches.
  outcome.mtime = entry.mtime;
  {
    ScopedLogBuffer held(outcome.log);  // written when the outcome is recorded, in list order
    for (const std::string& warning : entry.route_warnings) log().warning(warning);
  }
  return outcome;
}

KorvaneEngine::IncrementalPlan KorvaneEngine::incremental_plan(const RestorableCache& cache, int64_t max_files) {
  auto [changed, deleted] = git_changed_files();
  IncrementalPlan plan;
  plan.files = list_files(max_files);
  // Counts every path git reports as deleted, including ones the cache never held.
  plan.deleted = deleted.size();
  // The sets hold views into the two vectors, which stay in place until the function returns.
  const std::unordered_set<std::string_view> changed_set(changed.begin(), changed.end());
  const std::unordered_set<std::string_view> deleted_set(deleted.begin(), deleted.end());
  // Candidates the cache does not know are parsed too, whether git names them or not: new files outside a work
  // tree, or in a project below its repository's top, whose diff paths carry the project's prefix.
  plan.restore_from.reserve(plan.files.size());
  for (const std::string& file : plan.files) {
    auto entry = cache.files.find(file);
    bool restorable = entry != cache.files.end() && !changed_set.count(file) && !deleted_set.count(file);
    // The pointer refers into the cache's own map, so the cache must outlive the plan and stay
    // unmodified. For example, with a, b and c listed, a and b cached and b changed, the row is:
    // pointer, null, null. One element is pushed per file, which keeps both lists aligned by
    // index.
    plan.restore_from.push_back(restorable ? &entry->second : nullptr);
  }
  return plan;
}

void KorvaneEngine::log_incremental_scan(const IncrementalPlan& plan) const {
  // Relies on the counter filled while the outcomes are recorded, so logging before that would
  // report every file as parsed.
  const size_t restored = static_cast<size_t>(scan_stats.skipped_files);
  // The sizes are unsigned, so the comparison keeps the subtraction from wrapping round. With 10
  // files in the plan and 7 restored, 3 are reported as changed or stale.
  const size_t parsed = plan.files.size() >= restored ? plan.files.size() - restored : 0;
  log().info(
      fmt::format("Incremental scan: {} changed/stale, {} restored, {} deleted", parsed, restored, plan.deleted));
}

void KorvaneEngine::save_incremental_cache_after_scan() const {
  try {
    const std::string path = save_incremental_cache(project_root_, *this);
    // Has to follow the JSON save, because the copy records the version of that file. If this step
    // throws, the JSON already written stays and can be loaded by itself.
    save_incremental_binary(path);
  } catch (const std::exception& error) {
    log().debug(std::string("Failed to save incremental cache: ") + error.what());
  }
}

void KorvaneEngine::save_incremental_binary(const std::string& json_path) const {
  // Read back the version just written (another process may have replaced it since: the copy then names that
  // version, whose files were scanned from the same tree a moment apart; every restore checks the file's time).
  std::optional<StoredFileVersion> version = stored_file_version(json_path);
  // Without a JSON file there is no version for the copy to name, and a reader would not look at
  // the copy anyway.
  if (!version) return;
  std::string head = GitBackend(project_root_, runner_).rev_parse_head().value_or("");
  // The encoded summaries gathered from the parsed files go in here; the JSON file has no place
  // for them, so they are available only through this copy.
  std::string bytes =
      incremental_binary_bytes(*this, *version, project_root_cache_key(project_root_), head, summary_bytes_);
  const std::string target = incremental_binary_path(project_root_);
  write_file_atomically(target, directory_of(target), ".tmp_incbin_", ".bin", bytes);
}

}  // namespace korvane
