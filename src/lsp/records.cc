/*
 * Converts loosely shaped JSON from language servers into typed records, and those records back
 * into JSON with fixed keys. The readers go through a few tolerant helpers that treat a missing or
 * wrongly typed field as absent, so odd input mostly yields defaults instead of an exception.
 * Positions pass through one place that makes them 1-based, and file names through one that makes
 * them project-relative. Symbol trees are read and written recursively. The last function goes the
 * other way, finding the 0-based position of a name in a file on disk.
 */
#include "lsp/records.h"

#include <algorithm>
#include <array>
#include <climits>

#include "lsp/client.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/text.h"

namespace korvane {
namespace {

// The JSON text of a value that has no usable text field.
std::string text_form(const Json& value) { return json_dumps(value, JsonOptions{std::nullopt, false}); }

// Accepts integers, and floats within int range, which are cut toward zero (3.7 gives 3). NaN
// fails both comparisons and ends as nullopt, as do strings, booleans and null, so callers supply
// their own default with value_or.
std::optional<long long> whole_number(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_number_integer()) return it->get<long long>();
  if (it->is_number_float()) {
    double value = it->get<double>();
    if (value >= static_cast<double>(INT_MIN) && value <= static_cast<double>(INT_MAX)) {
      return static_cast<long long>(value);
    }
  }
  return std::nullopt;
}

// The clamp leaves room for the added one: 0 gives 1, and anything from INT_MAX - 1 up gives
// INT_MAX instead of overflowing.
int one_based(long long zero_based) {
  return static_cast<int>(std::clamp<long long>(zero_based, INT_MIN + 1LL, INT_MAX - 1LL) + 1);
}

// Gives a pointer into `object`, valid only while that value lives unchanged. A non-object and an
// absent key both give null, but a key holding JSON null gives a pointer to it, so callers that
// care must test for that.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// line, col, end_line, end_col of an LSP range: a missing end takes the start, a missing start is 0.
std::array<int, 4> range_positions(const Json* range) {
  static const Json empty = Json::object();
  const Json* start = range ? member(*range, "start") : nullptr;
  const Json* end = range ? member(*range, "end") : nullptr;
  long long line = whole_number(start ? *start : empty, "line").value_or(0);
  long long character = whole_number(start ? *start : empty, "character").value_or(0);
  long long end_line = whole_number(end ? *end : empty, "line").value_or(line);
  long long end_character = whole_number(end ? *end : empty, "character").value_or(character);
  return {one_based(line), one_based(character), one_based(end_line), one_based(end_character)};
}

// JSON null counts as absent and takes the fallback, while an empty string is kept as it is. Other
// types become their JSON text, so a numeric diagnostic code 2304 is stored as "2304".
std::string text_of(const Json& object, std::string_view key, std::string fallback) {
  const Json* value = member(object, key);
  if (!value || value->is_null()) return fallback;
  if (value->is_string()) return value->get<std::string>();
  return text_form(*value);
}

// True only for paths strictly below `root`; the root itself does not count, since it would leave
// an empty relative name. Testing for the slash after the prefix keeps "/a/bc" from passing as a
// child of "/a/b".
bool within(const std::string& path, const std::string& root) {
  if (root == "/") return path.size() > 1 && path[0] == '/';
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

// The order of `keys` is the order of preference; a key whose value is not an object is passed
// over as if absent.
const Json* range_object(const Json& item, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    const Json* range = member(item, key);
    if (range && range->is_object()) return range;
  }
  return nullptr;
}

// One hover entry: a text as it is, an object's "value" (its JSON text without one), anything else its JSON text.
std::string hover_part(const Json& part) {
  if (part.is_string()) return part.get<std::string>();
  if (part.is_object()) {
    const Json* value = member(part, "value");
    if (!value) return text_form(part);
    return value->is_string() ? value->get<std::string>() : text_form(*value);
  }
  return text_form(part);
}

// The separator goes before every entry but the first, so an empty entry still leaves its line
// break and an empty list gives "".
std::string hover_list(const Json& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '\n';
    out += hover_part(parts[i]);
  }
  return out;
}

// Calls parse_lsp_symbol_tree for the children, which calls this again for each of them, so the
// depth of recursion follows the nesting of the input.
LspSymbolInfo symbol_from_lsp(const Json& item) {
  LspSymbolInfo symbol;
  symbol.name = text_of(item, "name", "");
  // Clamped first because the kind comes from the server and may not fit an int; a missing kind
  // becomes 0 and is named "kind0".
  symbol.kind = static_cast<int>(std::clamp<long long>(whole_number(item, "kind").value_or(0), INT_MIN, INT_MAX));
  symbol.kind_name = lsp_symbol_kind_name(symbol.kind);
  const Json* range = member(item, "range");
  // DocumentSymbol carries its own range, SymbolInformation keeps it under "location". An empty
  // range object also falls through to the location; when neither gives an object, all four
  // positions become 1.
  if (!range || !range->is_object() || range->empty()) {
    const Json* location = member(item, "location");
    range = location ? member(*location, "range") : nullptr;
  }
  auto [line, col, end_line, end_col] = range_positions(range && range->is_object() ? range : nullptr);
  symbol.line = line;
  symbol.col = col;
  symbol.end_line = end_line;
  symbol.end_col = end_col;
  symbol.detail = text_of(item, "detail", "");
  if (const Json* children = member(item, "children")) symbol.children = parse_lsp_symbol_tree(*children);
  return symbol;
}

}  // namespace

Json location_to_dict(const LspLocation& location) {
  Json out = Json::object();
  out["file"] = location.file;
  out["line"] = location.line;
  out["col"] = location.col;
  out["end_line"] = location.end_line;
  out["end_col"] = location.end_col;
  return out;
}

Json diagnostic_to_dict(const LspDiagnostic& diagnostic) {
  Json out = Json::object();
  out["file"] = diagnostic.file;
  out["line"] = diagnostic.line;
  out["col"] = diagnostic.col;
  out["end_line"] = diagnostic.end_line;
  out["end_col"] = diagnostic.end_col;
  out["severity"] = diagnostic.severity;
  out["code"] = diagnostic.code;
  out["message"] = diagnostic.message;
  out["source"] = diagnostic.source;
  return out;
}

// The three lists are written as arrays even when empty, so a reader of the output finds the same
// keys whatever the status.
Json run_result_to_dict(const LspRunResult& result) {
  Json out = Json::object();
  out["server"] = result.server;
  out["language"] = result.language;
  out["status"] = result.status;
  out["command"] = result.command;
  out["workspaceRoot"] = result.workspace_root;
  out["reason"] = result.reason;
  out["durationMs"] = result.duration_ms;
  Json diagnostics = Json::array();
  for (const LspDiagnostic& diagnostic : result.diagnostics) diagnostics.push_back(diagnostic_to_dict(diagnostic));
  out["diagnostics"] = std::move(diagnostics);
  Json definitions = Json::array();
  for (const LspLocation& location : result.definitions) definitions.push_back(location_to_dict(location));
  out["definitions"] = std::move(definitions);
  Json references = Json::array();
  for (const LspLocation& location : result.references) references.push_back(location_to_dict(location));
  out["references"] = std::move(references);
  return out;
}

// Children are converted by the same function, so the output nests exactly as deep as the record.
Json symbol_info_to_dict(const LspSymbolInfo& symbol) {
  Json out = Json::object();
  out["name"] = symbol.name;
  out["kind"] = symbol.kind;
  out["kind_name"] = symbol.kind_name;
  out["file"] = symbol.file;
  out["line"] = symbol.line;
  out["end_line"] = symbol.end_line;
  out["col"] = symbol.col;
  out["end_col"] = symbol.end_col;
  out["detail"] = symbol.detail;
  Json children = Json::array();
  for (const LspSymbolInfo& child : symbol.children) children.push_back(symbol_info_to_dict(child));
  out["children"] = std::move(children);
  return out;
}

std::string lsp_symbol_kind_name(int kind) {
  static const char* const names[] = {
      "file",        "module",      "namespace", "package",   "class",         "method",   "property",
      "field",       "constructor", "enum",      "interface", "function",      "variable", "constant",
      "string",      "number",      "boolean",   "array",     "object",        "key",      "null",
      "enum member", "struct",      "event",     "operator",  "type parameter"};
  // The table starts at kind 1, hence the shift: 1 gives "file", 26 gives "type parameter", 27
  // gives "kind27". Both bounds must follow the table if it changes.
  if (kind >= 1 && kind <= 26) return names[kind - 1];
  return "kind" + std::to_string(kind);
}

std::string severity_name(const Json& severity) {
  long long value = 3;
  if (severity.is_number_integer()) value = severity.get<long long>();
  // A float counts only when it is exactly 1 or 2, so 1.0 is an error but 1.5 is info; it is not
  // truncated as in whole_number.
  if (severity.is_number_float()) value = severity.get<double>() == 1.0 ? 1 : severity.get<double>() == 2.0 ? 2 : 3;
  if (value == 1) return "error";
  if (value == 2) return "warning";
  return "info";
}

std::string record_path(const std::string& project_root, std::string_view uri) {
  std::string path = uri_to_path(uri);
  std::string resolved = resolve_path(path);
  // The resolved form decides whether the file is inside and supplies the relative name. With root
  // "/w/app", "/w/app/src/a.ts" loses 7 characters and becomes "src/a.ts"; root "/" already ends
  // in its slash, so only one is cut.
  if (within(resolved, project_root)) return resolved.substr(project_root == "/" ? 1 : project_root.size() + 1);
  // Outside the root the unresolved path is kept, with backslashes turned into "/".
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// The file comes from the publication, since its items carry no URI of their own; everything else
// comes from `item`.
LspDiagnostic diagnostic_from_lsp(const std::string& project_root, const Json& params, const Json& item) {
  LspDiagnostic diagnostic;
  diagnostic.file = record_path(project_root, text_of(params, "uri", ""));
  const Json* range = member(item, "range");
  auto [line, col, end_line, end_col] = range_positions(range && range->is_object() ? range : nullptr);
  diagnostic.line = line;
  diagnostic.col = col;
  diagnostic.end_line = end_line;
  diagnostic.end_col = end_col;
  const Json* severity = member(item, "severity");
  diagnostic.severity = severity_name(severity ? *severity : Json());
  diagnostic.code = text_of(item, "code", "");
  diagnostic.message = text_of(item, "message", "");
  diagnostic.source = text_of(item, "source", "lsp");
  return diagnostic;
}

std::optional<LspLocation> location_from_lsp(const std::string& project_root, const Json& item) {
  const Json* uri = member(item, "uri");
  // "targetUri" is tried only when "uri" is missing or not a string; an empty "uri" string rejects
  // the item without trying it.
  if (!uri || !uri->is_string()) uri = member(item, "targetUri");
  if (!uri || !uri->is_string() || uri->get_ref<const std::string&>().empty()) return std::nullopt;
  // For a LocationLink the selection range wins over the full target range, so the record points
  // at the name when the server gives both.
  const Json* range = range_object(item, {"range", "targetSelectionRange", "targetRange"});
  if (!range) return std::nullopt;
  LspLocation location;
  location.file = record_path(project_root, uri->get_ref<const std::string&>());
  auto [line, col, end_line, end_col] = range_positions(range);
  location.line = line;
  location.col = col;
  location.end_line = end_line;
  location.end_col = end_col;
  return location;
}

std::vector<LspLocation> normalize_lsp_locations(const std::string& project_root, const Json& answer) {
  std::vector<LspLocation> out;
  if (answer.is_null()) return out;
  auto add = [&](const Json& item) {
    if (!item.is_object()) return;
    std::optional<LspLocation> location = location_from_lsp(project_root, item);
    // Compared after conversion on all five fields, so two URIs that lead to the same file and
    // range count as one. The search is linear in the results kept so far.
    if (location && std::find(out.begin(), out.end(), *location) == out.end()) out.push_back(std::move(*location));
  };
  if (answer.is_array()) {
    for (const Json& item : answer) add(item);
  } else {
    add(answer);
  }
  return out;
}

std::vector<LspSymbolInfo> parse_lsp_symbol_tree(const Json& answer) {
  std::vector<LspSymbolInfo> out;
  if (!answer.is_array()) return out;
  for (const Json& item : answer) {
    if (item.is_object()) out.push_back(symbol_from_lsp(item));
  }
  return out;
}

std::string parse_hover_response(const Json& answer) {
  if (answer.is_null()) return "";
  if (answer.is_string()) return answer.get<std::string>();
  if (answer.is_array()) return hover_list(answer);
  if (!answer.is_object()) return text_form(answer);
  // A non-empty "value" at the top level wins over "contents"; an empty one or one of another type
  // is ignored and "contents" is tried next. An object with neither is returned as its JSON text.
  const Json* value = member(answer, "value");
  if (value && value->is_string() && !value->get_ref<const std::string&>().empty()) return value->get<std::string>();
  const Json* contents = member(answer, "contents");
  if (!contents) return text_form(answer);
  if (contents->is_array()) return hover_list(*contents);
  return hover_part(*contents);
}

SymbolPosition symbol_position(const std::string& project_root, const std::string& file_path, int line,
                               std::string_view symbol_name) {
  // Every early return below hands back this partly filled position, with the file and line set
  // and the character still 0, so callers cannot tell a missing line from a name at column 0.
  SymbolPosition position;
  position.file = resolve_path(join_path(project_root, file_path));
  position.line = std::max(0, line - 1);
  std::optional<std::string> bytes = read_file_bytes(position.file);
  if (!bytes) return position;
  std::string text = utf8_decode_replace(*bytes);
  size_t start = 0;
  // Skips one line feed per preceding line: for `line` 3, position.line is 2 and `start` ends just
  // after the second line feed.
  for (int i = 0; i < position.line; ++i) {
    size_t newline = text.find('\n', start);
    if (newline == std::string::npos) return position;
    start = newline + 1;
  }
  if (start >= text.size() && position.line > 0) return position;
  size_t end = text.find('\n', start);
  std::string_view row =
      std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start);
  // A plain substring search without word boundaries: "id" in "width = id" is found at 1, inside
  // "width". The byte offset is then turned into code points, so in "é = foo" the name is at byte
  // 5 but character 4.
  size_t hit = row.find(symbol_name);
  if (hit != std::string_view::npos) position.character = static_cast<int>(count_code_points(row.substr(0, hit)));
  return position;
}

}  // namespace korvane
