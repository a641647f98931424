// The scan session cache: the layer between the commands and the engine. Commands get a scanned engine through
// scanned_engine(), which reuses an engine of this process (a table of SCAN_CACHE_MAX_SIZE entries) or rebuilds
// one from the project's "session_scan.json" (or from the binary copy made of it, see binary_copy.h) when the
// project's source files are unchanged (same names, sizes and modification times), and scans otherwise.
//
// The module owns those two files in the project's cache folder (docs/cache-files.md describes them): this file
// writes the session file, session_reader.h reads it, binary_copy.h writes and reads the copy. It sits above the
// engine and never includes the command line; nothing in the engine or below includes it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "session/session_reader.h"
#include "util/json.h"

namespace korvane {

inline constexpr size_t SCAN_CACHE_MAX_SIZE = 16;

// A scanned engine for `project_root`, an absolute root with links resolved (commands resolve --project first, see
// cli/project.h). Throws what the scan throws; nothing is cached then.
std::shared_ptr<KorvaneEngine> scanned_engine(const std::string& project_root, int64_t max_files,
                                              bool incremental = false);

// SHA-256 (hex) over the root, the limits, the large-file switch and every selected source file's name, size and
// modification time. Reads directory listings and file status only.
std::string scan_fingerprint(const std::string& project_root, int64_t max_files);

// The project's source files (extension in the language table, not ignored), sorted; a walk that does not follow
// links to directories and never enters ignored directories.
std::vector<std::string> iter_source_files(const std::string& project_root);

// KORVANE_MAX_FILE_BYTES with the engine's rule (default 524288, at least 1).
int64_t read_max_file_bytes();

// The session file's text for `engine` (two-space indentation, characters unescaped).
std::string session_payload_text(const std::string& project_root, const std::string& fingerprint,
                                 const KorvaneEngine& engine);

// Rebuilds an engine from a session file's text; nullopt when the text is not a valid session of this version
// (any missing required field or wrong shape), or its state is "idle".
std::unique_ptr<KorvaneEngine> restore_engine_from_session(std::string_view text);

// The session stored for this root: from the binary copy when it was made from the session file as that is now,
// else from the session file. The result has a file_version only when it came from the session file.
RestoredSession restore_stored_session(const std::string& project_root, const SessionIdentity& expected);

// After a session read from the session file version `made_from` (nullopt: read from the copy, nothing to do) was
// found current: makes its binary copy for the calls that follow, on a thread of its own (see binary_copy.h).
// The engine's graph, counters and routes must not change meanwhile: a restored engine is only read (a scan makes
// an engine of its own). Never throws.
void keep_binary_copy(const std::string& project_root, const std::optional<StoredFileVersion>& made_from,
                      const std::string& fingerprint, std::shared_ptr<const KorvaneEngine> engine);

// Writes the session file through a temporary file and a rename. Only scanned engines whose listing was complete
// are saved (KorvaneEngine::listing_complete); never throws.
void save_session_engine(const std::string& project_root, const std::string& fingerprint, const KorvaneEngine& engine);

// {"method","path","handler","file","line","framework"}
Json route_payload(const HttpRoute& route);
// The scan statistics object JSON reports embed (the counters, then "symbol_count" and "edge_count").
Json scan_stats_payload(const KorvaneEngine& engine);

// Forgets every engine of the in-process table (tests).
void clear_scan_cache();

}  // namespace korvane
