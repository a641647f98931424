// UTF-8 helpers and the decoding of file bytes of unknown encoding.
//
// "Characters" are Unicode code points. Strict validation follows the Unicode definition of well-formed UTF-8
// (no overlong forms, no surrogates, nothing above U+10FFFF).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Number of code points of valid UTF-8 text (for other input: the number of bytes that do not look like
// continuation bytes).
size_t count_code_points(std::string_view text);

// The first `max_chars` code points of `text`, never splitting a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, size_t max_chars);

// Decodes `bytes` as UTF-8, replacing each maximal ill-formed subsequence by one U+FFFD (the usual "replace"
// error handling). When `replaced` is given it receives the number of replacements made.
std::string utf8_decode_replace(std::string_view bytes, size_t* replaced = nullptr);

// Occurrences of U+FFFD in valid UTF-8 text.
size_t count_replacement_chars(std::string_view text);

// Appends the UTF-8 form of code point `cp` (U+FFFD for values that are not scalar values).
void append_utf8(std::string& out, char32_t cp);

// `text` made safe for a terminal or a log: ill-formed UTF-8 becomes U+FFFD, and every control character other
// than line feed and tab becomes a visible stand-in (the Control Pictures symbol for C0 controls and DEL, so ESC
// shows as "␛" and CR as "␍"; U+FFFD for the C1 range). File names may hold any byte but a "/" and NUL, and
// printing them raw would let a name rewrite the user's terminal. Text without such characters is returned as is.
std::string printable_text(std::string_view text);

struct DecodedText {
  std::string text;                     // UTF-8
  std::optional<std::string> encoding;  // "gbk", "gb2312" or "latin-1"; nullopt when the input was UTF-8
};

// Turns file bytes into UTF-8 text: the bytes as they are when they are UTF-8 without too many U+FFFD, else the
// first acceptable decoding of GBK, GB2312 and Latin-1 (which always succeeds), logging a warning to the
// "korvane" logger for each conversion. Never throws for any input.
DecodedText read_file_with_encoding_fallback(std::string_view raw);

// Decodes with glibc iconv from `charset`, replacing every undecodable byte and a truncated sequence at the end
// by one U+FFFD each. nullopt when iconv does not know the charset.
std::optional<std::string> decode_with_replacement(std::string_view raw, const char* charset);

}  // namespace korvane
