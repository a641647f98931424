// A binary copy of a restored session, kept beside "session_scan.json" as "session_scan.bin".
//
// Reading the session file means parsing tens of megabytes of JSON on every call; the copy holds the same engine
// as lengths, numbers and raw bytes and reads back in a fraction of the time. It is made from an engine just
// restored from the session file, so reading it gives exactly what reading that file gives, and it names the
// version of the file it was made from (device, inode, size, modification and change times): once the session file
// is written again, by this program or another, the copy no longer matches and is not used. A copy that is
// missing, of another format, cut short or malformed in any way is ignored the same way.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/engine.h"
#include "session/session_reader.h"

namespace korvane {

// The copy's path for a session file's path: the same folder, "session_scan.bin".
std::string session_binary_path(const std::string& session_path);

// The binary copy of `engine`, restored from the session file version `made_from` that stores `fingerprint`.
// Throws std::length_error for a text or list too long for the format (4 GiB).
std::string session_binary_bytes(const StoredFileVersion& made_from, std::string_view fingerprint,
                                 const KorvaneEngine& engine);

// The engine in `bytes` when they are a whole copy made from `current` (the session file as it is now) that
// matches `expected`; no engine otherwise. The result has no file_version. Never throws.
RestoredSession restore_session_binary_bytes(std::string_view bytes, const StoredFileVersion& current,
                                             const SessionIdentity& expected);

// As restore_session_binary_bytes over the file at `path`; no engine when it is missing or unreadable.
RestoredSession restore_session_binary(const std::string& path, const StoredFileVersion& current,
                                       const SessionIdentity& expected);

// Makes the binary copy of `engine` (restored from the session file version `made_from` that stores `fingerprint`)
// and writes it to `path` on a thread of its own, through a temporary file renamed over the target. The engine's
// graph, counters and routes must not change meanwhile. Failures are ignored: a missing copy only costs the next
// call the session file's parsing. A write waits for the one before.
void write_session_binary_in_background(std::string path, StoredFileVersion made_from, std::string fingerprint,
                                        std::shared_ptr<const KorvaneEngine> engine);

// Waits for the copy being written, if any. The process calls this before it ends.
void wait_for_session_binary();

}  // namespace korvane
