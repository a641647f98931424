/*
 * Reads what tsc, eslint, cargo, pyright, ruff and go print and sorts the issues found into errors
 * and warnings. The tsc and go parsers match each line against a regular expression and pass over
 * lines that do not fit. The others go through parse_json_output, where unreadable text ends as no
 * issues, and then require_shape, which throws when readable JSON has the wrong outer shape. Only
 * the tsc and cargo parsers take a file filter, and they count what it rejects in `dropped`.
 * Nothing but the two regular expressions outlives a call.
 */
#include "check/parsers.h"

#include <fmt/format.h>

#include <charconv>
#include <stdexcept>

#include "check/text_lines.h"
#include "util/json.h"
#include "util/json_fields.h"
#include "util/regex.h"
#include "util/text.h"

namespace korvane::check {

namespace {

constexpr size_t kMaxFixChars = 200;
// go vet puts this before the file of a type error it passes on from the compiler.
constexpr std::string_view kVetPrefix = "vet: ";

// Never throws, however long the digits are: "3000000000" fits a long long and is clamped to
// 2147483647, and a number too long even for a long long gives the same. Empty text, or text with
// anything after the digits, gives 0.
int to_int(std::string_view digits) {
  long long value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error == std::errc::result_out_of_range) return INT32_MAX;
  if (error != std::errc() || end != digits.data() + digits.size()) return 0;
  return value > INT32_MAX ? INT32_MAX : static_cast<int>(value);
}

// Reads the whole output as one JSON document; nullopt for empty or invalid text.
std::optional<Json> parse_json_output(std::string_view output) {
  // Blank output is what a tool with nothing to say leaves behind, so it is answered before the
  // JSON reader could reject it.
  if (trim(output).empty()) return std::nullopt;
  try {
    return json_loads(output);
  } catch (const JsonParseError&) {
    return std::nullopt;
  }
}

// Kept apart from parse_json_output on purpose: text that is not JSON is passed over, but valid
// JSON of the wrong kind throws, naming the tool and the expected shape.
void require_shape(bool ok, std::string_view tool, std::string_view expected) {
  if (!ok) throw std::runtime_error(fmt::format("unexpected {} output: expected {}", tool, expected));
}

// Integers outside the range of int are clamped rather than wrapped, a float loses its fraction
// (12.0 gives 12), and a value that is no number gives `fallback`.
int int_json_member(const Json& object, std::string_view key, int fallback = 0) {
  const Json& value = json_member(object, key);
  if (value.is_number_integer()) {
    int64_t n = value.get<int64_t>();
    return n > INT32_MAX ? INT32_MAX : (n < INT32_MIN ? INT32_MIN : static_cast<int>(n));
  }
  if (value.is_number_float()) return static_cast<int>(value.get<double>());
  return fallback;
}

// The result always holds a string, even for empty text, so a caller that wants no fix for empty
// text must test for that first.
std::optional<std::string> cut_fix(const std::string& text) { return std::string(utf8_prefix(text, kMaxFixChars)); }

// Every severity other than exactly "error" lands among the warnings; the issue keeps its own
// severity text.
void sort_issue(ParsedIssues& out, DiagnosticIssue issue) {
  if (issue.severity == "error") {
    out.errors.push_back(std::move(issue));
  } else {
    out.warnings.push_back(std::move(issue));
  }
}

DiagnosticIssue make_issue(std::string tool, std::string file, int line, int col, std::string severity,
                           std::string code, std::string message) {
  DiagnosticIssue issue;
  issue.tool = std::move(tool);
  issue.file = std::move(file);
  issue.line = line;
  issue.col = col;
  issue.severity = std::move(severity);
  issue.code = std::move(code);
  issue.message = std::move(message);
  return issue;
}

// Returns the first span marked primary, or the first span when none is marked, and null when
// there are none. The pointer leads into `spans`, so the JSON document must outlive its use.
const Json* primary_span(const Json& spans) {
  if (!spans.is_array() || spans.empty()) return nullptr;
  for (const Json& span : spans) {
    const Json& primary = json_member(span, "is_primary");
    if (primary.is_boolean() && primary.get<bool>()) return &span;
  }
  return &spans.front();
}

// Only the first child of level "help" counts; later ones are not looked at, even if the first has
// an empty message.
std::optional<std::string> first_help(const Json& children) {
  if (!children.is_array()) return std::nullopt;
  for (const Json& child : children) {
    if (json_text(child, "level") == "help") return cut_fix(json_text(child, "message"));
  }
  return std::nullopt;
}

void add_cargo_message(ParsedIssues& out, const Json& message, const FileFilter& keep_file) {
  std::string level = json_text(message, "level");
  // Messages of other levels, such as notes, are left out without being counted as dropped.
  if (level != "error" && level != "warning") return;
  const Json* span = primary_span(json_member(message, "spans"));
  std::string file = span ? json_text(*span, "file_name") : "";
  if (!keep_file(file)) {
    ++out.dropped;
    return;
  }
  DiagnosticIssue issue = make_issue("cargo", file, span ? int_json_member(*span, "line_start") : 0,
                                     span ? int_json_member(*span, "column_start") : 0, level,
                                     json_text(json_member(message, "code"), "code"), json_text(message, "message"));
  issue.suggested_fix = first_help(json_member(message, "children"));
  sort_issue(out, std::move(issue));
}

}  // namespace

ParsedIssues parse_tsc_output(std::string_view output, const FileFilter& keep_file) {
  static const Regex kLine(R"(^(.+)\((\d+),(\d+)\):\s+(error|warning)\s+(TS\d+):\s+(.+)$)");
  ParsedIssues out;
  for (std::string_view raw : split_lines(output)) {
    std::optional<RegexMatch> m = kLine.match(trim(raw));
    // Summary lines and the indented continuation of a long message do not match, so an issue
    // carries just the first line of its message.
    if (!m) continue;
    std::string file(m->group(1));
    if (!keep_file(file)) {
      ++out.dropped;
      continue;
    }
    sort_issue(out, make_issue("tsc", file, to_int(m->group(2)), to_int(m->group(3)), std::string(m->group(4)),
                               std::string(m->group(5)), std::string(m->group(6))));
  }
  return out;
}

ParsedIssues parse_eslint_output(std::string_view output) {
  ParsedIssues out;
  std::optional<Json> doc = parse_json_output(output);
  if (!doc) return out;
  require_shape(doc->is_array(), "eslint", "an array of file results");
  for (const Json& file_result : *doc) {
    require_shape(file_result.is_object(), "eslint", "file result objects");
    std::string file = json_text(file_result, "filePath");
    const Json& messages = json_member(file_result, "messages");
    // A file result without a message list is passed over and does not stop the files after it.
    if (!messages.is_array()) continue;
    for (const Json& entry : messages) {
      int severity = int_json_member(entry, "severity");
      // eslint numbers its severities: 1 is a warning and 2 an error. An entry without a severity
      // reads as 0 and is left out here.
      if (severity != 1 && severity != 2) continue;
      std::string code = json_text(entry, "ruleId");
      // An entry without a rule name gets the code "eslint", so its code is not left empty.
      DiagnosticIssue issue =
          make_issue("eslint", file, int_json_member(entry, "line"), int_json_member(entry, "column"),
                     severity == 2 ? "error" : "warning", code.empty() ? "eslint" : code, json_text(entry, "message"));
      const Json& fix = json_member(entry, "fix");
      std::string fix_text = json_text(fix, "text");
      // A fix that only deletes code has an empty replacement text and gives no suggestion.
      if (fix.is_object() && !fix.empty() && !fix_text.empty()) issue.suggested_fix = cut_fix(fix_text);
      sort_issue(out, std::move(issue));
    }
  }
  return out;
}

ParsedIssues parse_cargo_output(std::string_view output, const FileFilter& keep_file) {
  ParsedIssues out;
  for (std::string_view raw : split_lines(output)) {
    std::string_view line = trim(raw);
    if (line.empty()) continue;
    // Each line is parsed by itself because cargo's progress text from standard error follows the
    // JSON lines. Such text is not JSON and is skipped, while a line that is valid JSON but no
    // object, such as a bare number, throws below.
    std::optional<Json> doc = parse_json_output(line);
    if (!doc) continue;
    require_shape(doc->is_object(), "cargo", "one JSON object per line");
    // Cargo also reports built artifacts and the end of the build on lines of their own; only
    // compiler messages hold diagnostics.
    if (json_text(*doc, "reason") != "compiler-message") continue;
    add_cargo_message(out, json_member(*doc, "message"), keep_file);
  }
  return out;
}

ParsedIssues parse_pyright_output(std::string_view output) {
  ParsedIssues out;
  std::optional<Json> doc = parse_json_output(output);
  if (!doc) return out;
  require_shape(doc->is_object(), "pyright", "a JSON object");
  const Json& diagnostics = json_member(*doc, "generalDiagnostics");
  if (!diagnostics.is_array()) return out;
  for (const Json& entry : diagnostics) {
    const Json& start = json_member(json_member(entry, "range"), "start");
    std::string severity = json_text(entry, "severity", "error");
    DiagnosticIssue issue = make_issue("pyright", json_text(entry, "file"), int_json_member(start, "line") + 1,
                                       int_json_member(start, "character") + 1, severity,
                                       json_text(entry, "rule", "pyright"), json_text(entry, "message"));
    if (severity == "error") {
      out.errors.push_back(std::move(issue));
    } else {
      out.warnings.push_back(std::move(issue));
    }
  }
  return out;
}

ParsedIssues parse_ruff_output(std::string_view output) {
  ParsedIssues out;
  std::optional<Json> doc = parse_json_output(output);
  if (!doc) return out;
  require_shape(doc->is_array(), "ruff", "an array of diagnostics");
  // Rows and columns are taken as printed, with no shift as for pyright. The issue keeps the
  // severity ruff gave it, but goes to the errors whatever that is.
  for (const Json& entry : *doc) {
    const Json& location = json_member(entry, "location");
    DiagnosticIssue issue = make_issue("ruff", json_text(entry, "filename"), int_json_member(location, "row"),
                                       int_json_member(location, "column"), json_text(entry, "severity", "error"),
                                       json_text(entry, "code", "ruff"), json_text(entry, "message"));
    std::string content = json_text(json_member(entry, "fix"), "content");
    if (!content.empty()) issue.suggested_fix = cut_fix(content);
    out.errors.push_back(std::move(issue));
  }
  return out;
}

ParsedIssues parse_go_output(std::string_view output) {
  // Both numbers are required, so package headings such as "# example/pkg" and lines without a
  // column are passed over.
  static const Regex kLine(R"(^(.+\.go):(\d+):(\d+):\s+(.+)$)");
  ParsedIssues out;
  for (std::string_view line : split_lines(output)) {
    std::optional<RegexMatch> m = kLine.match(line);
    if (!m) continue;
    std::string_view file = m->group(1);
    // The greedy file group takes the prefix in with it: "vet: ./a.go:3:5: undefined: x" first
    // gives the file "vet: ./a.go", which is cut to "./a.go" so that it names a real path.
    if (file.starts_with(kVetPrefix)) file.remove_prefix(kVetPrefix.size());
    out.errors.push_back(make_issue("go", std::string(file), to_int(m->group(2)), to_int(m->group(3)), "error", "go",
                                    std::string(m->group(4))));
  }
  return out;
}

}  // namespace korvane::check
