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

#include "model/records.h"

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

}  // namespace korvane
