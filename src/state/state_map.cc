/*
 * Turns enum-like definitions into lists of values, plus the lines that use them, by matching text
 * line by line rather than parsing. find_state_definitions makes two passes: first over the
 * graph's symbols, then over definition lines that only a text search finds. Both passes select by
 * name, load the text through read_state_file and hand it to fill_definition, which picks a
 * scanner by file extension. A definition that ends up without values is dropped. Lines are views
 * into the loaded text, so that text must outlive the scan, while the results own their strings.
 */
#include "state/state_map.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <unordered_set>

#include "topic/words.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/regex.h"
#include "util/text.h"

namespace korvane {
namespace {

constexpr size_t READER_TEXT_CHARS = 80;
// Counts the definition line itself, so the scan covers that line and the 80 after it.
constexpr size_t PYTHON_SCAN_LINES = 81;
constexpr size_t TS_TYPE_SCAN_LINES = 21;
// Counted from the line after "const (", with blank and comment lines included.
constexpr size_t GO_CONST_BLOCK_LINES = 200;

// Python's str.strip() for the blanks source lines hold.
std::string_view trim(std::string_view text) {
  // The range from tab to carriage return also strips the "\r" that a CRLF file leaves on each
  // line after splitting at "\n".
  auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f); };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Element i is line i + 1 of the file, which the reported line numbers rely on. Empty text gives
// one empty line, and a final newline gives an empty last line. The views point into `text`, so it
// must stay alive and unchanged.
std::vector<std::string_view> split_at_newlines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    size_t newline = text.find('\n', start);
    if (newline == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, newline - start));
    start = newline + 1;
  }
}

// The pattern text that matches `text` literally.
std::string regex_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Bytes from 0x80 up are copied unescaped, so that no backslash splits a multi-byte UTF-8
    // character. "State::On" becomes "State\:\:On".
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                       static_cast<unsigned char>(c) >= 0x80;
    if (!plain) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Adds `depth` changes of the braces of `text`; true when the depth reached 0 (counting stops there).
bool count_braces_until_closed(std::string_view text, int& depth) {
  // Braces are counted wherever they stand, in strings and comments too. With `depth` at 1, " A, B
  // }" brings it to 0 and returns true; "A { x: u8 }," goes to 2 and back to 1 and returns false.
  for (char c : text) {
    if (c == '{') ++depth;
    if (c == '}' && --depth == 0) return true;
  }
  return false;
}

// `index` is the 0-based position in the split lines; the stored line is 1-based.
void add_value(StateDefinition& definition, std::string_view name, size_t index) {
  definition.values.push_back({std::string(name), definition.file, static_cast<int>(index + 1)});
}

// The distinct value names, in order of first appearance.
std::vector<std::string> distinct_value_names(const StateDefinition& definition) {
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  for (const StateValue& value : definition.values) {
    if (seen.insert(value.name).second) names.push_back(value.name);
  }
  return names;
}

// The brace-delimited value walk of Rust and TypeScript enums, from the first line at or after the definition that
// holds "{". `opening_value` reads a value from the text after that "{" (or nothing); `body_value` from a body line
// at depth 1. The rest of the opening line is brace-counted too, so a body that closes on it ends the walk there
// instead of running into the code below.
template <typename OpeningValue, typename BodyValue>
void walk_braced_values(StateDefinition& definition, const std::vector<std::string_view>& lines,
                        OpeningValue&& opening_value, BodyValue&& body_value) {
  // Converts the 1-based line to an index; a line of 0 or less starts at the top of the file
  // instead of wrapping around.
  size_t i = static_cast<size_t>(std::max(definition.line, 1)) - 1;
  while (i < lines.size() && !contains(lines[i], "{")) ++i;
  if (i >= lines.size()) return;
  const std::string_view rest = lines[i].substr(lines[i].find('{') + 1);
  // Runs before the brace count, so a value on the opening line is still offered when the body
  // closes on that same line.
  opening_value(rest, i);
  int depth = 1;
  if (count_braces_until_closed(rest, depth)) return;
  for (++i; i < lines.size(); ++i) {
    // The line's braces are counted before it is offered, so the depth tested is the one at its
    // end. "Move {" leaves depth 2 and is passed over along with its fields, and the line that
    // brings the depth back to 1 is offered again.
    if (count_braces_until_closed(lines[i], depth)) return;
    if (depth == 1) body_value(lines[i], i);
  }
}

// Needs the values already collected, since the patterns are built from them. Every line of the
// file is searched, not just those after the definition.
void rust_writers_and_readers(StateDefinition& definition, const std::vector<std::string_view>& lines) {
  std::vector<std::pair<std::string, Regex>> uses;
  for (const std::string& value : distinct_value_names(definition)) {
    std::string written = definition.symbol_name + "::" + value;
    // The closing word boundary keeps State::On from matching inside State::Online.
    uses.emplace_back(written, Regex(regex_escape(written) + "\\b"));
  }
  const std::string prefix = definition.symbol_name + "::";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!contains(lines[i], prefix)) continue;  // every writer line holds the prefix
    for (const auto& [written, pattern] : uses) {
      if (pattern.contains(lines[i])) definition.writers.push_back({written, definition.file, static_cast<int>(i + 1)});
    }
    // Every line with the prefix is recorded here, including those just recorded as writers. The
    // name field holds the start of the trimmed line, not a value name, so a line that names two
    // values gives two writers but one reader.
    definition.readers.push_back(
        {std::string(utf8_prefix(trim(lines[i]), READER_TEXT_CHARS)), definition.file, static_cast<int>(i + 1)});
  }
}

// Words the value pattern could otherwise take for a variant at the start of a line.
bool is_rust_keyword_value(std::string_view name) {
  static constexpr std::array<std::string_view, 4> kWords = {"pub", "use", "where", "impl"};
  return std::find(kWords.begin(), kWords.end(), name) != kWords.end();
}

// The language family of a file by its lower-cased extension: 'r'ust, 't'ypescript, 'p'ython, 'g'o or 0.
char scanner_family(std::string_view path) {
  const std::string lowered = to_lower(path);
  size_t dot = lowered.rfind('.');
  size_t slash = lowered.rfind('/');
  // A dot before the last slash belongs to a directory: "pkg.v2/Makefile" has no extension and
  // gives 0.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return 0;
  std::string_view ext = std::string_view(lowered).substr(dot);
  if (ext == ".rs") return 'r';
  if (ext == ".ts" || ext == ".tsx" || ext == ".js" || ext == ".jsx") return 't';
  if (ext == ".py") return 'p';
  if (ext == ".go") return 'g';
  return 0;
}

bool is_state_kind(std::string_view kind) { return kind == "enum" || kind == "type" || kind == "class"; }

// Chooses definitions by name: exactly `symbol` when given, else containing a query word, else all.
class NameSelector {
 public:
  // Both arguments are copied, so the selector does not depend on the caller's strings. A query of
  // blanks alone yields no terms and so selects every name, like no query.
  NameSelector(const std::optional<std::string>& query, const std::optional<std::string>& symbol)
      : symbol_(symbol), terms_(query ? split_whitespace(to_lower(*query)) : std::vector<std::string>{}) {}
  bool takes(std::string_view name) const {
    if (symbol_) return name == *symbol_;
    if (terms_.empty()) return true;
    const std::string lowered = to_lower(name);
    // One matching word is enough: the query "order status" takes OrderKind, because "orderkind"
    // contains "order".
    return std::any_of(terms_.begin(), terms_.end(), [&](const std::string& t) { return contains(lowered, t); });
  }

 private:
  std::optional<std::string> symbol_;
  std::vector<std::string> terms_;
};

// Scans one definition over its file's text; false when it yields no value.
bool fill_definition(StateDefinition& definition, std::string_view text) {
  const std::vector<std::string_view> lines = split_at_newlines(text);
  switch (scanner_family(definition.file)) {
    case 'r':
      scan_rust_state(definition, lines);
      break;
    case 't':
      scan_ts_state(definition, lines);
      break;
    case 'p':
      scan_python_state(definition, lines);
      break;
    case 'g':
      scan_go_state(definition, lines);
      break;
    default:
      break;
  }
  return !definition.values.empty();
}

struct DefinitionLine {
  std::string name;
  std::string kind;
  int line = 0;
};

// The enum, type-alias and named-type definition lines of a TypeScript/JavaScript (`family` 't') or Go ('g') file.
std::vector<DefinitionLine> definition_lines(char family, std::string_view text) {
  // The patterns are static so that they are compiled once, not for every file.
  static const Regex ts_enum("^\\s*(?:(?:export|declare|const|default)\\s+)*enum\\s+([\\w$]+)\\s*(?:\\{|$)");
  static const Regex ts_type("^\\s*(?:(?:export|declare)\\s+)*type\\s+([\\w$]+)\\s*(?:<[^=]*>)?\\s*=");
  // The lookahead leaves out structs, interfaces and aliases: "type State int" is taken, "type
  // State struct {" and "type State = Other" are not.
  static const Regex go_type("^\\s*type\\s+(\\w+)\\s+(?!struct\\b|interface\\b|=)\\S");
  std::vector<DefinitionLine> found;
  const std::vector<std::string_view> lines = split_at_newlines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const int number = static_cast<int>(i + 1);
    if (family == 'g') {
      // A cheap substring test that spares most lines the regex; the pattern could not match
      // without this word.
      if (!contains(line, "type")) continue;
      if (auto m = go_type.match(line)) found.push_back({std::string(m->group(1)), "type", number});
    } else if (contains(line, "enum")) {
      if (auto m = ts_enum.match(line)) found.push_back({std::string(m->group(1)), "enum", number});
    } else if (contains(line, "type")) {
      if (auto m = ts_type.match(line)) found.push_back({std::string(m->group(1)), "type", number});
    }
  }
  return found;
}

// The definitions of the TypeScript/JavaScript and Go files that the symbol table has no state symbol for.
void add_definition_lines(const std::string& project_root, const RepoGraph& graph, const NameSelector& selector,
                          std::vector<StateDefinition>& definitions) {
  for (const auto& [file, ids] : graph.file_symbols) {
    const char family = scanner_family(file);
    if (family != 't' && family != 'g') continue;
    std::optional<std::string> text = read_state_file(project_root, file);
    if (!text || text->empty()) continue;
    // Lines the graph already has a state symbol on. The first pass handles those symbols, so
    // skipping their lines here keeps a definition from being listed twice. The comparison is by
    // line number, not by name.
    std::unordered_set<int> symbol_lines;
    for (const std::string& id : ids) {
      const Symbol* s = graph.find_symbol(id);
      if (s != nullptr && is_state_kind(s->kind)) symbol_lines.insert(s->line);
    }
    for (DefinitionLine& found : definition_lines(family, *text)) {
      if (symbol_lines.contains(found.line) || !selector.takes(found.name)) continue;
      // The name is moved out of `found` only here, after the selector has looked at it.
      StateDefinition definition{std::move(found.name), file, found.line, std::move(found.kind), {}, {}, {}};
      if (fill_definition(definition, *text)) definitions.push_back(std::move(definition));
    }
  }
}

Json value_list(const std::vector<StateValue>& values) {
  // Starts as an array so that an empty list is written as [] and the key keeps its type.
  Json list = Json::array();
  for (const StateValue& v : values) list.push_back(Json{{"name", v.name}, {"file", v.file}, {"line", v.line}});
  return list;
}

}  // namespace

Json to_json(const StateDefinition& d) {
  Json out = Json::object();
  out["symbol_name"] = d.symbol_name;
  out["file"] = d.file;
  out["line"] = d.line;
  out["kind"] = d.kind;
  out["values"] = value_list(d.values);
  out["writers"] = value_list(d.writers);
  out["readers"] = value_list(d.readers);
  return out;
}

std::optional<std::string> read_state_file(const std::string& project_root, std::string_view path) {
  const std::string root = resolve_path(project_root);
  const std::string resolved = resolve_path(join_path(root, path));
  // The added slash makes the prefix end at a directory boundary: with root "/work/app",
  // "/work/app-old/x.rs" is refused. A root of "/" already ends in one. Both sides are resolved
  // first, so ".." and links cannot make an outside path look like an inside one.
  if (!resolved.starts_with(root == "/" ? root : root + "/")) return std::nullopt;
  std::optional<std::string> bytes = read_file_bytes(resolved);
  if (!bytes) return std::nullopt;
  // Looks at the raw bytes, before decoding, so binary files cost no conversion.
  if (std::string_view(*bytes).substr(0, STATE_BINARY_PROBE_BYTES).find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string text = utf8_decode_replace(*bytes);
  // The limit is in characters, so the byte length kept depends on the text, and the cut never
  // falls inside a character.
  text.resize(utf8_prefix(text, STATE_FILE_MAX_CHARS).size());
  return text;
}

void scan_rust_state(StateDefinition& definition, const std::vector<std::string_view>& lines) {
  // Anchored at the start of the line, so a line gives at most one value: the word directly
  // followed by "=" or ",".
  static const Regex value("^\\s*(\\w+)\\s*(?:=|,)");
  auto take = [&](std::string_view text, size_t index) {
    if (auto m = value.match(text); m && !is_rust_keyword_value(m->group(1))) add_value(definition, m->group(1), index);
  };
  walk_braced_values(
      definition, lines,
      [&](std::string_view rest, size_t index) {
        if (!trim(rest).empty()) take(trim(rest), index);
      },
      take);
  // Must follow the walk, which supplies the value names to search for.
  rust_writers_and_readers(definition, lines);
}

void scan_ts_state(StateDefinition& definition, const std::vector<std::string_view>& lines) {
  if (definition.kind == "enum") {
    static const Regex member("^\\s*(\\w+)\\s*[=,]");
    walk_braced_values(
        definition, lines, [](std::string_view, size_t) {},
        [&](std::string_view line, size_t index) {
          if (auto m = member.match(line)) add_value(definition, m->group(1), index);
        });
  } else if (definition.kind == "type") {
    // The quoted text is the value, not the key before it: "| { status: 'idle' }" adds "idle". A
    // line may give several values.
    static const Regex keyed_text("(\\w+)\\s*:\\s*['\"]([^'\"]+)['\"]");
    const size_t first = static_cast<size_t>(std::max(definition.line, 1)) - 1;
    for (size_t i = first; i < lines.size() && i < first + TS_TYPE_SCAN_LINES; ++i) {
      for (const RegexMatch& m : keyed_text.find_all(lines[i])) add_value(definition, m.group(2), i);
    }
  }
}

void scan_python_state(StateDefinition& definition, const std::vector<std::string_view>& lines) {
  if (definition.kind != "class") return;
  // The right side must begin with auto(), digits or a quoted string, so members assigned from
  // other calls or names are not values.
  static const Regex assignment("^\\s*(\\w+)\\s*=\\s*(?:auto\\(\\)|\\d+|'[^']*'|\"[^\"]*\")");
  const size_t first = static_cast<size_t>(std::max(definition.line, 1)) - 1;
  bool in_body = false;
  for (size_t i = first; i < lines.size() && i < first + PYTHON_SCAN_LINES; ++i) {
    const std::string_view line = lines[i];
    const std::string_view trimmed = trim(line);
    if (!in_body) {
      // A class header may span several lines; the body starts after the first line that ends in
      // ":", and header lines are never read as values.
      in_body = trimmed.ends_with(":");
      continue;
    }
    const bool indented = !line.empty() && trim(line.substr(0, 1)).empty();
    // The body ends at the first unindented line with content. Blank lines and unindented comments
    // do not end it.
    if (!trimmed.empty() && !indented && !trimmed.starts_with("#")) break;
    if (auto m = assignment.match(line); m && !m->group(1).starts_with("_")) add_value(definition, m->group(1), i);
  }
  const std::vector<std::string> names = distinct_value_names(definition);
  // Starts again from the top of the file, since uses may come before the class. A line is
  // recorded once for each value it names.
  for (size_t i = 0; i < lines.size(); ++i) {
    for (const std::string& name : names) {
      const std::string used = definition.symbol_name + "." + name;
      if (!contains(lines[i], used)) continue;
      // Decided by the line's text alone: "state = Color.RED" and "return Color.RED" count as
      // writers, "print(Color.RED)" as a reader.
      const bool writes = contains(lines[i], "=") || contains(lines[i], "return");
      (writes ? definition.writers : definition.readers).push_back({used, definition.file, static_cast<int>(i + 1)});
    }
  }
}

void scan_go_state(StateDefinition& definition, const std::vector<std::string_view>& lines) {
  // A word character that is not a digit, then any word characters. It must fit the whole first
  // word, so "Open" passes and "1x" does not.
  static const Regex identifier("[^\\W\\d]\\w*");
  size_t i = static_cast<size_t>(std::max(definition.line, 1)) - 1;
  while (i < lines.size() && !trim(lines[i]).starts_with("const (")) ++i;
  // If no "const (" was found, `i` equals the line count and the loop does not run. Otherwise
  // `walked` bounds it even when no closing parenthesis turns up.
  for (size_t walked = 0, j = i + 1; i < lines.size() && j < lines.size() && walked < GO_CONST_BLOCK_LINES;
       ++j, ++walked) {
    if (contains(lines[j], ")")) break;
    const std::string_view trimmed = trim(lines[j]);
    if (trimmed.empty() || trimmed.starts_with("//")) continue;
    const std::vector<std::string> words = split_whitespace(trimmed);
    // Only the first word names the constant: "Open State = iota" adds "Open", and a bare "Closed"
    // below it adds "Closed".
    if (!words.empty() && identifier.fullmatch(words[0])) add_value(definition, words[0], j);
  }
}

std::vector<StateDefinition> find_state_definitions(const std::string& project_root, const RepoGraph& graph,
                                                    const std::optional<std::string>& query,
                                                    const std::optional<std::string>& symbol) {
  const NameSelector selector(query, symbol);
  std::vector<StateDefinition> definitions;
  for (const auto& entry : graph.symbols) {
    const Symbol& s = entry.second;
    if (!is_state_kind(s.kind) || !selector.takes(s.name)) continue;
    std::optional<std::string> text = read_state_file(project_root, s.file);
    if (!text || text->empty()) continue;
    StateDefinition definition{s.name, s.file, s.line, s.kind, {}, {}, {}};
    if (fill_definition(definition, *text)) definitions.push_back(std::move(definition));
  }
  // Runs last so that graph symbols keep their place ahead of the definitions found by text.
  add_definition_lines(project_root, graph, selector, definitions);
  return definitions;
}

}  // namespace korvane
