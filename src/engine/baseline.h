// The graph baseline, "symbols.json" in the project's cache directory: the symbols and edges of one scan, saved
// before an edit so that a later scan can be compared with it (added, removed and modified symbols, added and
// removed edges). Saving demotes the previous baseline to "last_snapshot.json". Both files are written through a
// temporary file and a rename, so a reader (or a concurrent save) always finds a whole file, old or new.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "model/records.h"
#include "util/json.h"

namespace korvane {

inline constexpr int64_t CACHE_SCHEMA_VERSION = 1;
// The file limit of every baseline scan (cache save, diff, verify --with-diff).
inline constexpr int64_t BASELINE_MAX_FILES = 5000;

// The current side of a comparison: a graph's symbols in its order and its edges from the outgoing lists in
// list order, each (source, target, kind) once (the first occurrence). Points into `graph`, which must outlive it.
struct GraphSnapshot {
  const RepoGraph* graph = nullptr;
  std::vector<const Symbol*> symbols;
  std::vector<const Edge*> edges;
};
GraphSnapshot snapshot_of(const RepoGraph& graph);

// A freshly made engine after a full scan (never the session cache), with its snapshot.
struct BaselineScan {
  std::unique_ptr<KorvaneEngine> engine;
  GraphSnapshot snapshot;
};
// Throws what the scan throws.
BaselineScan scan_project(std::string_view project_path, int64_t max_files = BASELINE_MAX_FILES);

// One stored symbol row, reduced to what a comparison reads. Absent values were missing (or null) in the row.
struct BaselineSymbol {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> file;
  std::optional<int64_t> line;
  std::optional<int64_t> end_line;
  std::string signature;  // "" when missing
};

// (source, target, kind) of one stored edge row: "source" or else "from_id", "target" or else "to_id", "kind" or
// else "call". Absent when either end is missing, null or empty.
struct EdgeIdentity {
  std::string source;
  std::string target;
  std::string kind;
  auto operator<=>(const EdgeIdentity&) const = default;
};

// A stored baseline. Symbol rows without a text "id" are left out; edge rows without an identity are kept absent.
struct SymbolCache {
  std::vector<BaselineSymbol> symbols;
  std::vector<std::optional<EdgeIdentity>> edges;
  std::string scan_time;
  std::string project_path;
  int64_t file_count = 0;
  int64_t symbol_count = 0;
  int64_t edge_count = 0;
  int64_t schema_version = CACHE_SCHEMA_VERSION;
};

// The local time now as "2027-01-02T14:15:27.123456" (no fraction when it is zero).
std::string baseline_time_now();

// The file's text for a snapshot: symbols sorted by (file, line, end_line, name, kind), edges by (source, target,
// kind), `scan_time` as given, the counts of the snapshot.
std::string baseline_text(const GraphSnapshot& snapshot, std::string_view project_path, std::string_view scan_time);

// Copies "symbols.json" (when it exists) over "last_snapshot.json", keeping its times, then writes the new
// baseline through ".tmp_cache_<random>.json" and a rename. Returns the path of "symbols.json". Throws
// std::runtime_error when a file cannot be written; the previous "symbols.json" then stays as it was.
std::string save_cache(std::string_view project_path, const GraphSnapshot& snapshot);

// Where load_cache reports a baseline it throws away (corrupt, another schema version, another project).
using BaselineNotice = std::function<void(const std::string& message)>;
// Writes the message and a line break to standard error.
void notice_on_stderr(const std::string& message);

// The project's baseline, or nullopt when there is none or it cannot be used: a file that is not JSON or has
// another "_schema_version" is reported and deleted; one saved for another project root is reported and left
// alone; any other shape that is not a baseline (missing or unknown keys, wrong types) is ignored silently.
std::optional<SymbolCache> load_cache(std::string_view project_path, const BaselineNotice& notice = notice_on_stderr);

// How a baseline text reads: a record, or why not.
struct ParsedBaseline {
  enum class Status { kOk, kNotJson, kSchemaMismatch, kNotABaseline };
  Status status = Status::kNotABaseline;
  SymbolCache cache;           // with kOk
  std::string stored_version;  // with kSchemaMismatch: the stored value as JSON text, "?" when missing
};
ParsedBaseline parse_baseline(std::string_view text);

// The comparison of `current` with a stored baseline: {"summary", "added_symbols", "removed_symbols",
// "modified_symbols", "call_chain_changes"}. With `incoming_map` (a graph whose incoming lists name the callers)
// that has edges, modified entries also carry "affected_callers", "affected_caller_count" and "risk".
Json compare_graph_snapshots(const GraphSnapshot& current, const std::vector<BaselineSymbol>& previous_symbols,
                             const std::vector<std::optional<EdgeIdentity>>& previous_edges,
                             const RepoGraph* incoming_map = nullptr);

inline constexpr std::string_view NO_BASELINE_MESSAGE = "No cache found. Run cache save first.";

// {"scan_time", "last_scan", then the comparison's keys} of `current` against the stored baseline, or
// {"error": NO_BASELINE_MESSAGE} when there is no usable one.
Json diff_against_baseline(std::string_view project_path, const GraphSnapshot& current,
                           const BaselineNotice& notice = notice_on_stderr);

// How the text report shows an edge's end: the second-to-last "::" part of the id (the symbol's name) when the id
// has one, else the whole id.
std::string edge_end_name(std::string_view id);

// The whole diff as specified: a baseline scan of the project, then diff_against_baseline.
Json diff_project(std::string_view project_path, const BaselineNotice& notice = notice_on_stderr);

}  // namespace korvane
