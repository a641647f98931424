// Small ASCII-only text helpers for protocol and tool output (headers, command output), where non-ASCII bytes are
// data, never case or white space.
#pragma once

#include <string>
#include <string_view>

namespace korvane {

inline constexpr std::string_view ASCII_WHITESPACE = " \t\r\n\f\v";

// `text` without leading and trailing ASCII white space.
inline std::string_view trim_ascii(std::string_view text) {
  size_t begin = text.find_first_not_of(ASCII_WHITESPACE);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(ASCII_WHITESPACE) - begin + 1);
}

// `text` with the letters A-Z lowered; every other byte unchanged.
inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace korvane
