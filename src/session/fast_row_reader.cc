#include "session/fast_row_reader.h"

#include <simdjson.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

#include "model/record_fields.h"

namespace korvane {
namespace {

// Steps through JSON text of the writer's form. Every method returns false, without promising where it stopped,
// when the text is not what it looks for.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : begin_(text.data()), at_(text.data()), end_(text.data() + text.size()) {}

  // Where the text goes on after the blanks that follow what was read: the end, or the next character.
  size_t rest() {
    skip_blanks();
    return static_cast<size_t>(at_ - begin_);
  }

  bool next_is(char c) {
    skip_blanks();
    return at_ < end_ && *at_ == c;
  }

  bool take(char c) {
    if (!next_is(c)) return false;
    ++at_;
    return true;
  }

  // A string with no escape and no control character (the general reader handles those).
  bool string(std::string_view& out) {
    if (!take('"')) return false;
    const char* stop = string_stop(at_, end_);
    if (stop == end_ || *stop != '"') return false;
    out = std::string_view(at_, static_cast<size_t>(stop - at_));
    at_ = stop + 1;
    return true;
  }

  // A string, or null (then `out` is left empty).
  bool string_or_null(std::optional<std::string_view>& out) {
    skip_blanks();
    if (static_cast<size_t>(end_ - at_) >= 4 && std::string_view(at_, 4) == "null") {
      at_ += 4;
      out.reset();
      return at_ == end_ || delimiter(*at_);
    }
    std::string_view text;
    if (!string(text)) return false;
    out = text;
    return true;
  }

  // `"<name>":`. `name` holds no quote or backslash, so the text holds exactly that string when its bytes follow
  // the opening quote and a quote follows them; compared in place, as every row has several keys.
  bool key(std::string_view name) {
    skip_blanks();
    if (static_cast<size_t>(end_ - at_) < name.size() + 2 || at_[0] != '"' || at_[name.size() + 1] != '"') {
      return false;
    }
    for (size_t i = 0; i < name.size(); ++i) {
      if (at_[i + 1] != name[i]) return false;
    }
    at_ += name.size() + 2;
    return take(':');
  }

  // An integer of at most 18 digits, which any 64-bit reader takes exactly. "-0", which readers may take for a
  // floating-point zero, is refused.
  bool integer(int64_t& out) {
    std::string_view text;
    bool integral = false;
    return number_text(text, integral) && integral && whole_number(text, out);
  }

  // A number as a double: an integer as the general reader converts it, anything else correctly rounded (both
  // readers round to nearest, so they agree on every bit). Values out of range are refused.
  bool real(double& out) {
    std::string_view text;
    bool integral = false;
    if (!number_text(text, integral)) return false;
    if (integral) {
      int64_t value = 0;
      if (!whole_number(text, value)) return false;
      out = static_cast<double>(value);
      return true;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, std::chars_format::general);
    return error == std::errc() && end == text.data() + text.size();
  }

 private:
  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // The first quote, backslash or control character in [at, end), or `end`. Strings are most of a row's bytes,
  // so they are scanned 16 bytes at a time where the processor allows.
  static const char* string_stop(const char* at, const char* end) {
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i last_control = _mm_set1_epi8(0x1f);
    while (end - at >= 16) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      // A byte below 0x20 (unsigned) is its own minimum with 0x1f.
      const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(chunk, last_control), chunk);
      const __m128i stops =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)), control);
      if (const int mask = _mm_movemask_epi8(stops)) return at + __builtin_ctz(static_cast<unsigned>(mask));
      at += 16;
    }
#endif
    for (; at < end; ++at) {
      const auto c = static_cast<unsigned char>(*at);
      if (c == '"' || c == '\\' || c < 0x20) return at;
    }
    return end;
  }

  // The value of an integer's text (JSON's grammar checked already) of at most 18 digits, not "-0".
  static bool whole_number(std::string_view text, int64_t& out) {
    if (text.size() > (text[0] == '-' ? 19u : 18u) || text == "-0") return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
  }
  static bool delimiter(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == ',' || c == ']' || c == '}';
  }

  void skip_blanks() {
    while (at_ < end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
  }

  // The text of a number by JSON's grammar, which must be followed by a blank, ',', ']', '}' or the end.
  bool number_text(std::string_view& text, bool& integral) {
    skip_blanks();
    const char* start = at_;
    if (at_ < end_ && *at_ == '-') ++at_;
    if (at_ == end_) return false;
    if (*at_ == '0') {
      ++at_;
    } else if (digit(*at_)) {
      while (at_ < end_ && digit(*at_)) ++at_;
    } else {
      return false;
    }
    integral = true;
    if (at_ < end_ && *at_ == '.') {
      integral = false;
      ++at_;
      if (at_ == end_ || !digit(*at_)) return false;
      while (at_ < end_ && digit(*at_)) ++at_;
    }
    if (at_ < end_ && (*at_ == 'e' || *at_ == 'E')) {
      integral = false;
      ++at_;
      if (at_ < end_ && (*at_ == '+' || *at_ == '-')) ++at_;
      if (at_ == end_ || !digit(*at_)) return false;
      while (at_ < end_ && digit(*at_)) ++at_;
    }
    if (at_ < end_ && !delimiter(*at_)) return false;
    text = std::string_view(start, static_cast<size_t>(at_ - start));
    return true;
  }

  const char* begin_;
  const char* at_;
  const char* end_;
};

// ---- records of a field table ---------------------------------------------------------------------------

// A field's value in the writer's form. A text is made at its own size and moved in: assigning a view to a field
// would round the block up to twice the field's previous capacity.
bool field_value(Cursor& in, std::string& out) {
  std::string_view text;
  if (!in.string(text)) return false;
  out = std::string(text);
  return true;
}
bool field_value(Cursor& in, std::optional<std::string>& out) {
  std::optional<std::string_view> text;
  if (!in.string_or_null(text)) return false;
  out = text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
  return true;
}
bool field_value(Cursor& in, int& out) {
  int64_t number = 0;
  if (!in.integer(number)) return false;
  out = static_cast<int>(number);
  return true;
}
bool field_value(Cursor& in, double& out) { return in.real(out); }

// An object with exactly the fields of `Fields`, in its order.
template <const auto& Fields, typename Record>
bool record_row(Cursor& in, Record& record) {
  if (!in.take('{')) return false;
  bool ok = true;
  for_each_field(Fields, [&](const auto& f, size_t index) {
    ok = ok && in.key(f.key) && field_value(in, record.*f.member) &&
         in.take(index + 1 < field_count<decltype(Fields)> ? ',' : '}');
  });
  return ok;
}

// ---- symbols ------------------------------------------------------------------------------------------------

// Reads the items of an array whose '[' was taken, up to its ']', each with `read_item(cursor, item)`, appending
// them to `items`.
template <typename Item, typename ReadItem>
bool items_to_close(Cursor& in, std::vector<Item>& items, ReadItem&& read_item) {
  if (in.take(']')) return true;
  do {
    if (!read_item(in, items.emplace_back())) return false;
  } while (in.take(','));
  return in.take(']');
}

// Reads an array, each item with `read_item(cursor, item)` into `items` (cleared first). Nothing is kept unless the
// whole array is in the writer's form.
template <typename Item, typename ReadItem>
bool array_items(std::string_view piece, size_t& rest, std::vector<Item>& items, ReadItem&& read_item) {
  items.clear();
  Cursor in(piece);
  if (!in.take('[') || !items_to_close(in, items, read_item)) return false;
  rest = in.rest();
  return true;
}

bool read_symbols(std::string_view piece, size_t& rest, RepoGraph& graph) {
  thread_local std::vector<Symbol> rows;
  if (!array_items(piece, rest, rows, record_row<SYMBOL_FIELDS, Symbol>)) return false;
  // Placed a group at a time, as the general reader does: the map's lookups for a group then overlap.
  constexpr size_t kGroup = 32;
  const std::span<Symbol> all(rows);
  for (size_t first = 0; first < all.size(); first += kGroup) {
    graph.symbols.insert_or_assign_all(all.subspan(first, std::min(kGroup, all.size() - first)));
  }
  rows.clear();
  return true;
}

// ---- members that map a key to a list --------------------------------------------------------------------

// A key and where its items lie in the scratch list of items.
struct KeyedList {
  std::string_view key;
  size_t first = 0;
  size_t count = 0;
};

// Reads an object whose every value is an array, reading each item with `read_item(cursor, item)` into `items`
// (cleared first). Nothing is kept unless the whole object is in the writer's form.
template <typename Item, typename ReadItem>
bool keyed_lists(std::string_view piece, size_t& rest, std::vector<KeyedList>& lists, std::vector<Item>& items,
                 ReadItem&& read_item) {
  lists.clear();
  items.clear();
  Cursor in(piece);
  if (!in.take('{')) return false;
  if (!in.take('}')) {
    do {
      KeyedList& list = lists.emplace_back();
      if (!in.string(list.key) || !in.take(':') || !in.take('[')) return false;
      list.first = items.size();
      if (!items_to_close(in, items, read_item)) return false;
      list.count = items.size() - list.first;
    } while (in.take(','));
    if (!in.take('}')) return false;
  }
  rest = in.rest();
  return true;
}

struct EdgeRow {
  std::string_view source;
  std::string_view target;
  double weight = 0.0;
  std::string_view kind;
};

bool edge_row(Cursor& in, EdgeRow& row) {
  static constexpr auto kKeys = field_keys(EDGE_FIELDS);  // source, target, weight, kind
  return in.take('{') && in.key(kKeys[0]) && in.string(row.source) && in.take(',') && in.key(kKeys[1]) &&
         in.string(row.target) && in.take(',') && in.key(kKeys[2]) && in.real(row.weight) && in.take(',') &&
         in.key(kKeys[3]) && in.string(row.kind) && in.take('}');
}

bool read_outgoing(std::string_view piece, size_t& rest, RepoGraph& graph) {
  thread_local std::vector<KeyedList> lists;
  thread_local std::vector<EdgeRow> rows;
  if (!keyed_lists(piece, rest, lists, rows, edge_row)) return false;
  // The ids are interned in the order the general reader interns them: each list's key, then each row's source
  // (when it differs from the key) and target; all of the piece's at once, which lets their lookups overlap.
  thread_local std::vector<std::string_view> ids;
  thread_local std::vector<uint32_t> numbers;
  ids.clear();
  for (const KeyedList& list : lists) {
    ids.push_back(list.key);
    for (size_t i = list.first; i < list.first + list.count; ++i) {
      if (rows[i].source != list.key) ids.push_back(rows[i].source);
      ids.push_back(rows[i].target);
    }
  }
  numbers.resize(ids.size());
  graph.ids.intern_each(ids, numbers);
  const uint32_t* number = numbers.data();
  for (const KeyedList& list : lists) {
    const uint32_t key = *number++;
    for (size_t i = list.first; i < list.first + list.count; ++i) {
      const EdgeRow& row = rows[i];
      Edge edge;
      edge.source = row.source == list.key ? key : *number++;
      edge.target = *number++;
      edge.weight = row.weight;
      edge.kind = std::string(row.kind);
      graph.add_edge_under(key, std::move(edge));
    }
  }
  return true;
}

// Reads an object of per-file lists into `map`: each row with `read_row(cursor, row)`, made into an item by
// `make(row)`. Lists under a repeated key append, and an empty list still makes its key's entry, as in the general
// reader.
template <typename Row, typename T, typename ReadRow, typename Make>
bool read_list_map(std::string_view piece, size_t& rest, ListMap<T>& map, ReadRow&& read_row, Make&& make) {
  thread_local std::vector<KeyedList> lists;
  thread_local std::vector<Row> rows;
  if (!keyed_lists(piece, rest, lists, rows, read_row)) return false;
  for (const KeyedList& list : lists) {
    std::vector<T>& target = map.at(list.key);
    // Made at its size: growing tens of thousands of short lists item by item leaves about as much memory behind
    // as they hold, all of it fresh pages to be cleared. (A key met again grows as usual.)
    if (target.empty()) target.reserve(list.count);
    for (size_t i = list.first; i < list.first + list.count; ++i) target.push_back(make(rows[i]));
  }
  return true;
}

// "file_symbols" and "file_imports": file -> texts.
bool text_row(Cursor& in, std::string_view& text) { return in.string(text); }
std::string text_item(std::string_view text) { return std::string(text); }

// "file_calls": file -> [name, line, kind]; the writer always writes a kind, and an empty one reads as "direct".
struct CallRow {
  std::string_view name;
  int64_t line = 0;
  std::string_view kind;
};

bool call_row(Cursor& in, CallRow& row) {
  return in.take('[') && in.string(row.name) && in.take(',') && in.integer(row.line) && in.take(',') &&
         in.string(row.kind) && in.take(']');
}

CallReference call_item(const CallRow& row) {
  return {std::string(row.name), static_cast<int>(row.line), row.kind.empty() ? "direct" : std::string(row.kind)};
}

// "file_import_bindings" and "file_exports": file -> records; the items are read whole already.
template <typename T>
T moved_item(T& row) {
  return std::move(row);
}

bool read_routes(std::string_view piece, size_t& rest, std::vector<HttpRoute>& routes) {
  thread_local std::vector<HttpRoute> rows;
  if (!array_items(piece, rest, rows, record_row<ROUTE_FIELDS, HttpRoute>)) return false;
  for (HttpRoute& row : rows) routes.push_back(std::move(row));
  rows.clear();
  return true;
}

}  // namespace

std::optional<size_t> read_written_piece(unsigned member, std::string_view piece, SessionPayload& p) {
  if (member < kSymbolsMember || member >= kSessionMemberCount) return std::nullopt;
  if (!simdjson::validate_utf8(piece.data(), piece.size())) return std::nullopt;
  size_t rest = 0;
  const bool read = [&] {
    switch (member) {
      case kSymbolsMember:
        return read_symbols(piece, rest, p.graph);
      case kOutgoingMember:
        return read_outgoing(piece, rest, p.graph);
      case kFileSymbolsMember:
        return read_list_map<std::string_view>(piece, rest, p.graph.file_symbols, text_row, text_item);
      case kFileImportsMember:
        return read_list_map<std::string_view>(piece, rest, p.graph.file_imports, text_row, text_item);
      case kFileCallsMember:
        return read_list_map<CallRow>(piece, rest, p.graph.file_calls, call_row, call_item);
      case kFileImportBindingsMember:
        return read_list_map<JSImportBinding>(piece, rest, p.graph.file_import_bindings,
                                              record_row<IMPORT_BINDING_FIELDS, JSImportBinding>,
                                              moved_item<JSImportBinding>);
      case kFileExportsMember:
        return read_list_map<JSExportBinding>(piece, rest, p.graph.file_exports,
                                              record_row<EXPORT_BINDING_FIELDS, JSExportBinding>,
                                              moved_item<JSExportBinding>);
      default:
        return read_routes(piece, rest, p.routes);
    }
  }();
  return read ? std::optional<size_t>(rest) : std::nullopt;
}

}  // namespace korvane
