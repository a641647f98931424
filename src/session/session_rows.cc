#include "session/session_rows.h"

#include <utility>

#include "model/constants.h"
#include "model/record_fields.h"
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

// Newer simdjson releases (the static build's) ask whether invalid escapes may be replaced; they may not.
template <typename Field>
auto unescaped_key_of(Field& member) {
  if constexpr (requires { member.unescaped_key(false); }) {
    return member.unescaped_key(false);
  } else {
    return member.unescaped_key();
  }
}

// A member's key. One without escapes, nearly every key, is read in place; only one with escapes is decoded into
// the parser's string buffer.
std::string_view key_of(od::field& member) {
  const char* raw = member.key().raw();  // just after the opening quote; the string was checked when parsing began
  const char* end = raw;
  while (*end != '"' && *end != '\\') ++end;
  if (*end == '"') return {raw, static_cast<size_t>(end - raw)};
  return checked(unescaped_key_of(member));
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

void read_field(od::value v, std::string& out) { out = text(v); }
void read_field(od::value v, std::optional<std::string>& out) { out = text_or_null(v); }
void read_field(od::value v, int& out) { out = static_cast<int>(integer(v)); }
void read_field(od::value v, int64_t& out) { out = integer(v); }
void read_field(od::value v, double& out) { out = real(v); }
void read_field(od::value v, bool& out) { out = boolean(v); }
void read_field(od::value v, std::vector<std::string>& out) {
  for_each_item(v, [&](od::value item) { out.push_back(text(item)); });
}

// Reads the object `v` into `record` by the field table `Fields`: its keys in any order, unknown ones checked and
// skipped, the first of repeated ones read, missing ones left as they are unless required.
template <const auto& Fields, typename Record>
void read_record(od::value v, Record& record) {
  static constexpr auto kKeys = field_keys(Fields);
  SeenKeys seen = read_known_members(v, kKeys, [&](unsigned position, od::value field) {
    visit_field(Fields, position, [&](const auto& f) { read_field(field, record.*f.member); });
  });
  seen.require(required_field_bits(Fields));
}

template <const auto& Fields, typename Record>
Record record_from(od::value v) {
  Record record;
  read_record<Fields>(v, record);
  return record;
}

// `key` and `key_text`: the id the row is listed under, nearly always the row's own source, which then needs no
// lookup.
Edge read_edge(od::value v, SymbolIds& ids, uint32_t key, std::string_view key_text) {
  static constexpr auto kKeys = field_keys(EDGE_FIELDS);
  Edge edge;
  edge.weight = 1.0;
  edge.kind = "call";
  SeenKeys seen = read_known_members(v, kKeys, [&](unsigned position, od::value field) {
    visit_field(EDGE_FIELDS, position, [&](const auto& f) {
      auto& value = edge.*f.member;
      if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, uint32_t>) {
        const std::string_view id = text_view(field);
        value = f.member == &Edge::source && id == key_text ? key : ids.intern(id);
      } else {
        read_field(field, value);
      }
    });
  });
  seen.require(required_field_bits(EDGE_FIELDS));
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
    group.push_back(record_from<SYMBOL_FIELDS, Symbol>(checked(std::move(row_result))));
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
      read_record<SCAN_STATS_FIELDS>(v, p.scan_stats);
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
      read_list_map(v, p.graph.file_import_bindings, record_from<IMPORT_BINDING_FIELDS, JSImportBinding>);
      break;
    case kFileExportsMember:
      read_list_map(v, p.graph.file_exports, record_from<EXPORT_BINDING_FIELDS, JSExportBinding>);
      break;
    case kRoutesMember:
      for_each_item(v, [&](od::value row) { p.routes.push_back(record_from<ROUTE_FIELDS, HttpRoute>(row)); });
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
