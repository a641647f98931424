// The incremental cache, "incremental.json" in the project's cache directory:
// each file's parse results from the last full scan, so that a scan asked to be
// incremental re-parses only what git reports as changed (or what no longer
// matches its stored modification time) and restores everything else. Edges and
// ranks are never stored: they are rebuilt over the whole graph after
// restoring.
//
// The engine's side (validity, the work list, restoring one file) is declared
// in engine.h and defined in incremental.cc.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/records.h"
#include "parse/callgraph/module_info.h"
#include "parse/file_facts.h"

namespace korvane {

class KorvaneEngine;

// SHA-256 (lower-case hex) of the resolved absolute project root: ties a cache
// to one project location, so a moved project does not reuse it.
std::string project_root_cache_key(std::string_view project_path);

// The cache file's text for `engine`'s current graph and routes: one entry per
// file of `file_symbols`, in that order, with each file's modification time
// read now (0.0 when it is gone).
std::string incremental_cache_text(const KorvaneEngine& engine, std::string_view git_head);

// Writes the cache of `engine` for `project_path` (HEAD asked of git; "" when
// unknown) through a temporary
// ".tmp_inc_<random>.json" renamed over "incremental.json". Returns the file's
// path. Throws std::runtime_error when the file cannot be written (the
// temporary file is removed).
std::string save_incremental_cache(std::string_view project_path, const KorvaneEngine& engine);

// Reads a cache text: missing values default to "", 0.0 or empty lists and
// maps; text that does not parse or has a value of the wrong shape gives
// nullopt. Row contents are only checked when a file is restored.
std::optional<IncrementalCache> parse_incremental_cache(std::string_view text);

// The project's cache, or nullopt when the file is missing, unreadable or
// malformed.
std::optional<IncrementalCache> load_incremental_cache(std::string_view project_path);

// One file's stored results in the form a scan records them.
struct RestorableFile {
  double mtime = 0.0;
  // nullopt when a stored row lacks a required field or has one of the wrong type: the file is parsed again.
  std::optional<FileFacts> facts;
  std::vector<std::string> route_warnings;  // route rows that were skipped, logged when the file is restored
  // The file's precise-call-graph summary as a scan makes it (see PreparedSummaries); nullopt when not stored.
  std::optional<std::optional<ModuleInfo>> callgraph_summary;
};

struct RestorableCache {
  std::string project_root_hash;
  std::string git_head;
  std::unordered_map<std::string, RestorableFile> files;
};

// The cache's entries checked and turned into facts ("end_line" defaults to the line, "visibility" to "private",
// binding and call kinds to "named", "local" and "direct"; see the cache file notes).
RestorableCache restorable_cache(const IncrementalCache& cache);

}  // namespace korvane
