/*
 * Lower-cases, searches and splits UTF-8 text that may contain malformed bytes. Both to_lower and
 * split_whitespace step through the text with decode_at, advancing by the length it reports, or by
 * one byte when that is 0, so bad input cannot stall them. Pure ASCII text skips decoding in
 * to_lower and contains_lowered; for other haystacks contains_lowered searches the result of
 * to_lower. The only state kept between calls is the locale handle, created on first use.
 */
#include "topic/words.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>

#include "util/text.h"

namespace korvane {
namespace {

// The C.UTF-8 locale carries glibc's Unicode case tables; null when it is not installed (then only ASCII letters
// are lowered).
locale_t unicode_locale() {
  // Initialised once, even with concurrent first calls, and kept until the process ends. Passing
  // the handle explicitly leaves the process-wide locale untouched.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

struct Decoded {
  char32_t code_point;
  size_t length;  // 0: the byte at the position does not start a well-formed sequence
};

// Needs i < text.size(), as the lead byte is read unchecked. For E2 82 AC, cp goes 0x2, 0x82,
// 0x20AC, and the length is 3.
Decoded decode_at(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) return {lead, 1};
  size_t length;
  char32_t cp;
  char32_t min;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return {0, 0};
  }
  if (i + length > text.size()) return {0, 0};
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Rejects overlong forms (E0 80 AF gives 0x2F, below min 0x800), surrogates and values past the
  // Unicode range.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, length};
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// White space as Python's str.isspace() sees it.
bool is_space(char32_t cp) {
  switch (cp) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || (cp >= 0x2000 && cp <= 0x200A);
  }
}

}  // namespace

std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  if (is_ascii(text)) {
    for (char c : text) out.push_back(ascii_lower(c));
    return out;
  }
  const locale_t locale = unicode_locale();
  for (size_t i = 0; i < text.size();) {
    Decoded d = decode_at(text, i);
    if (d.length == 0) {
      out.push_back(text[i++]);
      continue;
    }
    i += d.length;
    if (d.code_point < 0x80) {
      out.push_back(ascii_lower(static_cast<char>(d.code_point)));
    } else if (d.code_point == 0x130) {
      // towlower_l returns a single code point, so this two-code-point result is written out as
      // bytes.
      out += "i\xCC\x87";
    } else if (locale != static_cast<locale_t>(nullptr)) {
      append_utf8(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(d.code_point), locale)));
    } else {
      append_utf8(out, d.code_point);
    }
  }
  return out;
}

bool contains_lowered(std::string_view haystack, std::string_view lowered_needle) {
  if (lowered_needle.empty()) return true;
  // Non-ASCII letters can lower to ASCII ones (the Kelvin sign U+212A becomes "k"), so a bytewise
  // search of the original could miss matches.
  if (!is_ascii(haystack)) return to_lower(haystack).find(lowered_needle) != std::string::npos;
  // Only the haystack side is lowered; an upper-case letter in the needle would never match here.
  auto it = std::search(haystack.begin(), haystack.end(), lowered_needle.begin(), lowered_needle.end(),
                        [](char a, char b) { return ascii_lower(a) == b; });
  return it != haystack.end();
}

std::vector<std::string> split_whitespace(std::string_view text) {
  std::vector<std::string> words;
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < text.size();) {
    Decoded d = decode_at(text, i);
    size_t length = d.length == 0 ? 1 : d.length;
    // A malformed byte counts as part of a word, so it neither splits nor disappears.
    bool space = d.length != 0 && is_space(d.code_point);
    if (space && start != std::string_view::npos) {
      words.emplace_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += length;
  }
  // A word that runs to the end of the text has no space after it to close it.
  if (start != std::string_view::npos) words.emplace_back(text.substr(start));
  return words;
}

}  // namespace korvane
