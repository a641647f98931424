#include "cli/session_reader.h"

#include <simdjson.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <future>
#include <initializer_list>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "model/constants.h"
#include "model/serialize.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/log.h"
#include "util/parallel.h"

namespace korvane::cli {
namespace {

namespace od = simdjson::ondemand;

const Logger& log() { return get_logger("src.cli.handlers"); }

// Thrown for any field of the wrong shape; restoring then treats the whole file as unusable.
struct BadShape : std::runtime_error {
  BadShape() : std::runtime_error("malformed session payload") {}
};

// Thrown when the file is well formed but belongs to another project or fingerprint: no need to read further.
struct Mismatch : std::runtime_error {
  Mismatch() : std::runtime_error("session of another project or fingerprint") {}
};

template <typename T>
T checked(simdjson::simdjson_result<T>&& result) {
  T value;
  if (std::move(result).get(value)) throw BadShape();
  return value;
}

// A string without escapes is read in place, a view into the document; only one with escapes is decoded into the
// parser's string buffer. Most strings of a session file have none, and not copying them spares touching tens of
// megabytes of fresh memory. (The whole document's UTF-8 was checked when parsing began.)
std::string_view text_view(od::value v) {
  std::string_view token = v.raw_json_token();  // the token and any blanks after it
  size_t end = token.find_last_not_of(" \t\r\n");
  if (end != std::string_view::npos && end > 0 && token.front() == '"' && token[end] == '"') {
    std::string_view inner = token.substr(1, end - 1);
    if (inner.find('\\') == std::string_view::npos) {
      checked(v.get_raw_json_string());  // steps past the string
      return inner;
    }
  }
  return checked(v.get_string());
}
std::string text(od::value v) { return std::string(text_view(v)); }

int64_t integer(od::value v) {
  od::number number = checked(v.get_number());
  switch (number.get_number_type()) {
    case od::number_type::signed_integer:
      return number.get_int64();
    case od::number_type::unsigned_integer:
      return static_cast<int64_t>(number.get_uint64());
    default:
      throw BadShape();
  }
}

double real(od::value v) { return checked(v.get_number()).as_double(); }

bool boolean(od::value v) { return checked(v.get_bool()); }

std::optional<std::string> text_or_null(od::value v) {
  if (checked(v.is_null())) return std::nullopt;
  return text(v);
}

// A member's key. One without escapes, nearly every key, is read in place; only one with escapes is decoded into
// the parser's string buffer.
std::string_view key_of(od::field& member) {
  const char* raw = member.key().raw();  // just after the opening quote; the string was checked when parsing began
  const char* end = raw;
  while (*end != '"' && *end != '\\') ++end;
  if (*end == '"') return {raw, static_cast<size_t>(end - raw)};
  return checked(member.unescaped_key());
}

// Calls visit(key, value) for each member of the object `v`, in document order.
template <typename Visit>
void for_each_member(od::value v, Visit&& visit) {
  od::object object = checked(v.get_object());
  for (auto member_result : object) {
    od::field member = checked(std::move(member_result));
    visit(key_of(member), member.value());
  }
}

template <typename Visit>
void for_each_item(od::value v, Visit&& visit) {
  od::array array = checked(v.get_array());
  for (auto item_result : array) visit(checked(std::move(item_result)));
}

// Reads a value that restoring has no use for (an unknown key, a repeated one), only to check that it is well
// formed: the streaming parser would otherwise step over it unchecked, and a damaged file must not pass.
void validate_value(od::value v, int depth = 0) {
  if (depth > MAX_JSON_DEPTH) throw BadShape();
  switch (checked(v.type())) {
    case od::json_type::object:
      for_each_member(v, [&](std::string_view, od::value field) { validate_value(field, depth + 1); });
      break;
    case od::json_type::array:
      for_each_item(v, [&](od::value item) { validate_value(item, depth + 1); });
      break;
    case od::json_type::number:
      checked(v.get_number());
      break;
    case od::json_type::string:
      checked(v.get_string());
      break;
    case od::json_type::boolean:
      checked(v.get_bool());
      break;
    case od::json_type::null:
      if (!checked(v.is_null())) throw BadShape();
      break;
  }
}

// Which of an object's known keys were met, so that the first of repeated keys wins (as a lookup by key finds the
// first) and required ones can be checked at the end.
class SeenKeys {
 public:
  // True the first time `bit` is marked.
  bool first(unsigned bit) {
    const bool fresh = (mask_ & (1u << bit)) == 0;
    mask_ |= 1u << bit;
    return fresh;
  }
  void require(unsigned bits) const {
    if ((mask_ & bits) != bits) throw BadShape();
  }

 private:
  uint32_t mask_ = 0;
};

// Equality of two short texts, compared in place: keys are a few letters, and this runs for every key of the file,
// where a call to memcmp per key costs more than the comparison.
inline bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// The position of a key among an object's known keys. The name after the previous match is tried first: files
// this program writes list the keys in the order of `names`, so one comparison per key is the rule.
template <size_t N>
class KeyMatcher {
 public:
  explicit KeyMatcher(const std::array<std::string_view, N>& names) : names_(names) {}
  static constexpr unsigned kUnknown = N;

  unsigned match(std::string_view key) {
    for (size_t step = 0; step < N; ++step) {
      const size_t i = (next_ + step) % N;
      if (same_text(names_[i], key)) {
        next_ = i + 1;
        return static_cast<unsigned>(i);
      }
    }
    return kUnknown;
  }

 private:
  const std::array<std::string_view, N>& names_;
  size_t next_ = 0;
};

// Calls read(position, value) for the first occurrence of each known key of the object `v` and returns which
// were met.
template <size_t N, typename Read>
SeenKeys read_known_members(od::value v, const std::array<std::string_view, N>& names, Read&& read) {
  SeenKeys seen;
  KeyMatcher<N> keys(names);
  for_each_member(v, [&](std::string_view key, od::value field) {
    const unsigned position = keys.match(key);
    if (position != KeyMatcher<N>::kUnknown && seen.first(position)) {
      read(position, field);
    } else {
      validate_value(field);
    }
  });
  return seen;
}

constexpr unsigned bits(std::initializer_list<unsigned> positions) {
  unsigned mask = 0;
  for (unsigned p : positions) mask |= 1u << p;
  return mask;
}

// Keys in the order the writer puts them.
constexpr std::array<std::string_view, 13> kSymbolKeys = {
    "id",         "name",      "kind",        "file",   "line",      "end_line", "col",
    "visibility", "signature", "return_type", "params", "docstring", "pagerank"};
constexpr std::array<std::string_view, 4> kEdgeKeys = {"source", "target", "weight", "kind"};
constexpr std::array<std::string_view, 5> kImportBindingKeys = {"local_name", "imported_name", "module", "line",
                                                                "kind"};
constexpr std::array<std::string_view, 5> kExportBindingKeys = {"exported_name", "source_name", "module", "line",
                                                                "kind"};
constexpr std::array<std::string_view, 6> kRouteKeys = {"method", "path", "handler", "file", "line", "framework"};
constexpr std::array<std::string_view, 13> kPayloadKeys = {
    "version",      "project_root", "fingerprint", "scan_state",           "scan_stats",   "symbols", "outgoing",
    "file_symbols", "file_imports", "file_calls",  "file_import_bindings", "file_exports", "routes"};
constexpr std::array<std::string_view, 10> kScanStatsKeys = {
    "listed_source_files", "selected_source_files", "processed_files",  "filtered_path_files", "filtered_large_files",
    "truncated_files",     "failed_files",          "scan_duration_ms", "timeout_triggered",   "skipped_files"};

Symbol read_symbol(od::value v) {
  Symbol s;
  SeenKeys seen = read_known_members(v, kSymbolKeys, [&](unsigned position, od::value field) {
    switch (position) {
      case 0:
        s.id = text(field);
        break;
      case 1:
        s.name = text(field);
        break;
      case 2:
        s.kind = text(field);
        break;
      case 3:
        s.file = text(field);
        break;
      case 4:
        s.line = static_cast<int>(integer(field));
        break;
      case 5:
        s.end_line = static_cast<int>(integer(field));
        break;
      case 6:
        s.col = static_cast<int>(integer(field));
        break;
      case 7:
        s.visibility = text(field);
        break;
      case 8:
        s.signature = text(field);
        break;
      case 9:
        s.return_type = text(field);
        break;
      case 10:
        s.params = text(field);
        break;
      case 11:
        s.docstring = text(field);
        break;
      case 12:
        s.pagerank = real(field);
        break;
    }
  });
  seen.require(bits({0, 1, 2, 3, 4}));
  return s;
}

// `key` and `key_text`: the id the row is listed under, nearly always the row's own source, which then needs no
// lookup.
Edge read_edge(od::value v, SymbolIds& ids, uint32_t key, std::string_view key_text) {
  Edge edge;
  edge.weight = 1.0;
  edge.kind = "call";
  SeenKeys seen = read_known_members(v, kEdgeKeys, [&](unsigned position, od::value field) {
    switch (position) {
      case 0: {
        const std::string_view source = text_view(field);
        edge.source = source == key_text ? key : ids.intern(source);
        break;
      }
      case 1:
        edge.target = ids.intern(text_view(field));
        break;
      case 2:
        edge.weight = real(field);
        break;
      case 3:
        edge.kind = text(field);
        break;
    }
  });
  seen.require(bits({0, 1}));
  return edge;
}

// Any JSON value as a Json tree; only the rare loose call forms need one. Arrays and objects go through
// json_loads, whose nesting guard keeps a deeply nested value from exhausting the stack.
Json to_json(od::value v) {
  switch (checked(v.type())) {
    case od::json_type::object:
      return json_loads(checked(checked(v.get_object()).raw_json()));
    case od::json_type::array:
      return json_loads(checked(checked(v.get_array()).raw_json()));
    case od::json_type::number: {
      od::number number = checked(v.get_number());
      if (number.is_int64()) return number.get_int64();
      if (number.is_uint64()) return number.get_uint64();
      return number.get_double();
    }
    case od::json_type::string:
      return text(v);
    case od::json_type::boolean:
      return boolean(v);
    case od::json_type::null:
      if (!checked(v.is_null())) throw BadShape();
      return nullptr;
  }
  throw BadShape();
}

// The stored form [name, line, kind-or-null] is read directly; any looser form goes through the general rule.
CallReference read_call(od::value v) {
  if (checked(v.type()) != od::json_type::array) return call_reference_parts(to_json(v));
  std::string_view name, kind;
  int64_t line = 0;
  size_t plain = 0;  // leading items that fit the stored form
  Json loose = Json::array();
  for_each_item(v, [&](od::value item) {
    if (plain == 3) return validate_value(item);  // the stored form holds; later items do not matter
    if (loose.empty()) {
      const od::json_type type = checked(item.type());
      if (plain == 0 && type == od::json_type::string) {
        name = text_view(item), ++plain;
        return;
      }
      if (plain == 1 && type == od::json_type::number) {
        od::number number = checked(item.get_number());
        if (number.is_int64()) {
          line = number.get_int64(), ++plain;
          return;
        }
        loose.push_back(std::string(name));
        loose.push_back(number.is_uint64() ? Json(number.get_uint64()) : Json(number.get_double()));
        return;
      }
      if (plain == 2 && type == od::json_type::string) {
        kind = text_view(item), ++plain;
        return;
      }
      if (plain == 2 && type == od::json_type::null && checked(item.is_null())) {
        ++plain;
        return;
      }
      // The stored form breaks here: the items read so far join the loose form.
      if (plain > 0) loose.push_back(std::string(name));
      if (plain > 1) loose.push_back(line);
    }
    loose.push_back(to_json(item));
  });
  if (plain == 3) return {std::string(name), static_cast<int>(line), kind.empty() ? "direct" : std::string(kind)};
  if (loose.empty()) {
    if (plain > 0) loose.push_back(std::string(name));
    if (plain > 1) loose.push_back(line);
  }
  return call_reference_parts(loose);
}

JSImportBinding read_import_binding(od::value v) {
  JSImportBinding b;
  SeenKeys seen = read_known_members(v, kImportBindingKeys, [&](unsigned position, od::value field) {
    switch (position) {
      case 0:
        b.local_name = text(field);
        break;
      case 1:
        b.imported_name = text(field);
        break;
      case 2:
        b.module = text(field);
        break;
      case 3:
        b.line = static_cast<int>(integer(field));
        break;
      case 4:
        b.kind = text(field);
        break;
    }
  });
  seen.require(bits({0, 1, 2, 3}));
  return b;
}

JSExportBinding read_export_binding(od::value v) {
  JSExportBinding b;
  SeenKeys seen = read_known_members(v, kExportBindingKeys, [&](unsigned position, od::value field) {
    switch (position) {
      case 0:
        b.exported_name = text(field);
        break;
      case 1:
        b.source_name = text_or_null(field);
        break;
      case 2:
        b.module = text_or_null(field);
        break;
      case 3:
        b.line = static_cast<int>(integer(field));
        break;
      case 4:
        b.kind = text(field);
        break;
    }
  });
  seen.require(bits({0, 3}));
  return b;
}

HttpRoute read_route(od::value v) {
  HttpRoute r;
  SeenKeys seen = read_known_members(v, kRouteKeys, [&](unsigned position, od::value field) {
    switch (position) {
      case 0:
        r.method = text(field);
        break;
      case 1:
        r.path = text(field);
        break;
      case 2:
        r.handler = text(field);
        break;
      case 3:
        r.file = text(field);
        break;
      case 4:
        r.line = static_cast<int>(integer(field));
        break;
      case 5:
        r.framework = text(field);
        break;
    }
  });
  seen.require(bits({0, 1, 2, 3, 4, 5}));
  return r;
}

void read_scan_stats(od::value v, ScanStats& s) {
  read_known_members(v, kScanStatsKeys, [&](unsigned position, od::value field) {
    switch (position) {
      case 0:
        s.listed_source_files = integer(field);
        break;
      case 1:
        s.selected_source_files = integer(field);
        break;
      case 2:
        s.processed_files = integer(field);
        break;
      case 3:
        s.filtered_path_files = integer(field);
        break;
      case 4:
        s.filtered_large_files = integer(field);
        break;
      case 5:
        s.truncated_files = integer(field);
        break;
      case 6:
        for_each_item(field, [&](od::value item) { s.failed_files.push_back(text(item)); });
        break;
      case 7:
        s.scan_duration_ms = integer(field);
        break;
      case 8:
        s.timeout_triggered = boolean(field);
        break;
      case 9:
        s.skipped_files = integer(field);
        break;
    }
  });
}

// file -> list of items; every key is kept, repeated keys append to one list.
template <typename T, typename ReadItem>
void read_list_map(od::value v, ListMap<T>& map, ReadItem&& read_item) {
  for_each_member(v, [&](std::string_view file, od::value items) {
    std::vector<T>& list = map.at(file);
    for_each_item(items, [&](od::value item) { list.push_back(read_item(item)); });
  });
}

// Everything a session file holds, gathered before the engine is made.
struct Payload {
  std::optional<int64_t> version;
  std::optional<std::string> project_root;
  std::optional<std::string> fingerprint;
  std::optional<std::string> scan_state;
  RepoGraph graph;
  ScanStats scan_stats;
  std::vector<HttpRoute> routes;
};

void read_symbols(od::value v, RepoGraph& graph) {
  od::array array = checked(v.get_array());
  graph.symbols.reserve(checked(array.count_elements()));
  for (auto row_result : array) {
    Symbol symbol = read_symbol(checked(std::move(row_result)));
    std::string id = symbol.id;
    graph.symbols.insert_or_assign(std::move(id), std::move(symbol));
  }
}

// `text_bytes`, the size of the member's text when known (else 0), sizes the tables up front: an edge row takes
// about 200 bytes of text, so this rarely falls short and never reserves more than a few times the need.
void read_outgoing(od::value v, RepoGraph& graph, size_t text_bytes) {
  graph.edges.reserve(text_bytes / 160);
  graph.ids.reserve(text_bytes / 160);
  for_each_member(v, [&](std::string_view source, od::value rows) {
    const uint32_t key = graph.ids.intern(source);
    for_each_item(rows, [&](od::value row) { graph.add_edge_under(key, read_edge(row, graph.ids, key, source)); });
  });
}

// Reads the value of the top-level member at `position` of kPayloadKeys into `p`.
void read_member(unsigned position, od::value v, const std::optional<SessionIdentity>& expected, Payload& p,
                 size_t text_bytes = 0) {
  switch (position) {
    case 0: {  // version
      od::number number;
      if (v.get_number().get(number) || !number.is_int64() || number.get_int64() != SESSION_CACHE_VERSION) {
        throw Mismatch();
      }
      p.version = number.get_int64();
      break;
    }
    case 1: {  // project_root
      std::string_view root;
      if (v.get_string().get(root)) throw Mismatch();
      if (expected && root != expected->project_root) throw Mismatch();
      p.project_root = std::string(root);
      break;
    }
    case 2: {  // fingerprint: a load checks it against the expected one, or reports it; restoring a text not
      if (!expected) {
        validate_value(v);
        break;
      }
      std::string_view stored;
      if (v.get_string().get(stored)) throw Mismatch();
      if (expected->fingerprint && stored != *expected->fingerprint) throw Mismatch();
      p.fingerprint = std::string(stored);
      break;
    }
    case 3:
      p.scan_state = text(v);
      break;
    case 4:
      read_scan_stats(v, p.scan_stats);
      break;
    case 5:
      read_symbols(v, p.graph);
      break;
    case 6:
      read_outgoing(v, p.graph, text_bytes);
      break;
    case 7:
      read_list_map(v, p.graph.file_symbols, text);
      break;
    case 8:
      read_list_map(v, p.graph.file_imports, text);
      break;
    case 9:
      read_list_map(v, p.graph.file_calls, read_call);
      break;
    case 10:
      read_list_map(v, p.graph.file_import_bindings, read_import_binding);
      break;
    case 11:
      read_list_map(v, p.graph.file_exports, read_export_binding);
      break;
    case 12:
      for_each_item(v, [&](od::value row) { p.routes.push_back(read_route(row)); });
      break;
  }
}

// Reads the top-level object. The identity fields come first in files this program writes, so a stale file is
// given up on before its bulk is read.
void read_payload(od::document& doc, const std::optional<SessionIdentity>& expected, Payload& p) {
  SeenKeys seen;
  KeyMatcher<kPayloadKeys.size()> keys(kPayloadKeys);
  od::object object = checked(doc.get_object());
  for (auto member_result : object) {
    od::field member = checked(std::move(member_result));
    const unsigned position = keys.match(key_of(member));
    od::value v = member.value();
    if (position == KeyMatcher<kPayloadKeys.size()>::kUnknown || !seen.first(position)) {
      validate_value(v);
      continue;
    }
    read_member(position, v, expected, p);
  }
  // Nothing may follow the object: its end must be the end of the text.
  if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS) throw BadShape();
}

void read_whole(simdjson::padded_string_view padded, const std::optional<SessionIdentity>& expected, Payload& p) {
  od::parser parser;
  od::document doc;
  if (parser.iterate(padded).get(doc)) throw BadShape();
  read_payload(doc, expected, p);
}

// ---- reading in parts --------------------------------------------------------------------------------------
//
// A file in the layout this program writes ("{", then each member of kPayloadKeys in that order on a line of its
// own after two blanks, "}") can be cut into its members' values without parsing: a JSON string holds no raw line
// break, and every deeper line is indented further, so "\n  \"<key>\": " only starts a top-level member. Each
// value is then parsed on its own, the two halves of the file on two threads. If the values so cut all parse, the
// file is exactly the object they make up, so reading it this way gives what one pass gives; if anything does not
// fit, the file is read in one pass, which decides.

constexpr size_t kMembers = kPayloadKeys.size();
constexpr size_t kFirstBulkMember = 5;   // "symbols": the members before it are the small identity part
constexpr size_t kSecondHalfMember = 6;  // "outgoing": where the second thread starts

std::string member_marker(size_t position) { return "\n  \"" + std::string(kPayloadKeys[position]) + "\": "; }

// The start of the value of member `position`, searching `text` from `from`; npos when its marker is missing or
// not preceded by the comma that ends the previous member.
size_t find_member_value(std::string_view text, size_t from, size_t position) {
  const std::string marker = member_marker(position);
  if (from >= text.size()) return std::string_view::npos;
  const void* found = memmem(text.data() + from, text.size() - from, marker.data(), marker.size());
  if (!found) return std::string_view::npos;
  const size_t at = static_cast<size_t>(static_cast<const char*>(found) - text.data());
  if (at == 0 || text[at - 1] != ',') return std::string_view::npos;
  return at + marker.size();
}

// The values of members [first, last) given the start of the first one's value; false when the layout differs.
// The last member of the file ends at the closing "\n}" (blanks may follow it).
bool cut_members(std::string_view text, size_t first, size_t last, size_t start,
                 std::array<std::string_view, kMembers>& values) {
  for (size_t position = first; position < last; ++position) {
    size_t end;
    size_t next_start = std::string_view::npos;
    if (position + 1 < kMembers) {
      next_start = find_member_value(text, start, position + 1);
      if (next_start == std::string_view::npos) return false;
      end = next_start - member_marker(position + 1).size() - 1;  // before the comma
    } else {
      const size_t close = text.find_last_not_of(" \t\r\n");
      if (close == std::string_view::npos || close < start + 1 || text[close] != '}' || text[close - 1] != '\n') {
        return false;
      }
      end = close - 1;
    }
    if (end < start) return false;
    values[position] = text.substr(start, end - start);
    start = next_start;
  }
  return true;
}

// Parses `value`, a view into `padded`, as a document of its own and reads it as member `position`.
void read_member_text(od::parser& parser, simdjson::padded_string_view padded, std::string_view value,
                      unsigned position, Payload& p) {
  // What follows the value in the file serves as the parser's padding.
  const size_t capacity = static_cast<size_t>(padded.data() + padded.capacity() - value.data());
  od::document doc;
  if (parser.iterate(value.data(), value.size(), capacity).get(doc)) throw BadShape();
  read_member(position, checked(doc.get_value()), std::nullopt, p, value.size());
  if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS) throw BadShape();
}

// The identity part (the members before "symbols"), copied and closed into an object of its own. Only those
// members may appear in it, each once, so that it means what it means in the whole file.
void read_identity(std::string_view head, const std::optional<SessionIdentity>& expected, Payload& p) {
  simdjson::padded_string copy(std::string(head) + "\n}");
  od::parser parser;
  od::document doc;
  if (parser.iterate(copy).get(doc)) throw BadShape();
  SeenKeys seen;
  KeyMatcher<kMembers> keys(kPayloadKeys);
  for (auto member_result : checked(doc.get_object())) {
    od::field member = checked(std::move(member_result));
    const unsigned position = keys.match(key_of(member));
    if (position >= kFirstBulkMember || !seen.first(position)) throw BadShape();
    read_member(position, member.value(), expected, p);
  }
  if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS) throw BadShape();
}

// Files smaller than this are read in parts on the calling thread alone, as are all files when the process may use
// one core only: starting a thread would cost more.
constexpr size_t kSecondThreadBytes = 1 << 20;

enum class PartsResult { kRead, kMismatch, kUnfit };

// Reads a file of the layout this program writes in parts, the two halves at once; kUnfit when the layout differs
// or any part does not parse (the caller then reads the file in one pass, which decides).
PartsResult read_in_parts(simdjson::padded_string_view padded, const std::optional<SessionIdentity>& expected,
                          Payload& p) {
  const std::string_view text(padded.data(), padded.size());
  const std::string head = "{" + member_marker(0);
  if (!text.starts_with(head)) return PartsResult::kUnfit;
  const size_t symbols_start = find_member_value(text, head.size(), kFirstBulkMember);
  if (symbols_start == std::string_view::npos) return PartsResult::kUnfit;
  try {
    read_identity(text.substr(0, symbols_start - member_marker(kFirstBulkMember).size() - 1), expected, p);
  } catch (const Mismatch&) {
    return PartsResult::kMismatch;  // a stale file is given up on before its bulk is read
  } catch (const std::exception&) {
    return PartsResult::kUnfit;
  }
  const size_t outgoing_start = find_member_value(text, symbols_start, kSecondHalfMember);
  if (outgoing_start == std::string_view::npos) return PartsResult::kUnfit;
  const std::string_view symbols =
      text.substr(symbols_start, outgoing_start - member_marker(kSecondHalfMember).size() - 1 - symbols_start);

  // The later members go into a payload of their own, each member into its own part of it, while this thread
  // reads "symbols". Once cut, they are taken, largest first, by whichever thread is free.
  static constexpr std::array<unsigned, kMembers - kSecondHalfMember> kLaterMembers = {6, 9, 7, 8, 11, 10, 12};
  Payload second;
  std::array<std::string_view, kMembers> values;
  std::promise<bool> cut_promise;
  std::future<bool> cut = cut_promise.get_future();
  std::atomic<size_t> next_member = 0;
  std::atomic<bool> failed = false;
  auto read_later_members = [&] {
    try {
      od::parser parser;
      for (size_t i = next_member++; i < kLaterMembers.size() && !failed; i = next_member++) {
        read_member_text(parser, padded, values[kLaterMembers[i]], kLaterMembers[i], second);
      }
    } catch (const std::exception&) {
      failed = true;
    }
  };
  auto cut_and_read = [&] {
    bool fits = false;
    try {
      fits = cut_members(text, kSecondHalfMember, kMembers, outgoing_start, values);
    } catch (const std::exception&) {
      // fits stays false
    }
    cut_promise.set_value(fits);
    if (fits) read_later_members();
  };
  bool fits = false;
  {
    std::jthread helper;
    if (text.size() >= kSecondThreadBytes && available_cores() > 1) {
      try {
        helper = std::jthread(cut_and_read);
      } catch (const std::system_error&) {
        // no thread to be had: this one does it all
      }
    }
    if (!helper.joinable()) cut_and_read();
    try {
      od::parser parser;
      read_member_text(parser, padded, symbols, kFirstBulkMember, p);
    } catch (const std::exception&) {
      failed = true;
    }
    fits = cut.get();
    if (fits) read_later_members();
  }  // the helper is joined here
  if (failed || !fits) return PartsResult::kUnfit;
  p.graph.ids = std::move(second.graph.ids);
  p.graph.edges = std::move(second.graph.edges);
  p.graph.outgoing = std::move(second.graph.outgoing);
  p.graph.incoming = std::move(second.graph.incoming);
  p.graph.file_symbols = std::move(second.graph.file_symbols);
  p.graph.file_imports = std::move(second.graph.file_imports);
  p.graph.file_calls = std::move(second.graph.file_calls);
  p.graph.file_import_bindings = std::move(second.graph.file_import_bindings);
  p.graph.file_exports = std::move(second.graph.file_exports);
  p.routes = std::move(second.routes);
  return PartsResult::kRead;
}

RestoredSession restore_padded(simdjson::padded_string_view padded, const std::optional<SessionIdentity>& expected) {
  try {
    Payload p;
    const PartsResult parts = read_in_parts(padded, expected, p);
    if (parts == PartsResult::kMismatch) return {};
    if (parts == PartsResult::kUnfit) {
      p = Payload{};
      read_whole(padded, expected, p);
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
    return {std::move(engine), p.fingerprint.value_or(""), std::move(warning)};
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

void RestoredSession::log_warning() const {
  if (engine && warning) log().warning(*warning);
}

std::unique_ptr<KorvaneEngine> restore_session_text(std::string_view text,
                                                    const std::optional<SessionIdentity>& expected) {
  try {
    simdjson::padded_string padded(text);
    RestoredSession session = restore_padded(padded, expected);
    session.log_warning();
    return std::move(session.engine);
  } catch (const std::exception&) {
    return nullptr;
  }
}

RestoredSession restore_session_file(const std::string& path, const SessionIdentity& expected) {
  try {
    // Read straight into simdjson's padded buffer: the file can be tens of megabytes. (Mapping it instead costs
    // more: laying out thousands of page-table entries takes longer than copying.) Only a regular file: opening a
    // FIFO in its place would wait for a writer forever.
    if (!is_regular_file(path)) return {};
    simdjson::padded_string padded;
    if (simdjson::padded_string::load(path).get(padded)) return {};
    return restore_padded(padded, expected);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace korvane::cli
