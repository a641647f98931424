/*
 * Converts the graph's records to JSON and reads call references back from loosely shaped JSON.
 * Symbols and edges have two forms, one building a Json value and one sending the same keys to a
 * JsonWriter. In the reading direction, call_reference_parts picks the items out and the loose_
 * helpers coerce each one, so a wrongly typed item becomes text or a number instead of an error.
 */
#include "model/serialize.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace korvane {
namespace {

// An absent value becomes null rather than a missing key, so the set of keys stays the same.
Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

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
    // NaN would pass through the clamp unchanged and make the cast undefined, so it reads as 0, as
    // do the infinities.
    if (!std::isfinite(v)) return 0;
    // For example, -2.7 gives -2 and 1e12 gives 2147483647 with a 32-bit int.
    return static_cast<int>(std::clamp(std::trunc(v), static_cast<double>(std::numeric_limits<int>::min()),
                                       static_cast<double>(std::numeric_limits<int>::max())));
  }
  // Booleans are a JSON type of their own, not caught by the number tests above; true reads as 1.
  if (item.is_boolean()) return item.get<bool>() ? 1 : 0;
  if (item.is_string()) {
    const std::string& s = item.get_ref<const std::string&>();
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    // If no digits were read, end still points at the start. "12abc" gives 12 and "abc" gives 0.
    return end != s.c_str() ? static_cast<int>(v) : 0;
  }
  return 0;
}

std::string kind_or_direct(const Json& item) {
  std::string kind = loose_text(item);
  return kind.empty() ? "direct" : kind;
}

}  // namespace

Json serialize_symbol(const Symbol& s) {
  return Json{{"id", s.id},
              {"name", s.name},
              {"kind", s.kind},
              {"file", s.file},
              {"line", s.line},
              {"end_line", s.end_line},
              {"col", s.col},
              {"visibility", s.visibility},
              {"signature", s.signature},
              {"return_type", s.return_type},
              {"params", s.params},
              {"docstring", s.docstring},
              {"pagerank", s.pagerank}};
}

// Keys and their order repeat those of serialize_symbol; a field added to one must be added to the
// other at the same place.
void write_symbol(JsonWriter& w, const Symbol& s) {
  w.begin_object();
  w.key("id"), w.value(s.id);
  w.key("name"), w.value(s.name);
  w.key("kind"), w.value(s.kind);
  w.key("file"), w.value(s.file);
  w.key("line"), w.value(s.line);
  w.key("end_line"), w.value(s.end_line);
  w.key("col"), w.value(s.col);
  w.key("visibility"), w.value(s.visibility);
  w.key("signature"), w.value(s.signature);
  w.key("return_type"), w.value(s.return_type);
  w.key("params"), w.value(s.params);
  w.key("docstring"), w.value(s.docstring);
  w.key("pagerank"), w.value(s.pagerank);
  w.end_object();
}

// Ends are written as texts because the numbers have meaning only within this graph's id table.
Json serialize_edge(const RepoGraph& graph, const Edge& e) {
  return Json{{"source", graph.source_of(e)}, {"target", graph.target_of(e)}, {"weight", e.weight}, {"kind", e.kind}};
}

// Must keep the same keys and order as serialize_edge.
void write_edge(JsonWriter& w, const RepoGraph& graph, const Edge& e) {
  w.begin_object();
  w.key("source"), w.value(graph.source_of(e));
  w.key("target"), w.value(graph.target_of(e));
  w.key("weight"), w.value(e.weight);
  w.key("kind"), w.value(e.kind);
  w.end_object();
}

Json serialize_import_binding(const JSImportBinding& b) {
  return Json{{"local_name", b.local_name},
              {"imported_name", b.imported_name},
              {"module", b.module},
              {"line", b.line},
              {"kind", b.kind}};
}

Json serialize_export_binding(const JSExportBinding& b) {
  return Json{{"exported_name", b.exported_name},
              {"source_name", optional_text(b.source_name)},
              {"module", optional_text(b.module)},
              {"line", b.line},
              {"kind", b.kind}};
}

Json serialize_route(const HttpRoute& r) {
  return Json{{"method", r.method}, {"path", r.path}, {"handler", r.handler},
              {"file", r.file},     {"line", r.line}, {"framework", r.framework}};
}

CallReference call_reference_parts(const Json& loose) {
  if (loose.is_array() && loose.size() >= 3) {
    return {loose_text(loose[0]), loose_int(loose[1]), kind_or_direct(loose[2])};
  }
  if (loose.is_array() && loose.size() == 2) return {loose_text(loose[0]), loose_int(loose[1]), "direct"};
  // Scalars, null and arrays of fewer than two items end here.
  if (!loose.is_object()) return {"", 0, "direct"};
  // Presence is checked before indexing because a lookup on a const value cannot add the missing
  // member.
  auto member = [&](const char* name) { return loose.contains(name) ? loose[name] : Json(nullptr); };
  return {loose_text(member("name")), loose.contains("line") ? loose_int(loose["line"]) : 0,
          kind_or_direct(member("kind"))};
}

}  // namespace korvane
