/*
 * Saves one scan of a repository as a JSON baseline and later reports how a newer scan differs
 * from it. When saving, a graph is flattened into a snapshot of pointers, sorted and written,
 * after the previous baseline has been copied aside. When comparing, the stored text is parsed,
 * checked for schema version, layout and owning project, then matched with the current snapshot by
 * symbol id and by edge source, target and kind. Snapshots and comparison keys borrow from the
 * graph and the baseline rows, so those must outlive them. Diffing does not save a new baseline,
 * so repeated diffs use the same reference until save_cache runs.
 */
#include "engine/baseline.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <simdjson.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "model/cache_paths.h"
#include "model/serialize.h"
#include "util/fs.h"
#include "util/paths.h"

namespace korvane {
namespace {

// Gives the temporary file the same directory as its target, so the final rename stays within one
// directory. "a/b.json" gives "a", and a bare "b.json" gives ".".
std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

using EdgeKey = std::tuple<std::string_view, std::string_view, std::string_view>;

// ---- writing ------------------------------------------------------------------------------------------------

bool symbol_order(const Symbol* a, const Symbol* b) {
  // Orders by position first, then name and kind, so two symbols that start and end on the same
  // lines of a file still have a fixed order.
  return std::tie(a->file, a->line, a->end_line, a->name, a->kind) <
         std::tie(b->file, b->line, b->end_line, b->name, b->kind);
}

// Streams the whole document through `w`, calling row_done after each symbol and each edge so the
// caller can act between rows. The top-level keys written here must match kBaselineKeys, because
// cache_of rejects a document with any other key.
void write_baseline(JsonWriter& w, const std::function<void()>& row_done, const GraphSnapshot& snapshot,
                    std::string_view project_path, std::string_view scan_time) {
  const RepoGraph& graph = *snapshot.graph;
  // Sorts copies of the pointer lists, leaving the snapshot untouched. Row order then doesn't
  // depend on how the graph stores its entries, and only rows that tie keep their snapshot order.
  std::vector<const Symbol*> symbols = snapshot.symbols;
  std::stable_sort(symbols.begin(), symbols.end(), symbol_order);
  std::vector<const Edge*> edges = snapshot.edges;
  auto key_of = [&](const Edge* e) { return EdgeKey(graph.source_of(*e), graph.target_of(*e), e->kind); };
  std::stable_sort(edges.begin(), edges.end(), [&](const Edge* a, const Edge* b) { return key_of(a) < key_of(b); });
  // Counts distinct files among the symbols, so a scanned file that yielded no symbol is not part
  // of file_count.
  std::unordered_set<std::string_view> files;
  for (const Symbol* s : symbols) files.insert(s->file);

  w.begin_object();
  w.key("symbols"), w.begin_array();
  for (const Symbol* s : symbols) write_symbol(w, *s), row_done();
  w.end_array();
  w.key("edges"), w.begin_array();
  for (const Edge* e : edges) write_edge(w, graph, *e), row_done();
  w.end_array();
  w.key("scan_time"), w.value(scan_time);
  w.key("project_path"), w.value(project_path);
  w.key("file_count"), w.value(static_cast<uint64_t>(files.size()));
  w.key("symbol_count"), w.value(static_cast<uint64_t>(symbols.size()));
  w.key("edge_count"), w.value(static_cast<uint64_t>(edges.size()));
  w.key("_schema_version"), w.value(CACHE_SCHEMA_VERSION);
  w.end_object();
}

// Copies `from` over `to` through a temporary file and a rename, with `from`'s access and modification times.
void copy_keeping_times(const std::string& from, const std::string& to) {
  // Reads the source completely before the target is touched. If reading fails, the exception
  // leaves any existing target as it was.
  std::optional<std::string> bytes = read_file_bytes(from);
  if (!bytes) throw std::runtime_error("cannot read " + from);
  struct stat status {};
  // A failed stat does not stop the copy; the new file then simply keeps its own fresh times.
  bool have_times = ::stat(from.c_str(), &status) == 0;
  write_file_atomically(to, directory_of(to), ".tmp_cache_", ".json", *bytes);
  if (have_times) {
    const timespec times[2] = {status.st_atim, status.st_mtim};
    ::utimensat(AT_FDCWD, to.c_str(), times, 0);  // times are a courtesy; the copy itself is what counts
  }
}

// ---- reading ------------------------------------------------------------------------------------------------

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::object;

// Thrown by the row and field readers below to abandon a document from any depth. parse_baseline
// catches it and turns it into a status, so it does not reach callers.
struct NotABaseline : std::runtime_error {
  NotABaseline() : std::runtime_error("not a baseline") {}
};

// A present, non-null member's text; absent for missing or null; a value of another type is not a baseline.
std::optional<std::string> optional_text(object row, std::string_view key) {
  element e;
  // simdjson's get returns an error code, so a true result means failure. Here that is a missing
  // key, which is treated the same as null.
  if (row.at_key(key).get(e) || e.is_null()) return std::nullopt;
  std::string_view text;
  if (e.get(text)) throw NotABaseline();
  // Returns an owned copy because the view points into the parser's buffers, which are gone once
  // parse_baseline returns.
  return std::string(text);
}

// Follows the same rule as optional_text: missing or null is absent, while text, a fraction such
// as 3.5 or a number beyond int64_t rejects the whole document.
std::optional<int64_t> optional_integer(object row, std::string_view key) {
  element e;
  if (row.at_key(key).get(e) || e.is_null()) return std::nullopt;
  int64_t number = 0;
  if (e.get(number)) throw NotABaseline();
  return number;
}

// An explicit null counts as missing here, so it is rejected too.
int64_t required_integer(object top, std::string_view key) {
  std::optional<int64_t> number = optional_integer(top, key);
  if (!number) throw NotABaseline();
  return *number;
}

std::string required_text(object top, std::string_view key) {
  std::optional<std::string> text = optional_text(top, key);
  if (!text) throw NotABaseline();
  return *text;
}

// The returned array is a view into the parsed document and is valid only while the parser lives.
array required_array(object top, std::string_view key) {
  array items;
  if (top.at_key(key).get(items)) throw NotABaseline();
  return items;
}

// Tolerates missing fields but not wrongly typed ones. A missing id stays empty, which makes
// cache_of drop the row, and a missing signature becomes empty text, so it compares as changed
// against any non-empty current signature.
BaselineSymbol symbol_row(element e) {
  object row;
  if (e.get(row)) throw NotABaseline();
  BaselineSymbol s;
  std::optional<std::string> id = optional_text(row, "id");
  if (id) s.id = std::move(*id);
  s.name = optional_text(row, "name");
  s.file = optional_text(row, "file");
  s.line = optional_integer(row, "line");
  s.end_line = optional_integer(row, "end_line");
  s.signature = optional_text(row, "signature").value_or("");
  return s;
}

// "key" when it is a non-empty text, else "fallback" likewise; absent otherwise.
std::optional<std::string> first_text(object row, std::string_view key, std::string_view fallback) {
  // Unlike optional_text, a value of the wrong type does not throw; the search just moves on to
  // the fallback key.
  for (std::string_view name : {key, fallback}) {
    element e;
    std::string_view text;
    if (!row.at_key(name).get(e) && !e.get(text) && !text.empty()) return std::string(text);
  }
  return std::nullopt;
}

// Accepts either "source"/"target" or "from_id"/"to_id" for the ends, each end chosen separately.
// A row lacking an end becomes nullopt rather than an error, and one without a kind counts as
// "call".
std::optional<EdgeIdentity> edge_row(element e) {
  object row;
  if (e.get(row)) throw NotABaseline();
  std::optional<std::string> source = first_text(row, "source", "from_id");
  std::optional<std::string> target = first_text(row, "target", "to_id");
  if (!source || !target) return std::nullopt;
  // Passing the same key twice means there is no alternative name; it reuses first_text for its
  // non-empty check.
  std::optional<std::string> kind = first_text(row, "kind", "kind");
  return EdgeIdentity{std::move(*source), std::move(*target), kind.value_or("call")};
}

constexpr std::string_view kBaselineKeys[] = {"symbols",    "edges",        "scan_time",  "project_path",
                                              "file_count", "symbol_count", "edge_count", "_schema_version"};

// Checks for unknown keys first, then reads each required field. An extra key or a missing one
// makes the document not a baseline, so a new field has to be added to the writer, to
// kBaselineKeys and here together.
SymbolCache cache_of(object top) {
  for (auto field : top) {
    if (std::find(std::begin(kBaselineKeys), std::end(kBaselineKeys), field.key) == std::end(kBaselineKeys)) {
      throw NotABaseline();
    }
  }
  SymbolCache cache;
  for (element row : required_array(top, "symbols")) {
    BaselineSymbol s = symbol_row(row);
    if (!s.id.empty()) cache.symbols.push_back(std::move(s));
  }
  // Unusable edges keep their place as nullopt, and compare_graph_snapshots skips them. Symbols
  // without an id are dropped outright, since the id is what they are matched by.
  for (element row : required_array(top, "edges")) cache.edges.push_back(edge_row(row));
  cache.scan_time = required_text(top, "scan_time");
  cache.project_path = required_text(top, "project_path");
  // The stored counts are taken as written and not compared with the number of rows read.
  cache.file_count = required_integer(top, "file_count");
  cache.symbol_count = required_integer(top, "symbol_count");
  cache.edge_count = required_integer(top, "edge_count");
  cache.schema_version = required_integer(top, "_schema_version");
  return cache;
}

// The error_code overload does not throw on a filesystem error, so a file that can't be deleted
// doesn't stop load_cache from reporting that there is no baseline.
void remove_quietly(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// ---- comparing ----------------------------------------------------------------------------------------------

Json text_or(const std::optional<std::string>& value, Json fallback) {
  return value ? Json(*value) : std::move(fallback);
}

// Takes the part between the last two "::" separators. For "src/a.cc::run::function", last is 13
// and before is 8, so the result starts at 10 and is "run". With a single separator, as in "a::b",
// it is everything before it, "a".
std::string display_name(std::string_view id) {
  size_t last = id.rfind("::");
  if (last == std::string_view::npos) return std::string(id);
  size_t before = last == 0 ? std::string_view::npos : id.rfind("::", last - 1);
  size_t start = before == std::string_view::npos ? 0 : before + 2;
  return std::string(id.substr(start, last - start));
}

Json calls_json(const std::vector<EdgeKey>& keys) {
  Json out = Json::array();
  // Lists at most the first 20 keys in sorted order. The summary counts come from the full
  // vectors, so 50 new edges show as 50 there with 20 listed.
  for (size_t i = 0; i < keys.size() && i < 20; ++i) {
    auto [from, to, kind] = keys[i];
    out.push_back(Json{{"from", from}, {"to", to}, {"kind", kind}});
  }
  return out;
}

// Finds direct callers through the graph's incoming edges and rates the change. Only a changed
// signature raises the risk: HIGH for an exported symbol whatever its caller count, MEDIUM for
// others with at least 3 call edges. A symbol that merely moved stays LOW.
void add_caller_risk(Json& entry, const Symbol& symbol, bool signature_changed, const RepoGraph& callers_graph) {
  Json callers = Json::array();
  int64_t count = 0;
  for (size_t index : callers_graph.incoming_of(symbol.id)) {
    const Edge& edge = callers_graph.edge(index);
    if (edge.kind != "call") continue;
    // The count keeps rising after the list is full, so 14 callers give a count of 14 with 10
    // listed.
    if (++count <= 10) callers.push_back(Json{{"symbol_id", callers_graph.source_of(edge)}, {"kind", edge.kind}});
  }
  entry["affected_callers"] = std::move(callers);
  entry["affected_caller_count"] = count;
  const char* risk = "LOW";
  if (signature_changed && symbol.visibility == "exported") {
    risk = "HIGH";
  } else if (signature_changed && count >= 3) {
    risk = "MEDIUM";
  }
  entry["risk"] = risk;
}

// Returns nothing when the signature, file and lines all match, which keeps unchanged symbols out
// of the report.
std::optional<Json> modified_entry(const Symbol& now, const BaselineSymbol& before) {
  bool signature_changed = now.signature != before.signature;
  // A baseline row without a line or file counts as moved because equality can't be shown. A
  // missing end_line is tolerated and just skips that check.
  bool moved = !before.line || *before.line != now.line || (before.end_line && *before.end_line != now.end_line) ||
               !before.file || *before.file != now.file;
  if (!signature_changed && !moved) return std::nullopt;
  return Json{{"id", now.id},
              {"name", now.name},
              {"file", now.file},
              {"visibility", now.visibility},
              {"kind", now.kind},
              {"line_change", fmt::format("{} -> {}", before.line ? std::to_string(*before.line) : "?", now.line)},
              {"old_signature", before.signature},
              {"new_signature", now.signature},
              {"signature_changed", signature_changed}};
}

// Puts keys in the form difference needs. Without removing duplicates, an edge stored twice but
// present once now would be reported as one removed call, because set_difference matches copies
// one for one.
std::vector<EdgeKey> sorted_keys(std::vector<EdgeKey> keys) {
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

// Keys in `a` that are not in `b`. Both inputs must be sorted, so pass them through sorted_keys
// first.
std::vector<EdgeKey> difference(const std::vector<EdgeKey>& a, const std::vector<EdgeKey>& b) {
  std::vector<EdgeKey> out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

}  // namespace

// The snapshot holds pointers into `graph`, so the graph must outlive it and its symbols and edges
// must not be changed while it is in use.
GraphSnapshot snapshot_of(const RepoGraph& graph) {
  GraphSnapshot snapshot;
  snapshot.graph = &graph;
  snapshot.symbols.reserve(graph.symbols.size());
  for (const auto& entry : graph.symbols) snapshot.symbols.push_back(&entry.second);
  std::set<EdgeKey> seen;
  for (uint32_t source : graph.outgoing.ids()) {
    for (size_t index : graph.outgoing.get(source)) {
      const Edge& edge = graph.edge(index);
      // emplace reports whether the key was new, so parallel edges with the same source, target
      // and kind collapse to the first one met. Edges that differ only in kind are all kept.
      if (seen.emplace(graph.source_of(edge), graph.target_of(edge), edge.kind).second) {
        snapshot.edges.push_back(&edge);
      }
    }
  }
  return snapshot;
}

BaselineScan scan_project(std::string_view project_path, int64_t max_files) {
  BaselineScan scan;
  // The engine lives on the heap, so moving the returned BaselineScan does not move the graph that
  // the snapshot points into.
  scan.engine = std::make_unique<KorvaneEngine>(project_path);
  scan.engine->scan(max_files);
  // Taken only after the scan has finished, since filling the graph afterwards could leave these
  // pointers stale.
  scan.snapshot = snapshot_of(scan.engine->graph);
  return scan;
}

// Local time with no zone offset, with six fractional digits that are left out when they are all
// zero.
std::string baseline_time_now() {
  auto now = std::chrono::system_clock::now();
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
  int64_t fraction = micros % 1000000;
  // Division truncates toward zero, so times before the epoch need rounding down. For -1500000
  // microseconds, -1 and -500000 become -2 seconds and 500000.
  if (fraction < 0) fraction += 1000000, --seconds;
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return fraction == 0 ? std::string(text) : fmt::format("{}.{:06d}", text, fraction);
}

// Builds the same document as save_cache in memory, with an empty row callback because there is
// nothing to do between rows.
std::string baseline_text(const GraphSnapshot& snapshot, std::string_view project_path, std::string_view scan_time) {
  std::string out;
  JsonWriter w(out, pretty_json());
  write_baseline(
      w, [] {}, snapshot, project_path, scan_time);
  return out;
}

std::string save_cache(std::string_view project_path, const GraphSnapshot& snapshot) {
  auto [symbols_path, last_path] = get_cache_paths(project_path);
  // Must come before the new baseline is written, otherwise the previous one would be overwritten
  // and the copy would hold the new scan. If the copy throws, the current baseline stays in place.
  // On a first save there is nothing to copy.
  if (is_regular_file(symbols_path)) copy_keeping_times(symbols_path, last_path);
  const std::string scan_time = baseline_time_now();
  write_json_file_atomically(symbols_path, directory_of(symbols_path), ".tmp_cache_", ".json", pretty_json(),
                             [&](JsonWriter& w, const std::function<void()>& row_done) {
                               write_baseline(w, row_done, snapshot, project_path, scan_time);
                             });
  return symbols_path;
}

void notice_on_stderr(const std::string& message) {
  std::string line = message + "\n";
  // The newline is joined to the message beforehand so the whole line goes out in a single write
  // call.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Reports failures through the status instead of throwing for bad content. The checks run from
// general to specific: valid JSON, an object at the top, the schema version, then the full layout.
ParsedBaseline parse_baseline(std::string_view text) {
  ParsedBaseline parsed;
  simdjson::dom::parser parser;
  // simdjson may read past the end of its input, so the text is copied into a buffer with the
  // padding it needs.
  simdjson::padded_string padded(text);
  element doc;
  if (parser.parse(padded).get(doc)) {
    parsed.status = ParsedBaseline::Status::kNotJson;
    return parsed;
  }
  object top;
  if (doc.get(top)) return parsed;  // valid JSON that is not a baseline
  element version;
  int64_t number = 0;
  // Checked before the layout, so a baseline from another schema is reported as a version mismatch
  // even if its fields differ too. A missing or non-integer version also lands here.
  if (top.at_key("_schema_version").get(version) || version.get(number) || number != CACHE_SCHEMA_VERSION) {
    parsed.status = ParsedBaseline::Status::kSchemaMismatch;
    // A missing version is shown as "?"; any other value is shown as its JSON text, so 2 appears
    // as 2 and a string keeps its quotes.
    parsed.stored_version = top.at_key("_schema_version").error() ? "?" : simdjson::minify(version);
    return parsed;
  }
  try {
    parsed.cache = cache_of(top);
    parsed.status = ParsedBaseline::Status::kOk;
  } catch (const NotABaseline&) {
    parsed.status = ParsedBaseline::Status::kNotABaseline;
  }
  return parsed;
}

// Returns the baseline only if it parses, has the current schema and belongs to this project.
// Unparsable and outdated files are deleted with a notice, so the next call finds no file instead
// of repeating it.
std::optional<SymbolCache> load_cache(std::string_view project_path, const BaselineNotice& notice) {
  if (!usable_project_cache_dir(project_path)) return std::nullopt;  // then there is no baseline to read
  const std::string path = get_cache_paths(project_path).first;
  std::optional<std::string> text = read_file_bytes(path);
  if (!text) return std::nullopt;
  ParsedBaseline parsed = parse_baseline(*text);
  switch (parsed.status) {
    case ParsedBaseline::Status::kNotJson:
      notice(fmt::format("[korvane] Cache file corrupted ({}), clearing and re-scanning", path));
      remove_quietly(path);
      return std::nullopt;
    case ParsedBaseline::Status::kSchemaMismatch:
      notice(
          fmt::format("[korvane] Cache schema version mismatch (cached: v{}, current: v{}), clearing old cache "
                      "and re-scanning",
                      parsed.stored_version, CACHE_SCHEMA_VERSION));
      remove_quietly(path);
      return std::nullopt;
    case ParsedBaseline::Status::kNotABaseline:
      // Stays silent and leaves the file in place, unlike the two cases above.
      return std::nullopt;
    case ParsedBaseline::Status::kOk:
      break;
  }
  // A baseline copied in from another project's cache would compare two unrelated graphs.
  if (canonical_project_path(parsed.cache.project_path) != canonical_project_path(project_path)) {
    notice(fmt::format("[korvane] Cache belongs to another project ({}), ignoring it", parsed.cache.project_path));
    return std::nullopt;
  }
  return std::move(parsed.cache);
}

// Matches symbols by id, so a renamed id appears as one removal and one addition. The maps and
// keys hold views and pointers into the arguments, which must stay unchanged during the call; the
// returned Json is built from them at the end. If an id repeats on one side, the last row wins.
Json compare_graph_snapshots(const GraphSnapshot& current, const std::vector<BaselineSymbol>& previous_symbols,
                             const std::vector<std::optional<EdgeIdentity>>& previous_edges,
                             const RepoGraph* incoming_map) {
  std::unordered_map<std::string_view, const Symbol*> now;
  for (const Symbol* s : current.symbols) now[s->id] = s;
  std::unordered_map<std::string_view, const BaselineSymbol*> before;
  for (const BaselineSymbol& s : previous_symbols) before[s.id] = &s;

  std::vector<std::string_view> added, removed, common;
  for (const auto& [id, s] : now) (before.count(id) ? common : added).push_back(id);
  for (const auto& [id, s] : before) {
    if (!now.count(id)) removed.push_back(id);
  }
  // The ids come out of hash maps in no fixed order, so they are sorted to make the report
  // repeatable.
  for (auto* ids : {&added, &removed, &common}) std::sort(ids->begin(), ids->end());

  // Caller details need a graph with edges. Without one, the caller and risk fields are left out
  // rather than reported as zero and LOW.
  const bool with_callers = incoming_map && !incoming_map->edges.empty();
  Json modified = Json::array();
  for (std::string_view id : common) {
    const Symbol& symbol = *now[id];
    std::optional<Json> entry = modified_entry(symbol, *before[id]);
    if (!entry) continue;
    if (with_callers) add_caller_risk(*entry, symbol, (*entry)["signature_changed"].get<bool>(), *incoming_map);
    modified.push_back(std::move(*entry));
  }

  const RepoGraph& graph = *current.graph;
  std::vector<EdgeKey> now_edges, before_edges;
  for (const Edge* e : current.edges) {
    // Drops edges with an empty end, as edge_row does for stored ones, so that both sides are
    // filtered alike.
    if (!graph.source_of(*e).empty() && !graph.target_of(*e).empty()) {
      now_edges.emplace_back(graph.source_of(*e), graph.target_of(*e), e->kind);
    }
  }
  for (const std::optional<EdgeIdentity>& e : previous_edges) {
    if (e) before_edges.emplace_back(e->source, e->target, e->kind);
  }
  now_edges = sorted_keys(std::move(now_edges));
  before_edges = sorted_keys(std::move(before_edges));
  std::vector<EdgeKey> edges_added = difference(now_edges, before_edges);
  std::vector<EdgeKey> edges_removed = difference(before_edges, now_edges);

  Json added_rows = Json::array();
  for (std::string_view id : added) {
    const Symbol& s = *now[id];
    added_rows.push_back(Json{{"id", s.id}, {"name", s.name}, {"file", s.file}, {"line", s.line}});
  }
  Json removed_rows = Json::array();
  for (std::string_view id : removed) {
    const BaselineSymbol& s = *before[id];
    // Old rows may lack details, so the id stands in for a missing name, empty text for a file and
    // 0 for a line.
    removed_rows.push_back(Json{{"id", s.id},
                                {"name", text_or(s.name, s.id)},
                                {"file", text_or(s.file, "")},
                                {"line", s.line ? Json(*s.line) : Json(0)}});
  }
  Json result = Json::object();
  // Filled in before the rows are moved into the result, because modified.size() would no longer
  // be meaningful afterwards.
  result["summary"] = Json{{"added", added.size()},
                           {"removed", removed.size()},
                           {"modified", modified.size()},
                           {"edges_added", edges_added.size()},
                           {"edges_removed", edges_removed.size()}};
  result["added_symbols"] = std::move(added_rows);
  result["removed_symbols"] = std::move(removed_rows);
  result["modified_symbols"] = std::move(modified);
  result["call_chain_changes"] =
      Json{{"new_calls", calls_json(edges_added)}, {"removed_calls", calls_json(edges_removed)}};
  return result;
}

// Returns an object holding only "error" when load_cache yields nothing, whatever the reason; the
// reason itself goes to `notice` in the cases that report one.
Json diff_against_baseline(std::string_view project_path, const GraphSnapshot& current, const BaselineNotice& notice) {
  const std::string scan_time = baseline_time_now();
  std::optional<SymbolCache> baseline = load_cache(project_path, notice);
  if (!baseline) return Json{{"error", NO_BASELINE_MESSAGE}};
  Json result = Json::object();
  result["scan_time"] = scan_time;
  result["last_scan"] = baseline->scan_time;
  Json comparison = compare_graph_snapshots(current, baseline->symbols, baseline->edges);
  // Lifts the comparison's sections to the top level beside the two times. Their keys don't
  // overlap with scan_time or last_scan, so nothing is overwritten.
  for (auto it = comparison.begin(); it != comparison.end(); ++it) result[it.key()] = std::move(it.value());
  return result;
}

Json diff_project(std::string_view project_path, const BaselineNotice& notice) {
  // `scan` owns the graph behind the snapshot and has to stay alive until the diff has been built.
  BaselineScan scan = scan_project(project_path);
  return diff_against_baseline(project_path, scan.snapshot, notice);
}

// An id without "::" is returned whole; others are shortened to the part display_name picks out.
std::string edge_end_name(std::string_view id) {
  return id.find("::") == std::string_view::npos ? std::string(id) : display_name(id);
}

}  // namespace korvane
