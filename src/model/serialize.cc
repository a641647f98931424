/*
 * Turns records into JSON in two forms, as Json values and as text streamed through a JsonWriter,
 * and reads loosely shaped call references back into records. Both output forms walk the same
 * field tables with for_each_field, so key names and order have one source, and overloads chosen
 * by each member's type decide how its value is printed. Edges also need their graph, because
 * their ends are interned numbers that are written out as id texts. No state is kept between
 * calls.
 */
#include "model/serialize.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "model/record_fields.h"

namespace korvane {
namespace {

template <typename T>
Json field_json(const T& value) {
  return Json(value);
}
// An absent text becomes null instead of being left out, so the object has the same keys for each
// record; the streamed overload does likewise.
Json field_json(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

void write_field(JsonWriter& w, const std::string& text) { w.value(text); }
void write_field(JsonWriter& w, const std::optional<std::string>& text) { text ? w.value(*text) : w.null_value(); }
void write_field(JsonWriter& w, int number) { w.value(number); }
void write_field(JsonWriter& w, int64_t number) { w.value(number); }
void write_field(JsonWriter& w, double number) { w.value(number); }
void write_field(JsonWriter& w, bool flag) { w.value(flag); }
void write_field(JsonWriter& w, const std::vector<std::string>& texts) {
  w.begin_array();
  for (const std::string& text : texts) w.value(text);
  w.end_array();
}

// The record as an object of the first `count` fields of its table.
template <typename Record, typename Fields>
Json record_json(const Record& record, const Fields& fields, size_t count = field_count<Fields>) {
  Json out = Json::object();
  for_each_field(fields, [&](const auto& field, size_t index) {
    // The index follows the table's order, so a count below the table's size cuts fields off its
    // end. reported_scan_stats relies on this, and moving a field within the table can therefore
    // change what it reports.
    if (index < count) out[std::string(field.key)] = field_json(record.*field.member);
  });
  return out;
}

template <typename Record, typename Fields>
void write_record(JsonWriter& w, const Record& record, const Fields& fields) {
  w.begin_object();
  // The comma operator runs its left side first, so each key is written before its value.
  for_each_field(fields, [&](const auto& field, size_t) { w.key(field.key), write_field(w, record.*field.member); });
  w.end_object();
}

// Text of a loose item: strings as they are, null as "", anything else in its JSON form.
std::string loose_text(const Json& item) {
  if (item.is_string()) return item.get<std::string>();
  if (item.is_null()) return "";
  return json_dumps(item);
}

// Integer of a loose item: numbers truncated toward zero, numeric texts parsed, anything else 0.
int loose_int(const Json& item) {
  if (item.is_number_integer()) return item.get<int>();
  if (item.is_number_float()) {
    // Converting a double outside the int range is undefined: such values stop at the range's ends.
    double v = item.get<double>();
    // NaN would pass through the clamp below and converting it to int is undefined; the infinities
    // read as 0 too rather than as a range end.
    if (!std::isfinite(v)) return 0;
    // For example -2.7 gives -2, and 1e12 gives 2147483647 where int has 32 bits.
    return static_cast<int>(std::clamp(std::trunc(v), static_cast<double>(std::numeric_limits<int>::min()),
                                       static_cast<double>(std::numeric_limits<int>::max())));
  }
  if (item.is_boolean()) return item.get<bool>() ? 1 : 0;
  if (item.is_string()) {
    const std::string& s = item.get_ref<const std::string&>();
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    // strtol leaves end at the start when it finds no digits, which tells "abc" (0) from a number;
    // "42abc" gives 42, as trailing text is ignored.
    return end != s.c_str() ? static_cast<int>(v) : 0;
  }
  return 0;
}

// Goes through loose_text first, so null, a missing member and an empty text all arrive as "" and
// take the default.
std::string kind_or_direct(const Json& item) {
  std::string kind = loose_text(item);
  return kind.empty() ? "direct" : kind;
}

}  // namespace

Json serialize_symbol(const Symbol& s) { return record_json(s, SYMBOL_FIELDS); }
void write_symbol(JsonWriter& w, const Symbol& s) { write_record(w, s, SYMBOL_FIELDS); }

Json serialize_edge(const RepoGraph& graph, const Edge& e) {
  Json out = Json::object();
  for_each_field(EDGE_FIELDS, [&](const auto& field, size_t) {
    const auto& value = e.*field.member;
    // The interned ends are told from the other fields by their type alone. Their numbers only
    // have meaning within this graph's ids, so the text is stored; a new uint32_t field in the
    // table would be looked up as an id as well.
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, uint32_t>) {
      out[std::string(field.key)] = graph.ids.text(value);
    } else {
      out[std::string(field.key)] = field_json(value);
    }
  });
  return out;
}

void write_edge(JsonWriter& w, const RepoGraph& graph, const Edge& e) {
  w.begin_object();
  for_each_field(EDGE_FIELDS, [&](const auto& field, size_t) {
    w.key(field.key);
    const auto& value = e.*field.member;
    // Has to stay in step with the same test in serialize_edge, or the two forms of an edge would
    // differ.
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, uint32_t>) {
      w.value(graph.ids.text(value));
    } else {
      write_field(w, value);
    }
  });
  w.end_object();
}

Json serialize_import_binding(const JSImportBinding& b) { return record_json(b, IMPORT_BINDING_FIELDS); }
void write_import_binding(JsonWriter& w, const JSImportBinding& b) { write_record(w, b, IMPORT_BINDING_FIELDS); }
Json serialize_export_binding(const JSExportBinding& b) { return record_json(b, EXPORT_BINDING_FIELDS); }
void write_export_binding(JsonWriter& w, const JSExportBinding& b) { write_record(w, b, EXPORT_BINDING_FIELDS); }
Json serialize_route(const HttpRoute& r) { return record_json(r, ROUTE_FIELDS); }
void write_route(JsonWriter& w, const HttpRoute& r) { write_record(w, r, ROUTE_FIELDS); }

void write_scan_stats(JsonWriter& w, const ScanStats& s) { write_record(w, s, SCAN_STATS_FIELDS); }
Json reported_scan_stats(const ScanStats& s) { return record_json(s, SCAN_STATS_FIELDS, SCAN_STATS_REPORTED); }

CallReference call_reference_parts(const Json& loose) {
  if (loose.is_array() && loose.size() >= 3) {
    return {loose_text(loose[0]), loose_int(loose[1]), kind_or_direct(loose[2])};
  }
  if (loose.is_array() && loose.size() == 2) return {loose_text(loose[0]), loose_int(loose[1]), "direct"};
  // Arrays of fewer than two items also end here, along with plain texts, numbers and null.
  if (!loose.is_object()) return {"", 0, "direct"};
  // Looks before indexing, so a missing member reads as null, which loose_text then turns into "".
  auto member = [&](const char* name) { return loose.contains(name) ? loose[name] : Json(nullptr); };
  return {loose_text(member("name")), loose.contains("line") ? loose_int(loose["line"]) : 0,
          kind_or_direct(member("kind"))};
}

}  // namespace korvane
