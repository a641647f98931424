// A binary copy of the incremental cache, "incremental.bin" beside "incremental.json", which also holds each
// file's precise-call-graph summary.
//
// Reading "incremental.json" means parsing tens of megabytes of JSON, and the JSON has no room for the summaries,
// so an incremental scan restored from it still parses every Python, TypeScript, Go and Rust file again for the
// precise call graph. The copy holds the same facts as lengths, numbers and raw bytes, plus the summaries; it
// names the version of "incremental.json" it was written with (device, inode, size, modification and change times)
// and ends with a CRC-32C of all its bytes. Once that file is written again, by this program or another, or damaged,
// the copy no longer matches and is not used, so the JSON file stays the one that decides. A copy that is missing,
// of another format, cut short, damaged or malformed in any way is ignored the same way.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/incremental.h"
#include "parse/callgraph/module_info.h"
#include "util/byte_source.h"

namespace korvane {

class KorvaneEngine;

// The copy's path: "incremental.bin" in the project's cache directory.
std::string incremental_binary_path(std::string_view project_path);

// A file's precise-call-graph summary as bytes (see PreparedSummaries: nullopt inside = contributes nothing).
std::string encode_callgraph_summary(const std::optional<ModuleInfo>& summary);

// The copy of `engine`'s files, written with "incremental.json" version `json_version`. `summaries` holds each
// parsed file's encoded summary; a file without one is stored without one. Each file's modification time is the
// one the scan read before parsing it.
std::string incremental_binary_bytes(const KorvaneEngine& engine, const StoredFileVersion& json_version,
                                     std::string_view root_hash, std::string_view git_head,
                                     const std::unordered_map<std::string, std::string>& summaries);

// The cache in `bytes` when they are a whole copy made with `current` (the JSON file as it is now); nullopt
// otherwise. Never throws.
std::optional<RestorableCache> read_incremental_binary(std::string_view bytes, const StoredFileVersion& current);

}  // namespace korvane
