// Where command output leaves the process. Reports print file names and source text, which may hold any bytes;
// both helpers pass the text through printable_text (util/text.h) so that the streams stay valid UTF-8 and a
// hostile name cannot send control sequences to the user's terminal. JSON text is unchanged by this, since
// json_dumps already escapes control characters and replaces invalid UTF-8.
#pragma once

#include <string_view>

namespace korvane::cli {

// Writes `text` to standard output, made printable.
void write_stdout(std::string_view text);

// Writes `text` to standard error, made printable.
void write_stderr(std::string_view text);

}  // namespace korvane::cli
