// The serialised forms of the records, shared by every cache file and JSON report. Key orders are fixed.
#pragma once

#include "model/records.h"
#include "util/json.h"

namespace korvane {

// {"id","name","kind","file","line","end_line","col","visibility","signature","return_type","params","docstring",
//  "pagerank"} - note "signature" before "docstring".
Json serialize_symbol(const Symbol& symbol);
void write_symbol(JsonWriter& writer, const Symbol& symbol);

// {"source","target","weight","kind"}
Json serialize_edge(const RepoGraph& graph, const Edge& edge);
void write_edge(JsonWriter& writer, const RepoGraph& graph, const Edge& edge);

// {"local_name","imported_name","module","line","kind"}
Json serialize_import_binding(const JSImportBinding& binding);
// {"exported_name","source_name","module","line","kind"}; absent values are null.
Json serialize_export_binding(const JSExportBinding& binding);
// {"method","path","handler","file","line","framework"}
Json serialize_route(const HttpRoute& route);

// Normalises the loose call-reference forms found in caches and parser output:
//  - an array of three or more items: (text of item 1, integer of item 2, text of item 3 or "direct" when empty/null);
//  - an array of exactly two items: (text, integer, "direct");
//  - anything else: members "name", "line", "kind" with defaults "", 0, "direct" (an empty kind reads "direct").
// Items that are not of the expected type read as their text form ("" for null) or as 0 for the line.
CallReference call_reference_parts(const Json& loose);

}  // namespace korvane
