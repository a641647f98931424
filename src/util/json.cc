/*
 * Turns JSON values into text and text back into values. Each write goes through
 * JsonWriter::before_value, which uses a stack of per-container member counts to decide on
 * separator and indentation, and the result is appended to a string the caller owns. Whole
 * documents are written by walking them through those same calls. Parsing measures bracket nesting
 * first and hands the text to the library only if it is shallow enough, while file output drains
 * the writer's string into an AtomicFileWriter between rows.
 */
#include "util/json.h"

#include <algorithm>
#include <cmath>
#include <istream>
#include <iterator>
#include <ostream>

#include "util/fs.h"
#include "util/number.h"
#include "util/text.h"

namespace korvane {
namespace {

// Decodes one UTF-8 sequence at s[i]; returns the code point and advances i. Invalid or truncated sequences
// (overlongs and surrogates included) yield U+FFFD and consume one byte.
char32_t next_code_point(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  // The lead byte's high bits give the sequence length; a stray continuation byte (0x80 to 0xBF)
  // or 0xF8 and above gives 0.
  int len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for lengths 2, 3 and
  // 4.
  char32_t cp = c & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) {
      // Only the lead byte is consumed, so the byte that broke the sequence is decoded afresh: E2
      // 41 42 gives U+FFFD, then "A" and "B".
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Smallest code point each length may encode, indexed by length; C0 80 decodes to 0, below 0x80,
  // and is rejected as overlong.
  static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

// `unit` must fit in 16 bits, since only its low four hex digits are written.
void append_u_escape(std::string& out, unsigned unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(unit >> shift) & 0xF]);
}

// Non-finite values are handled before format_shortest, which would spell them "nan" and "inf".
std::string real_text(double number) {
  // Python writes the non-finite values with these names.
  if (std::isnan(number)) return "NaN";
  if (std::isinf(number)) return number < 0 ? "-Infinity" : "Infinity";
  return format_shortest(number);
}

// The deepest bracket nesting of a JSON text, ignoring brackets inside strings.
int json_nesting_depth(std::string_view text) {
  int depth = 0, deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so that \" does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      // Surplus closing brackets can take this below zero; such text is malformed and is left for
      // the parser to reject.
      --depth;
    }
  }
  return deepest;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text, bool ensure_ascii) {
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    // Plain printable ASCII, the bulk of every name and path, is copied a run at a time.
    size_t run = i;
    // 0x7F ends a run although it is ASCII, because whether it is escaped depends on
    // `ensure_ascii`.
    while (run < text.size()) {
      unsigned char r = static_cast<unsigned char>(text[run]);
      if (r < 0x20 || r >= 0x7F || r == '"' || r == '\\') break;
      ++run;
    }
    if (run > i) {
      out.append(text.data() + i, run - i);
      i = run;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          if (c < 0x20 || (ensure_ascii && c == 0x7F)) {
            append_u_escape(out, c);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      continue;
    }
    char32_t cp = next_code_point(text, i);
    if (!ensure_ascii) {
      append_utf8(out, cp);
    } else if (cp >= 0x10000) {
      char32_t v = cp - 0x10000;
      append_u_escape(out, 0xD800 + (v >> 10));
      append_u_escape(out, 0xDC00 + (v & 0x3FF));
    } else {
      append_u_escape(out, cp);
    }
  }
  out.push_back('"');
}

// Dereferences the indent, so callers must first check that one is set.
void JsonWriter::newline_indent(size_t depth) {
  out_.push_back('\n');
  out_.append(depth * static_cast<size_t>(*options_.indent), ' ');
}

// Must run once ahead of each key or value. A value that follows its key gets no separator,
// because the key was already counted as the member.
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (member_counts_.empty()) return;
  // The count is tested before it is incremented, so the first member gets no comma. With an
  // indent the newline replaces the space after the comma.
  if (member_counts_.back()++ > 0) out_ += options_.indent ? "," : ", ";
  if (options_.indent) newline_indent(member_counts_.size());
}

void JsonWriter::key(std::string_view name) {
  before_value();
  append_json_string(out_, name, options_.ensure_ascii);
  out_ += ": ";
  after_key_ = true;
}

// The container is counted as a member of its parent before its own zero count is pushed; the
// other order would count it inside itself.
void JsonWriter::open(char bracket) {
  before_value();
  out_.push_back(bracket);
  member_counts_.push_back(0);
}

void JsonWriter::close(char bracket) {
  // Needs an open container, so begin and end calls must balance. Popping first indents the
  // bracket at the parent's level, and a zero count keeps empty containers on one line.
  size_t members = member_counts_.back();
  member_counts_.pop_back();
  if (members > 0 && options_.indent) newline_indent(member_counts_.size());
  out_.push_back(bracket);
}

void JsonWriter::value(std::string_view text) {
  before_value();
  append_json_string(out_, text, options_.ensure_ascii);
}

void JsonWriter::value(int64_t number) {
  before_value();
  out_ += std::to_string(number);
}

void JsonWriter::value(uint64_t number) {
  before_value();
  out_ += std::to_string(number);
}

void JsonWriter::value(double number) {
  before_value();
  out_ += real_text(number);
}

void JsonWriter::value(bool flag) {
  before_value();
  out_ += flag ? "true" : "false";
}

void JsonWriter::null_value() {
  before_value();
  out_ += "null";
}

// Recurses once per nesting level, so stack use grows with the depth of the document.
void JsonWriter::value(const Json& document) {
  switch (document.type()) {
    case Json::value_t::object:
      begin_object();
      for (auto it = document.begin(); it != document.end(); ++it) {
        key(it.key());
        value(it.value());
      }
      end_object();
      break;
    case Json::value_t::array:
      begin_array();
      for (const Json& item : document) value(item);
      end_array();
      break;
    case Json::value_t::string:
      value(std::string_view(document.get_ref<const std::string&>()));
      break;
    case Json::value_t::boolean:
      value(document.get<bool>());
      break;
    case Json::value_t::number_integer:
      value(document.get<int64_t>());
      break;
    case Json::value_t::number_unsigned:
      value(document.get<uint64_t>());
      break;
    case Json::value_t::number_float:
      value(document.get<double>());
      break;
    default:  // null, discarded, binary
      null_value();
  }
}

std::string json_dumps(const Json& value, const JsonOptions& options) {
  std::string out;
  JsonWriter writer(out, options);
  writer.value(value);
  return out;
}

void json_dump(const Json& value, std::ostream& out, const JsonOptions& options) { out << json_dumps(value, options); }

Json json_loads(std::string_view text, int max_depth) {
  // The parser itself copes with any depth, but copying or destroying a deeply nested value recurses once per
  // level; refuse such documents up front instead of overflowing the stack.
  if (json_nesting_depth(text) > max_depth) {
    throw JsonParseError("document nested deeper than " + std::to_string(max_depth) + " levels");
  }
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& error) {
    // Library exceptions are converted, so callers need to catch only JsonParseError for bad
    // input.
    throw JsonParseError(error.what());
  }
}

Json json_load(std::istream& in) {
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return json_loads(text);
}

void write_json_file_atomically(
    const std::string& target, const std::string& dir, std::string_view temp_prefix, std::string_view temp_suffix,
    const JsonOptions& options,
    const std::function<void(JsonWriter& w, const std::function<void()>& row_done)>& write) {
  constexpr size_t kBlockBytes = 1 << 20;
  AtomicFileWriter file(target, dir, temp_prefix, temp_suffix);
  std::string out;
  // Room for a nearly full block plus a row of up to a megabyte, so ordinary rows do not force the
  // string to grow.
  out.reserve(2 * kBlockBytes);
  JsonWriter w(out, options);
  // Clearing `out` between rows does not disturb the writer, which holds a reference to it and
  // keeps its member counts separately. If `write` throws, commit is never reached and `file` is
  // destroyed uncommitted.
  write(w, [&] {
    if (out.size() < kBlockBytes) return;
    file.write(out);
    out.clear();
  });
  // Hands over what the last row_done left behind, or the whole text if it was never called.
  file.write(out);
  file.commit();
}

}  // namespace korvane
