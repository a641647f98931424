// Content-Length framing as a language server writes it, parsed from bytes as they arrive. Pure: no I/O, so every
// framing variant can be tested from a string.
//
// Header lines end with a line feed; a line that is exactly "\r\n" or "\n" ends the block. Names are compared
// case-insensitively and later duplicates win; lines without ":" are ignored. A missing, non-numeric or
// non-positive Content-Length, one above MAX_LSP_MESSAGE_BYTES, a header block longer than
// MAX_LSP_HEADER_BYTES, or the end of the stream before a frame is complete ends the stream (kEnd). A body that is
// not UTF-8 or not JSON gives kReadError, after which the stream is over too.
#pragma once

#include <string>
#include <string_view>

#include "util/json.h"

namespace korvane {

inline constexpr size_t MAX_LSP_HEADER_BYTES = 64 * 1024;

class LspFrameReader {
 public:
  struct Next {
    enum Kind { kMessage, kNeedMore, kEnd, kReadError } kind = kNeedMore;
    Json message;       // with kMessage
    std::string error;  // with kReadError
  };

  // Appends bytes; `at_end` says the stream has ended after them.
  void feed(std::string_view bytes, bool at_end);
  // The next complete message, or what stops reading. After kEnd or kReadError every call gives kEnd.
  Next next();

 private:
  Next finish();

  std::string buffer_;
  size_t start_ = 0;  // where the current frame begins in buffer_
  bool at_end_ = false;
  bool over_ = false;
};

}  // namespace korvane
