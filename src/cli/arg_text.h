// Text rules of the command line that users can see, matching Python's so that messages and help
// pages read exactly as argparse's do: repr() quoting of a value, int()/float() of an option value,
// and textwrap's line breaking. Widths count characters.
//
// Arguments need not be valid UTF-8: an invalid byte counts as one character, is quoted as \udcXX
// and otherwise passes through unchanged.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::cli {

// Number of characters in `text`.
size_t char_count(std::string_view text);

// Bytes of the first character of `text` (1 for an invalid byte); 0 for an empty text.
size_t first_char_length(std::string_view text);

// Python's repr(): quoted (in double quotes when the text holds ' but not "), with backslashes,
// quotes and unprintable characters escaped.
std::string python_repr(std::string_view text);

// Python's int() and float() of a decimal text: surrounding blanks, a sign, "_" between digits;
// "inf", "infinity" and "nan" (any case) for reals. Integers beyond the int range are clamped to it.
std::optional<int> parse_int(std::string_view text);
std::optional<double> parse_real(std::string_view text);

// Help-sentence wrapping: runs of blanks become one space, the ends are trimmed, then lines are
// filled greedily up to `width` characters, breaking at blanks and after a hyphen between letters
// ("co-" | "change"); a word longer than a line is cut, after a hyphen where possible.
std::vector<std::string> wrap_text(std::string_view text, int width);

std::string join(const std::vector<std::string>& items, std::string_view separator);

}  // namespace korvane::cli
