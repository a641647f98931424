// The serialised forms of the records, shared by every cache file and JSON report. Key orders are fixed.
#pragma once

#include "model/records.h"
#include "util/json.h"

namespace korvane {

// The serialised forms below list their record's fields as model/record_fields.h does; the Json forms and the
// streamed ones (JsonWriter) print the same text.

Json serialize_symbol(const Symbol& symbol);
void write_symbol(JsonWriter& writer, const Symbol& symbol);

Json serialize_edge(const RepoGraph& graph, const Edge& edge);
void write_edge(JsonWriter& writer, const RepoGraph& graph, const Edge& edge);

Json serialize_import_binding(const JSImportBinding& binding);
void write_import_binding(JsonWriter& writer, const JSImportBinding& binding);
Json serialize_export_binding(const JSExportBinding& binding);
void write_export_binding(JsonWriter& writer, const JSExportBinding& binding);
Json serialize_route(const HttpRoute& route);
void write_route(JsonWriter& writer, const HttpRoute& route);

// Every counter, as the session file stores them.
void write_scan_stats(JsonWriter& writer, const ScanStats& stats);
// The counters the JSON reports embed (all but "skipped_files"), as an object the caller may add to.
Json reported_scan_stats(const ScanStats& stats);

// Normalises the loose call-reference forms found in caches and parser output:
//  - an array of three or more items: (text of item 1, integer of item 2, text of item 3 or "direct" when empty/null);
//  - an array of exactly two items: (text, integer, "direct");
//  - anything else: members "name", "line", "kind" with defaults "", 0, "direct" (an empty kind reads "direct").
// Items that are not of the expected type read as their text form ("" for null) or as 0 for the line.
CallReference call_reference_parts(const Json& loose);

}  // namespace korvane
