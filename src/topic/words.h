// Case and word helpers for names and paths that may hold non-ASCII letters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// `text` lower-cased code point by code point with the Unicode simple mappings (ASCII fast path; "İ" becomes
// "i" + U+0307 as in full case mapping). Bytes that are not valid UTF-8 are copied unchanged. Never throws for
// any input other than allocation failure.
std::string to_lower(std::string_view text);

// True when `lowered_needle` (already lower-cased) occurs in `to_lower(haystack)`; avoids allocating for ASCII
// haystacks. An empty needle occurs everywhere.
bool contains_lowered(std::string_view haystack, std::string_view lowered_needle);

// The words of `text` split at runs of white space (ASCII blanks, the information separators U+001C..U+001F and
// Unicode spaces such as U+00A0 and U+3000); no empty words.
std::vector<std::string> split_whitespace(std::string_view text);

}  // namespace korvane
