#include "session/session_rows.h"

#include <initializer_list>
#include <utility>

#include "model/constants.h"
#include "model/serialize.h"
#include "util/json.h"

namespace korvane {
namespace {

namespace od = simdjson::ondemand;

template <typename T>
T checked(simdjson::simdjson_result<T>&& result) {
  T value;
  if (std::move(result).get(value)) throw SessionShapeError();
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
      throw SessionShapeError();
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
  if (depth > MAX_JSON_DEPTH) throw SessionShapeError();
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
      if (!checked(v.is_null())) throw SessionShapeError();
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
    if ((mask_ & bits) != bits) throw SessionShapeError();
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
      if (!checked(v.is_null())) throw SessionShapeError();
      return nullptr;
  }
  throw SessionShapeError();
}

// The stored form [name, line, kind-or-null] is read directly; any looser form goes through the general rule.
CallReference read_call(od::value v) {
  if (checked(v.type()) != od::json_type::array) return call_reference_parts(to_json(v));
  std::string_view name, kind;
  int64_t line = 0;
  size_t plain = 0;  // leading items that fit the stored form
  Json loose;        // null until the stored form breaks: most calls never need it, and an array allocates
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
  if (loose.is_null()) loose = Json::array();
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

void read_symbols(od::value v, RepoGraph& graph) {
  // Placed a group at a time: the map's lookups for a group then overlap.
  constexpr size_t kGroup = 32;
  std::vector<Symbol> group;
  group.reserve(kGroup);
  for (auto row_result : checked(v.get_array())) {
    group.push_back(read_symbol(checked(std::move(row_result))));
    if (group.size() == kGroup) {
      graph.symbols.insert_or_assign_all(group);
      group.clear();
    }
  }
  graph.symbols.insert_or_assign_all(group);
}

void read_outgoing(od::value v, RepoGraph& graph) {
  for_each_member(v, [&](std::string_view source, od::value rows) {
    const uint32_t key = graph.ids.intern(source);
    for_each_item(rows, [&](od::value row) { graph.add_edge_under(key, read_edge(row, graph.ids, key, source)); });
  });
}

}  // namespace

void read_session_member(unsigned member, od::value v, const std::optional<SessionIdentity>& expected,
                         SessionPayload& p) {
  switch (member) {
    case kVersionMember: {
      od::number number;
      if (v.get_number().get(number) || !number.is_int64() || number.get_int64() != SESSION_CACHE_VERSION) {
        throw SessionMismatch();
      }
      p.version = number.get_int64();
      break;
    }
    case kProjectRootMember: {
      std::string_view root;
      if (v.get_string().get(root)) throw SessionMismatch();
      if (expected && root != expected->project_root) throw SessionMismatch();
      p.project_root = std::string(root);
      break;
    }
    case kFingerprintMember: {  // a load checks it against the expected one, or reports it; restoring a text not
      if (!expected) {
        validate_value(v);
        break;
      }
      std::string_view stored;
      if (v.get_string().get(stored)) throw SessionMismatch();
      if (expected->fingerprint && stored != *expected->fingerprint) throw SessionMismatch();
      p.fingerprint = std::string(stored);
      break;
    }
    case kScanStateMember:
      p.scan_state = text(v);
      break;
    case kScanStatsMember:
      read_scan_stats(v, p.scan_stats);
      break;
    case kSymbolsMember:
      read_symbols(v, p.graph);
      break;
    case kOutgoingMember:
      read_outgoing(v, p.graph);
      break;
    case kFileSymbolsMember:
      read_list_map(v, p.graph.file_symbols, text);
      break;
    case kFileImportsMember:
      read_list_map(v, p.graph.file_imports, text);
      break;
    case kFileCallsMember:
      read_list_map(v, p.graph.file_calls, read_call);
      break;
    case kFileImportBindingsMember:
      read_list_map(v, p.graph.file_import_bindings, read_import_binding);
      break;
    case kFileExportsMember:
      read_list_map(v, p.graph.file_exports, read_export_binding);
      break;
    case kRoutesMember:
      for_each_item(v, [&](od::value row) { p.routes.push_back(read_route(row)); });
      break;
  }
}

// A symbol row takes about 300 bytes of text and an edge row about 200, so the tables that are filled as they are
// sized (the id table) rarely fall short and never get more than a few times the need. The edge arrays are only
// written as edges come, so room that stays unused costs no memory: they get room for an edge per 64 bytes, a few
// times the need, since falling short near the end copies them all to a block twice as large.
void reserve_session_member(unsigned member, size_t text_bytes, SessionPayload& p) {
  if (member == kSymbolsMember) p.graph.symbols.reserve(text_bytes / 300);
  if (member == kOutgoingMember) {
    p.graph.edges.reserve(text_bytes / 64);
    p.graph.outgoing.reserve(text_bytes / 64);
    p.graph.incoming.reserve(text_bytes / 64);
    p.graph.ids.reserve(text_bytes / 160);
  }
}

void read_session_object(od::document& doc, const std::optional<SessionIdentity>& expected, SessionPayload& p) {
  SeenKeys seen;
  KeyMatcher<kSessionMemberCount> keys(SESSION_MEMBER_KEYS);
  for (auto member_result : checked(doc.get_object())) {
    od::field member = checked(std::move(member_result));
    const unsigned position = keys.match(key_of(member));
    od::value v = member.value();
    if (position == KeyMatcher<kSessionMemberCount>::kUnknown || !seen.first(position)) {
      validate_value(v);
      continue;
    }
    read_session_member(position, v, expected, p);
  }
  // Nothing may follow the object: its end must be the end of the text.
  if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS) throw SessionShapeError();
}

void read_session_identity(od::document& doc, const std::optional<SessionIdentity>& expected, SessionPayload& p) {
  SeenKeys seen;
  KeyMatcher<kSessionMemberCount> keys(SESSION_MEMBER_KEYS);
  for (auto member_result : checked(doc.get_object())) {
    od::field member = checked(std::move(member_result));
    const unsigned position = keys.match(key_of(member));
    if (position >= kSymbolsMember || !seen.first(position)) throw SessionShapeError();
    read_session_member(position, member.value(), expected, p);
  }
  if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS) throw SessionShapeError();
}

}  // namespace korvane
