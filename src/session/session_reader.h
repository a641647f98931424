// Reading "session_scan.json" back into an engine.
//
// A file in the layout this program writes is read forward in pieces through one small buffer, a large one by two
// threads, one taking the symbols while the other takes the edges and the per-file maps; any other file is read
// whole, in one pass.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/engine.h"
#include "util/byte_source.h"

namespace korvane {

// What a stored session must match to be used. Without a fingerprint, any stored one is accepted (and reported).
struct SessionIdentity {
  std::string_view project_root;
  std::optional<std::string_view> fingerprint;
};

struct RestoredSession {
  std::unique_ptr<KorvaneEngine> engine;  // null when the file is unusable
  std::string fingerprint;                // the stored fingerprint
  // Log this warning if the engine is used (a state other than "scanned"); it is not logged for a session that the
  // caller then finds stale.
  std::optional<std::string> warning;
  std::optional<StoredFileVersion> file_version;  // of the session file, when the engine was read from it
  void log_warning() const;
};

// Rebuilds an engine from a session file's text; null when the text is not a valid session of this version (any
// missing required field or wrong shape), its state is "idle", or it does not match `expected` when one is given.
// `piece_bytes`: about how much text is parsed at a time (0: the usual amount); tests make it small, so that the
// text is cut between nearly all items.
std::unique_ptr<KorvaneEngine> restore_session_text(std::string_view text,
                                                    const std::optional<SessionIdentity>& expected = std::nullopt,
                                                    size_t piece_bytes = 0);

// Whether `text` is read in pieces, without falling back to reading it in one pass: so are all files in the layout
// this program writes. For tests.
bool reads_in_pieces(std::string_view text, size_t piece_bytes = 0);

// As restore_session_text over the file at `path`; no engine as well when the file is missing, not a regular file
// or unreadable, or stores no fingerprint text.
RestoredSession restore_session_file(const std::string& path, const SessionIdentity& expected);

}  // namespace korvane
