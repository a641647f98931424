#include "util/text.h"

#include <errno.h>
#include <iconv.h>
#include <strings.h>

#include <cstdint>

#include "util/log.h"

namespace korvane {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Decodes the sequence starting at `i`. Returns its length and sets `cp` when it is well-formed; otherwise
// returns minus the length of the maximal ill-formed subpart (at least one byte).
int next_sequence(std::string_view s, size_t i, char32_t& cp) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) {
    cp = lead;
    return 1;
  }
  int length;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k < length; ++k) {
    if (i + k >= s.size()) return -k;
    unsigned char b = byte(i + k);
    unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) return -k;
    cp = (cp << 6) | (b & 0x3F);
  }
  return length;
}

// Replacement score: a short text fails on more than five U+FFFD, a long one on a share above 5%.
bool acceptable(std::string_view utf8_text) {
  if (utf8_text.empty()) return true;
  size_t chars = count_code_points(utf8_text);
  size_t bad = count_replacement_chars(utf8_text);
  if (chars < 5000) return bad <= 5;
  return static_cast<double>(bad) / static_cast<double>(chars) <= 0.05;
}

std::string latin1_to_utf8(std::string_view raw) {
  std::string out;
  out.reserve(raw.size() * 2);
  for (char c : raw) append_utf8(out, static_cast<unsigned char>(c));
  return out;
}

// An iconv descriptor converting to UTF-8, with byte-wise replacement of what it cannot decode.
class Iconv {
 public:
  explicit Iconv(iconv_t cd) : cd_(cd) {}
  ~Iconv() { iconv_close(cd_); }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  // Appends the decoding of `in` to `out`. Every undecodable byte becomes one U+FFFD and decoding goes on with
  // the next byte, as a byte-wise "replace" error handler does. Returns the offset of an incomplete sequence
  // left at the end (not written), or npos.
  size_t convert(std::string_view in, std::string& out) {
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    while (left > 0) {
      if (run(src, left, out)) break;
      if (errno == E2BIG) continue;
      if (errno == EINVAL) return in.size() - left;
      out.append(kReplacement);
      ++src;
      --left;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    return std::string_view::npos;
  }

  // Appends the decoding of `in` when all of it decodes; otherwise appends nothing and returns false.
  bool convert_whole(std::string_view in, std::string& out) {
    std::string piece;
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    while (left > 0 && !run(src, left, piece)) {
      if (errno != E2BIG) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        return false;
      }
    }
    out += piece;
    return true;
  }

  // Appends whatever a stateful charset still holds back.
  void finish(std::string& out) {
    char buf[64];
    char* dst = buf;
    size_t room = sizeof buf;
    iconv(cd_, nullptr, nullptr, &dst, &room);
    out.append(buf, static_cast<size_t>(dst - buf));
  }

 private:
  // One iconv call into a buffer appended to `out`; true when everything given was converted.
  bool run(char*& src, size_t& left, std::string& out) {
    char buf[16384];
    char* dst = buf;
    size_t room = sizeof buf;
    size_t rc = iconv(cd_, &src, &left, &dst, &room);
    out.append(buf, static_cast<size_t>(dst - buf));
    return rc != static_cast<size_t>(-1);
  }

  iconv_t cd_;
};

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  char32_t cp;
  for (size_t i = 0; i < bytes.size();) {
    // ASCII fast path, eight bytes at a time.
    while (i + 8 <= bytes.size()) {
      uint64_t word;
      __builtin_memcpy(&word, bytes.data() + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= bytes.size()) break;
    int n = next_sequence(bytes, i, cp);
    if (n < 0) return false;
    i += static_cast<size_t>(n);
  }
  return true;
}

size_t count_code_points(std::string_view text) {
  size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

std::string_view utf8_prefix(std::string_view text, size_t max_chars) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == max_chars) return text.substr(0, i);
      ++chars;
    }
  }
  return text;
}

std::string utf8_decode_replace(std::string_view bytes, size_t* replaced) {
  std::string out;
  out.reserve(bytes.size());
  size_t count = 0;
  char32_t cp;
  for (size_t i = 0; i < bytes.size();) {
    int n = next_sequence(bytes, i, cp);
    if (n > 0) {
      out.append(bytes.substr(i, static_cast<size_t>(n)));
      i += static_cast<size_t>(n);
    } else {
      out.append(kReplacement);
      ++count;
      i += static_cast<size_t>(-n);
    }
  }
  if (replaced) *replaced = count;
  return out;
}

size_t count_replacement_chars(std::string_view text) {
  size_t count = 0;
  for (size_t pos = text.find(kReplacement); pos != std::string_view::npos; pos = text.find(kReplacement, pos + 3)) {
    ++count;
  }
  return count;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::optional<std::string> decode_with_replacement(std::string_view raw, const char* charset) {
  iconv_t cd = iconv_open("UTF-8", charset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  Iconv conv(cd);
  std::string out;
  out.reserve(raw.size() + raw.size() / 2 + 16);
  // glibc reads a lone 0x80 as the euro sign (a CP936 extension); GBK proper leaves it undefined, and treating it
  // as undecodable keeps the replacement count honest for bytes that are not GBK at all.
  const bool reject_0x80 = strcasecmp(charset, "GBK") == 0;
  for (size_t pos = 0; pos < raw.size();) {
    size_t stop = reject_0x80 ? raw.find('\x80', pos) : std::string_view::npos;
    if (stop == std::string_view::npos) stop = raw.size();
    size_t incomplete = conv.convert(raw.substr(pos, stop - pos), out);
    if (stop == raw.size()) {
      if (incomplete != std::string_view::npos) out.append(kReplacement);
      break;
    }
    pos = stop + 1;
    if (incomplete != std::string_view::npos) {
      // The 0x80 is the second byte of a pair whose first byte ended the segment.
      if (conv.convert_whole(raw.substr(stop - 1, 2), out)) continue;
      out.append(kReplacement);  // the first byte; the 0x80 is then a lone byte as well
    }
    out.append(kReplacement);
  }
  conv.finish(out);
  return out;
}

std::string printable_text(std::string_view text) {
  auto is_plain = [](unsigned char c) { return (c >= 0x20 && c < 0x7F) || c == '\n' || c == '\t'; };
  size_t i = 0;
  while (i < text.size() && is_plain(static_cast<unsigned char>(text[i]))) ++i;
  if (i == text.size()) return std::string(text);

  std::string out(text.substr(0, i));
  out.reserve(text.size() + 8);
  while (i < text.size()) {
    char32_t cp = 0;
    int length = next_sequence(text, i, cp);
    if (length < 0) {
      out.append(kReplacement);
      i += static_cast<size_t>(-length);
      continue;
    }
    if (cp < 0x20 && cp != '\n' && cp != '\t') {
      append_utf8(out, 0x2400 + cp);  // Control Pictures: U+2400 NUL ... U+241F
    } else if (cp == 0x7F) {
      append_utf8(out, 0x2421);
    } else if (cp >= 0x80 && cp < 0xA0) {
      out.append(kReplacement);
    } else {
      out.append(text.substr(i, static_cast<size_t>(length)));
    }
    i += static_cast<size_t>(length);
  }
  return out;
}

DecodedText read_file_with_encoding_fallback(std::string_view raw) {
  if (is_valid_utf8(raw) && acceptable(raw)) return {std::string(raw), std::nullopt};
  struct Candidate {
    const char* charset;
    const char* name;
    const char* warning;
  };
  static constexpr Candidate kCandidates[] = {
      {"GBK", "gbk", "Detected GBK encoding, converting to UTF-8"},
      {"GB2312", "gb2312", "Detected GB2312 encoding, converting to UTF-8"},
  };
  const Logger& log = get_logger("korvane");
  for (const Candidate& c : kCandidates) {
    std::optional<std::string> text = decode_with_replacement(raw, c.charset);
    if (text && acceptable(*text)) {
      log.warning(c.warning);
      return {std::move(*text), std::string(c.name)};
    }
  }
  log.warning("Detected latin-1 encoding, converting to UTF-8");
  return {latin1_to_utf8(raw), std::string("latin-1")};
}

}  // namespace korvane
