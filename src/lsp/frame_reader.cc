/*
 * Turns a stream of bytes into JSON messages. feed() collects bytes in one buffer and next() scans
 * the header block again from start_ on each call, taking at most one frame. start_ moves only
 * once a whole body has arrived, so a call that answers kNeedMore can be repeated after more
 * bytes. over_ latches every ending.
 */
#include "lsp/frame_reader.h"

#include "lsp/client.h"
#include "util/ascii.h"
#include "util/text.h"

namespace korvane {
namespace {

std::string lower_trimmed(std::string_view text) { return ascii_lower(trim_ascii(text)); }

// A whole number with an optional sign; -1 for anything else (which, like 0, is no usable length).
long long parse_length(const std::string& text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return -1;
  long long value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
    // Stops before the number can overflow and gives one past the limit, which next() refuses;
    // later characters are not examined.
    if (value > MAX_LSP_MESSAGE_BYTES) return MAX_LSP_MESSAGE_BYTES + 1;
  }
  return negative ? -value : value;
}

}  // namespace

void LspFrameReader::feed(std::string_view bytes, bool at_end) {
  // Drop what earlier frames used once it is a large share of the buffer.
  if (start_ > 0 && start_ * 2 >= buffer_.size()) {
    // Erasing only when at least half is used keeps the copying small: with start_ at 600 of 1000
    // bytes, 400 move.
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
  at_end_ = at_end_ || at_end;
}

LspFrameReader::Next LspFrameReader::finish() {
  over_ = true;
  return Next{Next::kEnd, {}, {}};
}

LspFrameReader::Next LspFrameReader::next() {
  if (over_) return Next{Next::kEnd, {}, {}};
  long long length = 0;
  size_t pos = start_;
  for (;;) {
    size_t newline = buffer_.find('\n', pos);
    if (newline == std::string::npos) {
      if (at_end_ || buffer_.size() - start_ > MAX_LSP_HEADER_BYTES) return finish();
      return Next{};
    }
    std::string_view line(buffer_.data() + pos, newline + 1 - pos);
    pos = newline + 1;
    // The limit counts the line feeds and the blank line as well.
    if (pos - start_ > MAX_LSP_HEADER_BYTES) return finish();
    if (line == "\r\n" || line == "\n") break;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (lower_trimmed(line.substr(0, colon)) == "content-length") {
      length = parse_length(lower_trimmed(line.substr(colon + 1)));
    }
  }
  if (length <= 0 || length > MAX_LSP_MESSAGE_BYTES) return finish();
  if (buffer_.size() - pos < static_cast<size_t>(length)) {
    if (at_end_) return finish();
    return Next{};
  }
  std::string_view body(buffer_.data() + pos, static_cast<size_t>(length));
  // The frame is consumed before its body is checked; `body` stays valid because the buffer itself
  // is unchanged.
  start_ = pos + static_cast<size_t>(length);
  if (!is_valid_utf8(body)) {
    over_ = true;
    return Next{Next::kReadError, {}, "'utf-8' codec can't decode the message body"};
  }
  try {
    return Next{Next::kMessage, json_loads(body), {}};
  } catch (const std::exception& error) {
    over_ = true;
    return Next{Next::kReadError, {}, error.what()};
  }
}

}  // namespace korvane
