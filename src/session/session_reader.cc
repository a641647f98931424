#include "session/session_reader.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "session/fast_row_reader.h"
#include "session/session_rows.h"
#include "util/log.h"
#include "util/parallel.h"

namespace korvane {
namespace {

namespace od = simdjson::ondemand;

const Logger& log() { return get_logger("src.cli.handlers"); }

// A window onto the source, read forward into one buffer that is used over and over. Reading a file of tens of
// megabytes into memory of its own costs more than all the parsing: every fresh page has to be mapped and cleared.
class BlockReader {
 public:
  BlockReader(const ByteSource& source, size_t block_bytes) : source_(source), capacity_(block_bytes) {}

  // Makes the bytes [keep, to) available (`to` clamped to the source's end) and lets go of those before `keep`,
  // reading ahead as far as the buffer allows.
  void fill(size_t keep, size_t to) {
    to = std::min(to, source_.size());
    if (to <= end_) return;
    if (keep < base_) throw SessionShapeError();  // already let go of
    if (keep >= end_) {
      base_ = end_ = keep;
    } else if (keep > base_) {
      std::memmove(buffer_.get(), at(keep), end_ - keep);
      base_ = keep;
    }
    if (!buffer_ || to - base_ > capacity_) {
      const size_t capacity = std::max(buffer_ ? capacity_ * 2 : capacity_, to - base_);
      auto larger = std::make_unique_for_overwrite<char[]>(capacity + simdjson::SIMDJSON_PADDING);
      if (buffer_) std::memcpy(larger.get(), buffer_.get(), end_ - base_);
      buffer_ = std::move(larger);
      capacity_ = capacity;
    }
    const size_t count = std::min(source_.size(), base_ + capacity_) - end_;
    if (!source_.read(end_, at(end_), count)) throw SessionShapeError();
    end_ += count;
  }

  char* at(size_t offset) const { return buffer_.get() + (offset - base_); }
  size_t end() const { return end_; }
  size_t source_size() const { return source_.size(); }
  // Bytes readable from `at(offset)` on: what is held there and the padding the parser may read past the end.
  size_t room_from(size_t offset) const { return capacity_ + simdjson::SIMDJSON_PADDING - (offset - base_); }

 private:
  const ByteSource& source_;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_;
  size_t base_ = 0;  // source offset of buffer_[0]
  size_t end_ = 0;   // source offset just past the bytes held
};

std::optional<simdjson::padded_string> read_all(const ByteSource& source) {
  simdjson::padded_string text(source.size());
  if (!source.read(0, text.data(), source.size())) return std::nullopt;
  return text;
}

// ---- the layout this program writes -------------------------------------------------------------------------
//
// "{", then each member of SESSION_MEMBER_KEYS in that order on a line of its own after two blanks, then "}" on
// the last line. Within a bulk member, each item (a symbol row, or a source's or file's entry) starts on a line
// indented four blanks, and the member closes on a line of two blanks. A JSON string holds no raw line break and
// deeper lines are indented further, so such lines can be found without parsing. The file is read forward in
// pieces of whole items, each parsed as an array or object of its own: if all pieces parse and the member
// boundaries are where the layout puts them, the file is exactly the object they make up, so this reading gives
// what one pass gives. When anything does not fit, the whole file is read in one pass, which decides.

std::string member_marker(unsigned member) { return "\n  \"" + std::string(SESSION_MEMBER_KEYS[member]) + "\": "; }

constexpr size_t kPieceBytes = 128 << 10;    // small enough for the parser's index of a piece to stay in cache
constexpr size_t kLookaheadBytes = 4 << 10;  // read ahead when looking for the end of a piece

enum class CutKind {
  kItem,   // an item's first line after a ',': the piece ends before its line break
  kClose,  // a member's closing line: the piece ends with its bracket
  kOther,  // another line indented less than four blanks
  kEnd,    // the source ended first
};
struct Cut {
  CutKind kind;
  size_t at;  // the line break that starts the line, or the source's end
};

// The first line starting at or after `from` that can end a piece whose text begins at `keep`.
Cut find_cut(BlockReader& reader, size_t keep, size_t from) {
  size_t pos = from;
  for (;;) {
    if (pos >= reader.end()) {
      if (pos >= reader.source_size()) return {CutKind::kEnd, reader.source_size()};
      reader.fill(keep, pos + kLookaheadBytes);
    }
    const void* found = std::memchr(reader.at(pos), '\n', reader.end() - pos);
    if (!found) {
      pos = reader.end();
      continue;
    }
    const size_t line = pos + static_cast<size_t>(static_cast<const char*>(found) - reader.at(pos));
    reader.fill(keep, line + 6);  // the line break, up to five blanks and what follows them
    size_t blanks = 0;
    while (blanks < 5 && line + 1 + blanks < reader.end() && *reader.at(line + 1 + blanks) == ' ') ++blanks;
    const char first = line + 1 + blanks < reader.end() ? *reader.at(line + 1 + blanks) : '\0';
    if (blanks == 4 && (first == '{' || first == '"')) {
      if (line > keep && *reader.at(line - 1) == ',') return {CutKind::kItem, line};
    } else if (blanks == 2 && (first == ']' || first == '}')) {
      return {CutKind::kClose, line};
    } else if (blanks < 4) {
      return {CutKind::kOther, line};
    }
    pos = line + 1;
  }
}

// Reads bulk members from a source in pieces, on one thread, into one payload.
class MemberStreamer {
 public:
  MemberStreamer(const ByteSource& source, size_t piece_bytes, const std::atomic<bool>& abandoned,
                 SessionPayload& payload)
      : reader_(source, std::max<size_t>(4 * piece_bytes, 64 << 10)),
        piece_bytes_(std::max<size_t>(piece_bytes, 1)),
        abandoned_(abandoned),
        payload_(payload) {}

  BlockReader& reader() { return reader_; }

  // Reads the members [first, last), the value of `first` starting at `start`; returns the offset just past the
  // value of the last one.
  size_t read_members(unsigned first, unsigned last, size_t start) {
    size_t value_start = start;
    for (unsigned member = first;; ++member) {
      const size_t value_end = read_member(member, value_start);
      if (member + 1 == last) return value_end;
      value_start = expect_marker(value_end, member + 1);
    }
  }

  // Checks that the member `member`'s line follows the value ending at `value_end`; returns where its value starts.
  size_t expect_marker(size_t value_end, unsigned member) {
    const std::string marker = "," + member_marker(member);
    reader_.fill(value_end, value_end + marker.size());
    if (reader_.end() < value_end + marker.size() || std::memcmp(reader_.at(value_end), marker.data(), marker.size())) {
      throw SessionShapeError();
    }
    return value_end + marker.size();
  }

  // Checks that only the object's closing brace, and blanks, follow the last member's value.
  void expect_end(size_t value_end) {
    bool closed = false;
    for (size_t pos = value_end; pos < reader_.source_size(); ++pos) {
      if (pos >= reader_.end()) reader_.fill(pos, pos + kLookaheadBytes);
      const char c = *reader_.at(pos);
      if (c == '}' && !closed) {
        closed = true;
      } else if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
        throw SessionShapeError();
      }
    }
    if (!closed) throw SessionShapeError();
  }

 private:
  // Reads the bulk member `member` whose value starts at `start`; returns the offset just past the value.
  size_t read_member(unsigned member, size_t start) {
    const bool array = session_member_is_array(member);
    const char opener = array ? '[' : '{';
    const char closer = array ? ']' : '}';
    reader_.fill(start, start + 2);
    if (reader_.end() < start + 2 || *reader_.at(start) != opener) throw SessionShapeError();
    if (*reader_.at(start + 1) == closer) return start + 2;  // empty
    // A piece starts at the member's own opening bracket, or at the line break before an item, which is replaced
    // by an opening bracket while the piece is parsed.
    for (size_t piece = start;;) {
      if (abandoned_) throw SessionShapeError();
      const Cut cut = find_cut(reader_, piece, piece + piece_bytes_);
      const size_t end = cut.kind == CutKind::kClose ? cut.at + 4 : cut.at;
      // Before an item, the ',' that ends the piece is replaced by a closing bracket.
      const bool closed_by_us = cut.kind == CutKind::kItem;
      // That turns a stray "{," into "{}": a piece closed by us must hold an item, as the one-pass parse demands.
      if (closed_by_us && only_blanks_between(piece + 1, cut.at - 1)) throw SessionShapeError();
      const size_t value_end =
          parse_piece(member, piece, end, piece == start ? '\0' : opener, closed_by_us ? closer : '\0');
      if (closed_by_us && value_end == end) {
        piece = cut.at;  // more items follow
        continue;
      }
      return value_end;
    }
  }

  bool only_blanks_between(size_t begin, size_t end) {
    for (size_t at = begin; at < end; ++at) {
      const char c = *reader_.at(at);
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return false;
    }
    return true;
  }

  // Parses [begin, end) with `opener` and `closer` (when not '\0') put in place of its first and last byte, and
  // reads it as (part of) member `member`; returns the offset just past the value, which may end before `end`.
  size_t parse_piece(unsigned member, size_t begin, size_t end, char opener, char closer) {
    reader_.fill(begin, end);
    if (end <= begin || reader_.end() < end) throw SessionShapeError();
    char* first = reader_.at(begin);
    char* last = reader_.at(end - 1);
    const char first_byte = *first;
    const char last_byte = *last;
    if (opener) *first = opener;
    if (closer) *last = closer;
    struct Restore {
      char* first;
      char* last;
      char first_byte;
      char last_byte;
      ~Restore() { *first = first_byte, *last = last_byte; }
    } restore{first, last, first_byte, last_byte};

    if (std::optional<size_t> read = read_written_piece(member, std::string_view(first, end - begin), payload_)) {
      return begin + *read;
    }
    od::document doc;
    od::value value;
    if (parser_.iterate(first, end - begin, reader_.room_from(begin)).get(doc) || doc.get_value().get(value)) {
      throw SessionShapeError();
    }
    read_session_member(member, value, std::nullopt, payload_);
    simdjson::simdjson_result<const char*> location = doc.current_location();
    if (location.error() == simdjson::OUT_OF_BOUNDS) return end;
    if (location.error()) throw SessionShapeError();
    return begin + static_cast<size_t>(location.value() - first);
  }

  BlockReader reader_;
  od::parser parser_;
  size_t piece_bytes_;
  const std::atomic<bool>& abandoned_;
  SessionPayload& payload_;
};

// Reads the identity part (the members before "symbols") and returns where the value of "symbols" starts. The
// part is copied and closed into an object of its own, in which only those members may appear, each once, so that
// it means what it means in the whole file. A stale or foreign file is given up on here, before its bulk is read.
size_t read_identity(BlockReader& reader, const std::optional<SessionIdentity>& expected, SessionPayload& p) {
  const std::string head = "{" + member_marker(kVersionMember);
  const std::string marker = member_marker(kSymbolsMember);
  reader.fill(0, 64 << 10);
  if (reader.end() < head.size() || std::memcmp(reader.at(0), head.data(), head.size()) != 0) {
    throw SessionShapeError();
  }
  size_t searched = 0;
  for (;;) {
    const void* found = memmem(reader.at(searched), reader.end() - searched, marker.data(), marker.size());
    if (found) {
      const size_t at = static_cast<size_t>(static_cast<const char*>(found) - reader.at(0));
      if (*reader.at(at - 1) != ',') throw SessionShapeError();
      simdjson::padded_string copy(std::string(reader.at(0), at - 1) + "\n}");
      od::parser parser;
      od::document doc;
      if (parser.iterate(copy).get(doc)) throw SessionShapeError();
      read_session_identity(doc, expected, p);
      return at + marker.size();
    }
    if (reader.end() == reader.source_size()) throw SessionShapeError();
    searched = reader.end() - (marker.size() - 1);
    reader.fill(0, reader.end() * 2);
  }
}

// Where the line of `member` ("outgoing" or "file_symbols") starts (its line break), found by bisecting the file.
// A window lies before that line when the last member line in it is an earlier member's, or, without a member line,
// when it holds rows that only earlier members have: symbol rows (a line "      \"id\": ") and, before
// "file_symbols", edge rows (a line "        \"source\": "). npos when it is not found; the members from there on are
// then read by the thread before.
size_t find_member_line(const ByteSource& source, unsigned member) {
  const std::string marker = member_marker(member);
  constexpr std::string_view kSymbolRow = "\n      \"id\": ";
  constexpr std::string_view kEdgeRow = "\n        \"source\": ";
  constexpr size_t kWindow = 32 << 10;
  std::vector<char> window(kWindow + marker.size());
  // Looks in [from, from + window): the marker's offset, or npos with `before` telling on which side it lies.
  auto probe = [&](size_t from, bool& before) -> size_t {
    const size_t count = std::min(window.size(), source.size() - from);
    if (!source.read(from, window.data(), count)) throw SessionShapeError();
    const std::string_view text(window.data(), count);
    const size_t found = text.find(marker);
    if (found != std::string_view::npos) return from + found;
    const size_t member_line = text.rfind("\n  \"");
    if (member_line != std::string_view::npos) {
      // The last member line in the window: an earlier member's means the marker lies ahead.
      const std::string_view rest = text.substr(member_line + 4);
      before = false;
      for (unsigned earlier = 0; earlier < member; ++earlier) {
        const std::string_view key = SESSION_MEMBER_KEYS[earlier];
        if (rest.starts_with(key) && rest.substr(key.size()).starts_with('"')) before = true;
      }
    } else {
      before = text.find(kSymbolRow) != std::string_view::npos ||
               (member > kOutgoingMember && text.find(kEdgeRow) != std::string_view::npos);
    }
    return std::string_view::npos;
  };
  size_t low = 0;               // the marker lies at or after this
  size_t high = source.size();  // and before this
  while (high - low > kWindow) {
    const size_t middle = low + (high - low) / 2;
    bool before = false;
    const size_t found = probe(middle, before);
    if (found != std::string_view::npos) return found;
    (before ? low : high) = middle;
  }
  for (size_t from = low; from < high; from += kWindow) {
    bool before = false;
    const size_t found = probe(from, before);
    if (found != std::string_view::npos) return found;
  }
  return std::string_view::npos;
}

// Files smaller than this are read on the calling thread alone, as are all files when the process may use one
// core only: starting threads would cost more.
constexpr size_t kHelperThreadBytes = 1 << 20;

enum class StreamResult { kRead, kMismatch, kUnfit };

// The bulk members are read in three parts, each from a member's line on: this thread reads the identity part and
// "symbols", one helper "outgoing", another "file_symbols" to the end. The members of one part are independent of
// the others', so the parts are read at once; with three of them, a thread that finishes early (the parts differ in
// size and the fingerprint is taken beside them) leaves less of the work to the last one.
constexpr std::array<unsigned, 3> kPartMembers = {kSymbolsMember, kOutgoingMember, kFileSymbolsMember};

// Moves what reading `member` put into `from` over to `to`.
void move_member(unsigned member, SessionPayload& from, SessionPayload& to) {
  RepoGraph& a = from.graph;
  RepoGraph& b = to.graph;
  switch (member) {
    case kOutgoingMember:
      b.ids = std::move(a.ids);
      b.edges = std::move(a.edges);
      b.outgoing = std::move(a.outgoing);
      b.incoming = std::move(a.incoming);
      break;
    case kFileSymbolsMember:
      b.file_symbols = std::move(a.file_symbols);
      break;
    case kFileImportsMember:
      b.file_imports = std::move(a.file_imports);
      break;
    case kFileCallsMember:
      b.file_calls = std::move(a.file_calls);
      break;
    case kFileImportBindingsMember:
      b.file_import_bindings = std::move(a.file_import_bindings);
      break;
    case kFileExportsMember:
      b.file_exports = std::move(a.file_exports);
      break;
    case kRoutesMember:
      to.routes = std::move(from.routes);
      break;
  }
}

// Reads a file of the layout this program writes in pieces, in the parts above (a part whose line a helper does
// not find is read by the thread of the part before). kUnfit when the layout differs or any piece does not parse
// (the caller then reads the file in one pass, which decides).
StreamResult read_streamed(const ByteSource& source, const std::optional<SessionIdentity>& expected, size_t piece_bytes,
                           SessionPayload& p) {
  constexpr size_t npos = std::string_view::npos;
  constexpr size_t kParts = kPartMembers.size();
  std::atomic<bool> abandoned = false;  // set by a thread that fails, so that the others stop early
  std::atomic<bool> helper_failed = false;
  std::array<SessionPayload, kParts> payloads;          // [0] stays empty: the first part reads into `p`
  std::array<size_t, kSessionMemberCount> reader_of{};  // per bulk member: the part that read it
  // Where each helper's part starts, or npos when it has no helper or the helper did not find it; always set, by
  // the helper once it has looked, or here when no helper starts.
  std::array<std::promise<size_t>, kParts> line_promises;
  std::array<std::shared_future<size_t>, kParts> lines;
  for (size_t k = 1; k < kParts; ++k) lines[k] = line_promises[k].get_future().share();

  // Reads on after the value of the member before part k's first one, which ended at `value_end`: nothing when
  // part k's helper found its line (which must then follow that value), else part k's members too.
  auto read_on = [&](MemberStreamer& streamer, size_t value_end, size_t k, size_t part, auto& self) -> void {
    if (k == kParts) return streamer.expect_end(value_end);
    const size_t line = lines[k].get();
    if (line != npos) {
      if (line != value_end + 1 || *streamer.reader().at(value_end) != ',') throw SessionShapeError();
      return;
    }
    const unsigned first = kPartMembers[k];
    const unsigned last = k + 1 < kParts ? kPartMembers[k + 1] : kSessionMemberCount;
    for (unsigned member = first; member < last; ++member) reader_of[member] = part;
    const size_t end = streamer.read_members(first, last, streamer.expect_marker(value_end, first));
    self(streamer, end, k + 1, part, self);
  };

  auto read_helper_part = [&](size_t k) {
    const unsigned first = kPartMembers[k];
    size_t line = npos;
    try {
      line = find_member_line(source, first);
    } catch (const std::exception&) {
      // line stays npos: the part before reads this one too
    }
    line_promises[k].set_value(line);
    if (line == npos) return;
    try {
      MemberStreamer streamer(source, piece_bytes, abandoned, payloads[k]);
      const size_t start = line + member_marker(first).size();
      if (first == kOutgoingMember) reserve_session_member(kOutgoingMember, (source.size() - start) / 2, payloads[k]);
      const unsigned last = k + 1 < kParts ? kPartMembers[k + 1] : kSessionMemberCount;
      for (unsigned member = first; member < last; ++member) reader_of[member] = k;
      read_on(streamer, streamer.read_members(first, last, start), k + 1, k, read_on);
      if (first == kOutgoingMember) {
        // This part usually ends before the symbols do; the analysis that follows reads every list.
        payloads[k].graph.outgoing.lay_out_now();
        payloads[k].graph.incoming.lay_out_now();
      }
    } catch (const std::exception&) {
      helper_failed = true;
      abandoned = true;
    }
  };

  StreamResult result = StreamResult::kRead;
  {
    std::array<std::jthread, kParts> helpers;
    const bool helped = source.size() >= kHelperThreadBytes && available_cores() > 1;
    for (size_t k = 1; k < kParts; ++k) {
      if (helped) {
        try {
          helpers[k] = std::jthread(read_helper_part, k);
          continue;
        } catch (const std::system_error&) {
          // no thread to be had: the part before reads this one too
        }
      }
      line_promises[k].set_value(npos);
    }
    try {
      MemberStreamer streamer(source, piece_bytes, abandoned, p);
      const size_t symbols_start = read_identity(streamer.reader(), expected, p);
      const bool split_known = lines[1].wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      const size_t known_split = split_known ? lines[1].get() : npos;
      reserve_session_member(
          kSymbolsMember,
          known_split != npos && known_split > symbols_start ? known_split - symbols_start : source.size() / 2, p);
      read_on(streamer, streamer.read_members(kSymbolsMember, kOutgoingMember, symbols_start), 1, 0, read_on);
    } catch (const SessionMismatch&) {
      result = StreamResult::kMismatch;
      abandoned = true;
    } catch (const std::exception&) {
      result = StreamResult::kUnfit;
      abandoned = true;
    }
  }  // the helpers are joined here
  if (result != StreamResult::kRead) return result;
  if (helper_failed) return StreamResult::kUnfit;
  for (unsigned member = kOutgoingMember; member < kSessionMemberCount; ++member) {
    if (reader_of[member] != 0) move_member(member, payloads[reader_of[member]], p);
  }
  return StreamResult::kRead;
}

void read_whole(const ByteSource& source, const std::optional<SessionIdentity>& expected, SessionPayload& p) {
  std::optional<simdjson::padded_string> text = read_all(source);
  if (!text) throw SessionShapeError();
  od::parser parser;
  od::document doc;
  if (parser.iterate(*text).get(doc)) throw SessionShapeError();
  read_session_object(doc, expected, p);
}

RestoredSession restore_from(const ByteSource& source, const std::optional<SessionIdentity>& expected,
                             size_t piece_bytes) {
  try {
    SessionPayload p;
    const StreamResult streamed = read_streamed(source, expected, piece_bytes, p);
    if (streamed == StreamResult::kMismatch) return {};
    if (streamed == StreamResult::kUnfit) {
      p = SessionPayload{};
      read_whole(source, expected, p);
    }
    if (!p.version || !p.project_root || p.project_root->empty()) return {};
    if (expected && !p.fingerprint) return {};

    auto engine = std::make_unique<KorvaneEngine>(*p.project_root);
    engine->graph = std::move(p.graph);
    engine->scan_stats = std::move(p.scan_stats);
    engine->routes = std::move(p.routes);
    engine->scan_state = p.scan_state.value_or("scanned");
    if (engine->scan_state == "idle") {
      log().debug("Discarding session engine with idle scan_state");
      return {};
    }
    std::optional<std::string> warning;
    if (engine->scan_state != "scanned") {
      warning = "Restoring session engine with non-standard scan_state='" + engine->scan_state + "'";
    }
    engine->mark_restored();
    return {std::move(engine), p.fingerprint.value_or(""), std::move(warning), std::nullopt};
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

void RestoredSession::log_warning() const {
  if (engine && warning) log().warning(*warning);
}

std::unique_ptr<KorvaneEngine> restore_session_text(std::string_view text,
                                                    const std::optional<SessionIdentity>& expected,
                                                    size_t piece_bytes) {
  try {
    RestoredSession session = restore_from(TextSource(text), expected, piece_bytes ? piece_bytes : kPieceBytes);
    session.log_warning();
    return std::move(session.engine);
  } catch (const std::exception&) {
    return nullptr;
  }
}

bool reads_in_pieces(std::string_view text, size_t piece_bytes) {
  SessionPayload payload;
  return read_streamed(TextSource(text), std::nullopt, piece_bytes ? piece_bytes : kPieceBytes, payload) ==
         StreamResult::kRead;
}

RestoredSession restore_session_file(const std::string& path, const SessionIdentity& expected) {
  try {
    FileSource file(path);
    if (!file.is_open()) return {};
    RestoredSession session = restore_from(file, expected, kPieceBytes);
    if (session.engine) session.file_version = file.version();
    return session;
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace korvane
