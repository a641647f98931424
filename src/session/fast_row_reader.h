// A faster reader for the bulk members of a session file in the exact form this program writes them: keys in the
// writer's order, every key present, strings without escapes, plain numbers. That is nearly every piece of nearly
// every file, and reading it directly, without the general parser's index and its checks per field, takes a
// fraction of the time. Anything else is refused and left to the general reader, which decides; what this reader
// accepts it reads exactly as the general reader would, and it keeps nothing of a piece it refuses.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "session/session_rows.h"

namespace korvane {

// Reads the value at the start of `piece` as (part of) member `member`, from "symbols" to "routes", into `p`, and
// returns where the text goes on after it and the blanks that follow (the piece's size when nothing follows), as
// the general reader does: a piece may run past its member's end, and what follows is read as the next member.
// Returns nullopt, with `p` unchanged, when the value is not in the writer's form or the piece is not valid UTF-8.
std::optional<size_t> read_written_piece(unsigned member, std::string_view piece, SessionPayload& p);

}  // namespace korvane
