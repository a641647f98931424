/*
 * Gives the command line its text handling: character counts, quoting, number parsing and wrapping
 * of help sentences. Functions that work on characters first decode bytes to code points, with
 * each invalid byte mapped to a reserved code that encodes back to the same byte. Wrapping is a
 * pipeline: collapse blanks, split into chunks, then fill lines and encode them. Number parsing
 * works on the bytes directly, stripping blanks and a sign, collecting digits and rejecting the
 * text if anything is left over. Nothing here keeps state between calls.
 */
#include "cli/arg_text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace korvane::cli {
namespace {

// ---------------------------------------------------------------------------------------------
// Text helpers. Widths count characters, and user arguments need not be valid UTF-8: an invalid
// byte decodes to U+DC80..U+DCFF and encodes back to itself (Python's "surrogateescape").

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
size_t utf8_sequence_length(std::string_view s, size_t i) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = at(i);
  if (c < 0x80) return 1;
  // The lead byte fixes the length. Continuation bytes, C0, C1 and everything from F5 up give 0,
  // as no valid sequence starts with them.
  size_t need = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (need == 0 || i + need > s.size()) return 0;
  for (size_t k = 1; k < need; ++k) {
    if (!is_continuation(at(i + k))) return 0;
  }
  unsigned char second = at(i + 1);
  // These second bytes would make an overlong form (after E0 and F0), a surrogate (after ED) or a
  // value above U+10FFFF (after F4). Because encoded surrogates are refused, decode() can use
  // U+DC80 to U+DCFF for raw bytes without ambiguity.
  if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second > 0x9F) || (c == 0xF0 && second < 0x90) ||
      (c == 0xF4 && second > 0x8F)) {
    return 0;
  }
  return need;
}

std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8_sequence_length(s, i);
    auto byte = static_cast<unsigned char>(s[i]);
    if (n == 0) {
      // Only the one byte is consumed, so the next one gets its own chance: E2 followed by "A"
      // becomes U+DCE2 and "A". A byte that fails is at least 0x80, which keeps the result inside
      // the reserved range.
      out.push_back(0xDC00 + byte);
      ++i;
      continue;
    }
    // Strips the length bits from the lead byte, then shifts in six bits per continuation byte.
    // For C3 A9 that is 3, then 3 * 64 + 0x29 = 0xE9.
    char32_t cp = n == 1 ? byte : n == 2 ? byte & 0x1F : n == 3 ? byte & 0x0F : byte & 0x07;
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

void append_char(std::string& out, char32_t c) {
  // Must be tested first: these codes also satisfy the three-byte range below, and the original
  // byte would be lost.
  if (c >= 0xDC80 && c <= 0xDCFF) {
    out.push_back(static_cast<char>(c - 0xDC00));
  } else if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) append_char(out, c);
  return out;
}

// The range from tab to carriage return also takes in line feed, vertical tab and form feed. A
// no-break space is not included, so lines do not break there.
bool is_ascii_space(char32_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

// \w for the wrapping rules: ASCII letters, digits and "_", and non-ASCII characters outside the
// common punctuation and blank blocks.
bool is_word(char32_t c) {
  if (c < 0x80) return is_digit(c) || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (c <= 0xBF || c == 0xD7 || c == 0xF7) return false;
  if ((c >= 0x2000 && c <= 0x206F) || (c >= 0x3000 && c <= 0x303F)) return false;
  return !(c >= 0xDC80 && c <= 0xDCFF);
}
bool is_letter(char32_t c) { return is_word(c) && !is_digit(c); }
bool is_word_punct(char32_t c) {
  return is_word(c) || std::u32string_view(U"!\"'&.,?").find(c) != std::u32string_view::npos;
}

// Python's str.isprintable for the characters a command line is likely to hold.
bool is_printable(char32_t c) {
  if (c < 0x20 || c == 0x7F) return false;
  if (c < 0x7F) return true;
  if (c <= 0xA0 || c == 0xAD || c == 0x061C || c == 0x1680 || c == 0x180E || c == 0x3000 || c == 0xFEFF) return false;
  if ((c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x206F)) return false;
  // The surrogate range covers the codes decode() uses for invalid bytes, so python_repr escapes
  // those bytes.
  if ((c >= 0xD800 && c <= 0xF8FF) || (c >= 0xFFF9 && c <= 0xFFFB) || c == 0xFFFE || c == 0xFFFF) return false;
  return c <= 0x10FFFF;
}

// ---------------------------------------------------------------------------------------------
// Line wrapping, as Python's textwrap: split into chunks (blanks, words, and word parts ending in a
// hyphen between letters), fill lines greedily, cut words longer than a line.

size_t dash_run(std::u32string_view t, size_t i) {
  size_t n = 0;
  while (i + n < t.size() && t[i + n] == '-') ++n;
  return n;
}

// An "em-dash" of two or more hyphens starting at i and followed by a word character.
bool double_dash_at(std::u32string_view t, size_t i) {
  size_t run = dash_run(t, i);
  return run >= 2 && i + run < t.size() && is_word(t[i + run]);
}

// Where the non-blank chunk starting at p ends.
size_t word_chunk_end(std::u32string_view t, size_t p) {
  auto letter = [&](size_t k) { return k < t.size() && is_letter(t[k]); };
  // Starting at p + 1 gives every chunk at least one character, which keeps split_chunks moving
  // forward.
  for (size_t e = p + 1;; ++e) {
    if (e < t.size() && t[e] == '-') {  // a hyphen inside a word: "co-" of "co-change"
      size_t q = e + 1;
      // With q just behind the hyphen, the hyphen needs two letters before it, or
      // letter-hyphen-letter as in "a-b-", and the mirror image after it. "co-change" therefore
      // splits after "co-", while "x-ray" stays whole.
      bool before =
          (q >= 3 && letter(q - 3) && letter(q - 2)) || (q >= 4 && letter(q - 4) && t[q - 3] == '-' && letter(q - 2));
      bool after = letter(q) && (letter(q + 1) || (q + 1 < t.size() && t[q + 1] == '-' && letter(q + 2)));
      if (before && after) return q;
    }
    if (e >= t.size() || is_ascii_space(t[e])) return e;
    // Ends a word in front of an em-dash, so "wait--what" gives "wait", "--" and "what".
    if (is_word_punct(t[e - 1]) && double_dash_at(t, e)) return e;
  }
}

std::vector<std::u32string> split_chunks(std::u32string_view t) {
  std::vector<std::u32string> chunks;
  for (size_t p = 0; p < t.size();) {
    size_t end;
    if (is_ascii_space(t[p])) {
      end = p;
      while (end < t.size() && is_ascii_space(t[end])) ++end;
    } else if (t[p] == '-' && p > 0 && is_word_punct(t[p - 1]) && double_dash_at(t, p)) {
      // The dash run becomes its own chunk only directly behind a word or its punctuation. In "
      // --flag" a blank precedes it, so the option name keeps its hyphens.
      end = p + dash_run(t, p);
    } else {
      end = word_chunk_end(t, p);
    }
    chunks.emplace_back(t.substr(p, end - p));
    p = end;
  }
  return chunks;
}

bool is_blank(std::u32string_view chunk) { return std::all_of(chunk.begin(), chunk.end(), is_ascii_space); }

// Puts as much of a chunk longer than any line on the current line, preferring a cut after a hyphen.
void cut_long_chunk(std::vector<std::u32string>& reversed, std::vector<std::u32string>& line, size_t line_len,
                    size_t width) {
  // wrap_chunks never lets line_len exceed the width, so the subtraction cannot wrap around.
  size_t space_left = width < 1 ? 1 : width - line_len;
  std::u32string chunk = reversed.back();
  size_t end = space_left;
  if (chunk.size() > space_left) {
    // Looks for the last hyphen that fits and has something other than hyphens before it. With 8
    // places left, "x86-64-v3" is cut into "x86-64-" and "v3"; without such a hyphen the cut falls
    // exactly at the space left.
    size_t hyphen = chunk.substr(0, space_left).rfind(U'-');
    if (hyphen != std::u32string::npos && hyphen > 0 &&
        std::any_of(chunk.begin(), chunk.begin() + hyphen, [](char32_t c) { return c != '-'; })) {
      end = hyphen + 1;
    }
  }
  line.push_back(chunk.substr(0, end));
  // substr throws when its start lies beyond the end, hence the min. A chunk taken whole leaves an
  // empty string, which the caller removes.
  reversed.back() = chunk.substr(std::min(end, chunk.size()));
}

std::vector<std::string> wrap_chunks(std::vector<std::u32string> chunks, size_t width) {
  // Reversed so that the next chunk is at the back, where it can be removed cheaply. With width 8,
  // "co-change pairs" becomes "co-", "change" and "pairs".
  std::reverse(chunks.begin(), chunks.end());
  std::vector<std::string> lines;
  while (!chunks.empty()) {
    std::vector<std::u32string> line;
    size_t line_len = 0;
    // A blank at a line break is dropped from the start of the next line; the first line is
    // exempt.
    if (!lines.empty() && is_blank(chunks.back())) chunks.pop_back();
    while (!chunks.empty() && line_len + chunks.back().size() <= width) {
      line_len += chunks.back().size();
      line.push_back(std::move(chunks.back()));
      chunks.pop_back();
    }
    // Only a chunk wider than a whole line is cut. A shorter one that did not fit waits for the
    // next line, where it does.
    if (!chunks.empty() && chunks.back().size() > width) {
      cut_long_chunk(chunks, line, line_len, width);
      if (chunks.back().empty()) chunks.pop_back();
    }
    if (!line.empty() && is_blank(line.back())) line.pop_back();
    // A line may have held nothing but a blank, and then no output line is produced.
    if (!line.empty()) {
      std::u32string joined;
      for (const auto& part : line) joined += part;
      lines.push_back(encode(joined));
    }
  }
  return lines;
}

// argparse's treatment of help sentences: blanks collapsed, ends trimmed, then wrapped.
std::u32string collapse_blanks(std::string_view text) {
  std::u32string out;
  for (char32_t c : decode(text)) {
    if (is_ascii_space(c)) {
      // A blank is added only behind a non-blank character, which drops leading blanks and merges
      // runs: "  a \n b " becomes "a b".
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Python's int()/float() ignore surrounding white space, which for them includes \x1c-\x1f.
std::string_view trim_python_blanks(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f'); };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Consumes digits with single "_" between them ("1_000"); appends the digits to `out`. False when
// the text at `s` does not start with a digit or an "_" is misplaced.
bool take_digits(std::string_view& s, std::string& out) {
  if (s.empty() || !is_digit(static_cast<unsigned char>(s[0]))) return false;
  while (!s.empty()) {
    if (is_digit(static_cast<unsigned char>(s[0]))) {
      out += s[0];
      s.remove_prefix(1);
    } else if (s[0] == '_' && s.size() > 1 && is_digit(static_cast<unsigned char>(s[1]))) {
      s.remove_prefix(1);
    } else {
      // A misplaced "_" ends the loop and stays in `s`: "1__0" leaves "__0". The result is still
      // true, so callers must also check what is left over.
      break;
    }
  }
  return true;
}

}  // namespace

size_t char_count(std::string_view text) { return decode(text).size(); }

size_t first_char_length(std::string_view text) {
  if (text.empty()) return 0;
  // An invalid first byte counts as one character of length 1, as in decode(), so a caller
  // stepping by this length always advances.
  return std::max<size_t>(1, utf8_sequence_length(text, 0));
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

std::string python_repr(std::string_view text) {
  std::u32string chars = decode(text);
  bool has_single = chars.find(U'\'') != std::u32string::npos;
  bool has_double = chars.find(U'"') != std::u32string::npos;
  // Single quotes are the default. Double quotes are used only when the text has a single quote
  // and no double one, so it's needs no escape.
  char32_t quote = has_single && !has_double ? U'"' : U'\'';
  std::string out;
  append_char(out, quote);
  char buffer[16];
  for (char32_t c : chars) {
    if (c == quote || c == '\\') {
      out += '\\';
      append_char(out, c);
    } else if (c == '\t' || c == '\n' || c == '\r') {
      out += c == '\t' ? "\\t" : c == '\n' ? "\\n" : "\\r";
    } else if (is_printable(c)) {
      append_char(out, c);
    } else {
      const char* format = c <= 0xFF ? "\\x%02x" : c <= 0xFFFF ? "\\u%04x" : "\\U%08x";
      std::snprintf(buffer, sizeof buffer, format, static_cast<unsigned>(c));
      out += buffer;
    }
  }
  append_char(out, quote);
  return out;
}

std::optional<int> parse_int(std::string_view text) {
  std::string_view s = trim_python_blanks(text);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  std::string digits;
  // Both conditions are needed: there must be a digit, and nothing may follow the digits. "12x"
  // fails on the second.
  if (!take_digits(s, digits) || !s.empty()) return std::nullopt;
  // One more than the largest int, which is the magnitude of the smallest one, assuming the usual
  // 32-bit int: 2147483648.
  constexpr long long kLimit = static_cast<long long>(std::numeric_limits<int>::max()) + 1;
  long long value = 0;
  // Clamping at every step keeps the product far below the long long range however many digits
  // follow. Out-of-range numbers saturate: "99999999999" gives 2147483647 and the same with a
  // minus gives -2147483648.
  for (char c : digits) value = std::min(kLimit, value * 10 + (c - '0'));
  if (negative) return static_cast<int>(-value);
  return static_cast<int>(std::min(value, kLimit - 1));
}

std::optional<double> parse_real(std::string_view text) {
  std::string_view s = trim_python_blanks(text);
  std::string number;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    number += s[0];
    s.remove_prefix(1);
  }
  std::string lower;
  for (char c : s) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // These words are matched without regard to case and only as the entire remaining text, before
  // the digit rules would reject them.
  if (lower == "inf" || lower == "infinity" || lower == "nan") {
    double special =
        lower == "nan" ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
    return number == "-" ? -special : special;
  }
  bool whole = take_digits(s, number);
  bool fraction = false;
  if (!s.empty() && s[0] == '.') {
    number += '.';
    s.remove_prefix(1);
    fraction = take_digits(s, number);
  }
  // One side of the point may be missing, so "5." and ".5" are accepted, but a lone "." is not.
  if (!whole && !fraction) return std::nullopt;
  if (!s.empty() && (s[0] == 'e' || s[0] == 'E')) {
    number += 'e';
    s.remove_prefix(1);
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
      number += s[0];
      s.remove_prefix(1);
    }
    if (!take_digits(s, number)) return std::nullopt;
  }
  if (!s.empty()) return std::nullopt;
  // `number` holds only what the checks above let through, with the underscores gone: "1_000.5e-3"
  // arrives as "1000.5e-3". A value too large for a double, such as "1e999", comes back as
  // infinity.
  return std::strtod(number.c_str(), nullptr);
}

std::vector<std::string> wrap_text(std::string_view text, int width) {
  // The width is raised to at least 1 before the cast, because a negative one would turn into a
  // huge unsigned number and nothing would wrap.
  return wrap_chunks(split_chunks(collapse_blanks(text)), static_cast<size_t>(std::max(width, 1)));
}

}  // namespace korvane::cli
