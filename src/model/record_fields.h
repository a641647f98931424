// One field table per stored record: each field's JSON key, the member that holds it and whether a stored row
// without it is unusable, in the order every stored form lists them. The serialised forms, the session file's
// writer and both of its readers, its binary copy and the incremental cache all take their fields from here, so
// that adding a field to a stored record is one edit (plus a new format number where a layout is versioned).
//
// Each table is a tuple of Field values; for_each_field and visit_field walk it at compile time, so a reader or
// writer built on it is as direct as one that names every field.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>

#include "model/records.h"

namespace korvane {

template <typename Record, typename Value>
struct Field {
  std::string_view key;
  Value Record::*member;
  bool required = false;
};

// {"id","name","kind","file","line","end_line","col","visibility","signature","return_type","params","docstring",
//  "pagerank"}: note "signature" before "docstring".
inline constexpr std::tuple SYMBOL_FIELDS{
    Field<Symbol, std::string>{"id", &Symbol::id, true},
    Field<Symbol, std::string>{"name", &Symbol::name, true},
    Field<Symbol, std::string>{"kind", &Symbol::kind, true},
    Field<Symbol, std::string>{"file", &Symbol::file, true},
    Field<Symbol, int>{"line", &Symbol::line, true},
    Field<Symbol, int>{"end_line", &Symbol::end_line},
    Field<Symbol, int>{"col", &Symbol::col},
    Field<Symbol, std::string>{"visibility", &Symbol::visibility},
    Field<Symbol, std::string>{"signature", &Symbol::signature},
    Field<Symbol, std::string>{"return_type", &Symbol::return_type},
    Field<Symbol, std::string>{"params", &Symbol::params},
    Field<Symbol, std::string>{"docstring", &Symbol::docstring},
    Field<Symbol, double>{"pagerank", &Symbol::pagerank},
};

// {"source","target","weight","kind"}; source and target are interned ids (RepoGraph::ids), stored as their texts.
inline constexpr std::tuple EDGE_FIELDS{
    Field<Edge, uint32_t>{"source", &Edge::source, true},
    Field<Edge, uint32_t>{"target", &Edge::target, true},
    Field<Edge, double>{"weight", &Edge::weight},
    Field<Edge, std::string>{"kind", &Edge::kind},
};

// {"local_name","imported_name","module","line","kind"}
inline constexpr std::tuple IMPORT_BINDING_FIELDS{
    Field<JSImportBinding, std::string>{"local_name", &JSImportBinding::local_name, true},
    Field<JSImportBinding, std::string>{"imported_name", &JSImportBinding::imported_name, true},
    Field<JSImportBinding, std::string>{"module", &JSImportBinding::module, true},
    Field<JSImportBinding, int>{"line", &JSImportBinding::line, true},
    Field<JSImportBinding, std::string>{"kind", &JSImportBinding::kind},
};

// {"exported_name","source_name","module","line","kind"}; absent values are null.
inline constexpr std::tuple EXPORT_BINDING_FIELDS{
    Field<JSExportBinding, std::string>{"exported_name", &JSExportBinding::exported_name, true},
    Field<JSExportBinding, std::optional<std::string>>{"source_name", &JSExportBinding::source_name},
    Field<JSExportBinding, std::optional<std::string>>{"module", &JSExportBinding::module},
    Field<JSExportBinding, int>{"line", &JSExportBinding::line, true},
    Field<JSExportBinding, std::string>{"kind", &JSExportBinding::kind},
};

// {"method","path","handler","file","line","framework"}
inline constexpr std::tuple ROUTE_FIELDS{
    Field<HttpRoute, std::string>{"method", &HttpRoute::method, true},
    Field<HttpRoute, std::string>{"path", &HttpRoute::path, true},
    Field<HttpRoute, std::string>{"handler", &HttpRoute::handler, true},
    Field<HttpRoute, std::string>{"file", &HttpRoute::file, true},
    Field<HttpRoute, int>{"line", &HttpRoute::line, true},
    Field<HttpRoute, std::string>{"framework", &HttpRoute::framework, true},
};

// {"name","line","kind"}: the members of a call reference's object form; the session file stores the same three
// as an array [name, line, kind].
inline constexpr std::tuple CALL_REFERENCE_FIELDS{
    Field<CallReference, std::string>{"name", &CallReference::name, true},
    Field<CallReference, int>{"line", &CallReference::line, true},
    Field<CallReference, std::string>{"kind", &CallReference::kind},
};

// The scan counters as the session file stores them; the JSON reports' scan statistics are all of them but the
// last (see SCAN_STATS_REPORTED).
inline constexpr std::tuple SCAN_STATS_FIELDS{
    Field<ScanStats, int64_t>{"listed_source_files", &ScanStats::listed_source_files},
    Field<ScanStats, int64_t>{"selected_source_files", &ScanStats::selected_source_files},
    Field<ScanStats, int64_t>{"processed_files", &ScanStats::processed_files},
    Field<ScanStats, int64_t>{"filtered_path_files", &ScanStats::filtered_path_files},
    Field<ScanStats, int64_t>{"filtered_large_files", &ScanStats::filtered_large_files},
    Field<ScanStats, int64_t>{"truncated_files", &ScanStats::truncated_files},
    Field<ScanStats, std::vector<std::string>>{"failed_files", &ScanStats::failed_files},
    Field<ScanStats, int64_t>{"scan_duration_ms", &ScanStats::scan_duration_ms},
    Field<ScanStats, bool>{"timeout_triggered", &ScanStats::timeout_triggered},
    Field<ScanStats, int64_t>{"skipped_files", &ScanStats::skipped_files},
};
// How many of the leading scan counters the reports embed: "skipped_files" is the session file's alone.
inline constexpr size_t SCAN_STATS_REPORTED = std::tuple_size_v<decltype(SCAN_STATS_FIELDS)> - 1;

template <typename Fields>
inline constexpr size_t field_count = std::tuple_size_v<std::remove_cvref_t<Fields>>;

// Calls visit(field, index) for each field in order.
template <typename Fields, typename Visit>
constexpr void for_each_field(const Fields& fields, Visit&& visit) {
  std::apply(
      [&](const auto&... field) {
        size_t index = 0;
        (visit(field, index++), ...);
      },
      fields);
}

// Calls visit(field) for the field at `position`; nothing when there is none.
template <typename Fields, typename Visit>
constexpr void visit_field(const Fields& fields, size_t position, Visit&& visit) {
  std::apply(
      [&](const auto&... field) {
        size_t index = 0;
        ((index++ == position ? visit(field) : void()), ...);
      },
      fields);
}

// The keys, in order.
template <typename Fields>
constexpr std::array<std::string_view, field_count<Fields>> field_keys(const Fields& fields) {
  std::array<std::string_view, field_count<Fields>> keys{};
  for_each_field(fields, [&](const auto& field, size_t index) { keys[index] = field.key; });
  return keys;
}

// A bit per required field, by position.
template <typename Fields>
constexpr uint32_t required_field_bits(const Fields& fields) {
  uint32_t bits = 0;
  for_each_field(fields, [&](const auto& field, size_t index) {
    if (field.required) bits |= uint32_t{1} << index;
  });
  return bits;
}

}  // namespace korvane
