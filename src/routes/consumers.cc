/*
 * Finds literal request paths in source text by regular expression and ties each one to a declared
 * HTTP route. The route list is first turned into a matcher that holds a ready-made pattern for
 * parameterised paths. The files are then taken in sorted order: the extension picks the pattern
 * set, the start of the file is read and decoded, and each captured literal goes through the
 * filters before the matcher sees it. Results gather in one map passed by reference through the
 * whole search, so file order, pattern order and position in the text together fix the order of
 * its keys and entries.
 */
#include "routes/consumers.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <memory>
#include <unordered_map>

#include "parse/languages.h"
#include "util/fs.h"
#include "util/regex.h"
#include "util/text.h"

namespace korvane {

namespace {

// Both limits count decoded characters, not bytes, so text outside ASCII takes up more bytes than
// these numbers.
constexpr size_t kSearchedChars = 65536;
constexpr size_t kContextChars = 80;

const Regex& colon_parameter() {
  static const Regex re(R"re(:(\w+))re");
  return re;
}

// Excluding both braces inside the pair keeps neighbours apart: "{a}{b}" gives two matches, not
// one. An empty "{}" counts as a parameter too.
const Regex& brace_parameter() {
  static const Regex re(R"re(\{[^{}]*\})re");
  return re;
}

// Every set is a function-local static, so the first call compiles the patterns of all languages,
// whichever one it asks for, and later calls only return references. Group 1 must be the path in
// every pattern, because the search reads that group alone.
const std::vector<Regex>& patterns_for(std::string_view language) {
  static const std::vector<Regex> script = [] {
    std::vector<Regex> v;
    v.emplace_back(R"re(fetch\s*\(\s*['"`](/[^'"`)]*)['"`])re");
    // The pattern before this one stops at a ")", so it misses a template literal with a call
    // inside, such as `/users/${id(x)}`. This one runs to the closing backtick and captures it
    // whole.
    v.emplace_back(R"re(fetch\s*\(\s*`(/[^`]*)`)re");
    v.emplace_back(R"re(axios\.(?:get|post|put|patch|delete|head|options)\s*\(\s*['"`](/[^'"`)]*)['"`])re");
    v.emplace_back(R"re(axios\.(?:get|post|put|patch|delete|head|options)\s*\(\s*`(/[^`]*)`)re");
    return v;
  }();
  static const std::vector<Regex> python = [] {
    std::vector<Regex> v;
    v.emplace_back(R"re(requests\.(?:get|post|put|patch|delete|head|options)\s*\(\s*['"](/[^'"]*)['"])re");
    v.emplace_back(R"re(httpx\.(?:get|post|put|patch|delete|head|options)\s*\(\s*['"](/[^'"]*)['"])re");
    v.emplace_back(R"re(client\.(?:get|post|put|patch|delete|head|options)\s*\(\s*['"](/[^'"]*)['"])re");
    v.emplace_back(R"re(\.get\s*\(\s*['"](/[^'"]*)['"])re");
    v.emplace_back(R"re(\.post\s*\(\s*['"](/[^'"]*)['"])re");
    return v;
  }();
  static const std::vector<Regex> rust = [] {
    std::vector<Regex> v;
    // The "re" delimiter is needed here: the pattern itself contains )" and a plain raw string
    // would end there. The Rust and Go patterns capture any string, not just those starting with
    // "/", and leave that test to the search.
    v.emplace_back(R"re(\.get\s*\(\s*"([^"]*)"\s*\))re");
    v.emplace_back(R"re(\.post\s*\(\s*"([^"]*)"\s*\))re");
    v.emplace_back(R"re(\.put\s*\(\s*"([^"]*)"\s*\))re");
    v.emplace_back(R"re(\.delete\s*\(\s*"([^"]*)"\s*\))re");
    v.emplace_back(R"re(\.patch\s*\(\s*"([^"]*)"\s*\))re");
    v.emplace_back(R"re(\.request\s*\(\s*Method::\w+,\s*"([^"]*))re");
    return v;
  }();
  static const std::vector<Regex> go = [] {
    std::vector<Regex> v;
    v.emplace_back(R"re(http\.Get\s*\(\s*"([^"]*)"\s*\))re");
    // No closing parenthesis is asked for, since further arguments follow the URL in this call.
    v.emplace_back(R"re(http\.Post\s*\(\s*"([^"]*))re");
    v.emplace_back(R"re(http\.NewRequest\s*\(\s*"[A-Z]+",\s*"([^"]*))re");
    return v;
  }();
  static const std::vector<Regex> none;
  if (language == "script") return script;
  if (language == "python") return python;
  if (language == "rust") return rust;
  if (language == "go") return go;
  return none;
}

// A Python function header: the line that names a decorated handler.
const Regex& python_def_line() {
  static const Regex re(R"re(^\s*(?:async\s+)?def\s)re");
  return re;
}

// White space as Python's str.isspace() sees it, so contexts are stripped the way users expect.
bool is_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Decodes the code point starting at `i` (valid UTF-8 assumed) and returns its length in bytes.
size_t decode_at(std::string_view s, size_t i, char32_t& cp) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  if (i + len > s.size()) len = 1;
  // The mask keeps the payload bits of the lead byte. For C2 A0, len is 2 and the mask 0x1F,
  // leaving 2; the next byte adds its low six bits, 0x20, which gives 0xA0, a no-break space.
  cp = len == 1 ? c : c & (0xFF >> (len + 1));
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return len;
}

// Returns a view into `s`, empty when the text is all white space.
std::string_view strip(std::string_view s) {
  size_t begin = 0;
  char32_t cp;
  while (begin < s.size()) {
    size_t len = decode_at(s, begin, cp);
    if (!is_space(cp)) break;
    begin += len;
  }
  size_t end = s.size();
  while (end > begin) {
    // Going backwards, the last byte may be the middle of a character, so step over the
    // continuation bytes (10xxxxxx) to its lead byte before decoding.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    decode_at(s, start, cp);
    if (!is_space(cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

// Line lookup for one text: 1-based line numbers and line texts without their newline.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {
    starts_.push_back(0);
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') starts_.push_back(i + 1);
    }
  }
  int line_of(size_t offset) const {
    return static_cast<int>(std::upper_bound(starts_.begin(), starts_.end(), offset) - starts_.begin());
  }
  int count() const { return static_cast<int>(starts_.size()); }
  // `line` must be between 1 and count(); it is not checked.
  std::string_view text(int line) const {
    size_t begin = starts_[line - 1];
    size_t end = static_cast<size_t>(line) < starts_.size() ? starts_[line] - 1 : text_.size();
    return text_.substr(begin, end - begin);
  }

 private:
  std::string_view text_;
  std::vector<size_t> starts_;
};

// True when the literal on `line` declares one of the file's own routes: it sits on a handler line, or (Python) in
// a decorator whose decorated function header is a handler line. FastAPI's `@app.get("/x")` would otherwise
// read as a client call of its own route.
bool declares_route(const Lines& lines, int line, std::string_view language, const std::vector<int>& route_lines) {
  if (route_lines.empty()) return false;
  if (std::binary_search(route_lines.begin(), route_lines.end(), line)) return true;
  if (language != "python" || strip(lines.text(line)).substr(0, 1) != "@") return false;
  for (int next = line; next <= route_lines.back() && next <= lines.count(); ++next) {
    if (python_def_line().contains(lines.text(next)))
      return std::binary_search(route_lines.begin(), route_lines.end(), next);
  }
  return false;
}

// The first characters of a file, decoded as UTF-8 with replacement. Reads only as many bytes as can hold them.
std::optional<std::string> read_searched_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Every code point takes at most 4 bytes and every replaced byte gives one, so this many bytes always hold the
  // searched characters whole.
  std::string bytes(kSearchedChars * 4 + 4, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the buffer sets the end and fail bits but not the bad bit, so it is kept,
  // and gcount() tells how much was really read.
  if (in.bad()) return std::nullopt;
  bytes.resize(static_cast<size_t>(in.gcount()));
  std::string text = utf8_decode_replace(bytes);
  text.resize(utf8_prefix(text, kSearchedChars).size());
  return text;
}

}  // namespace

std::string route_key(const HttpRoute& route) { return route.method + " " + route.path; }

std::string normalize_route_path(std::string_view path) {
  std::string out;
  size_t pos = 0;
  // `pos` is the end of the previous match, so the text between parameters is copied unchanged:
  // "/a/:x/b/:y" becomes "/a/{x}/b/{y}".
  for (const RegexMatch& m : colon_parameter().find_all(path)) {
    out.append(path.substr(pos, m.begin() - pos));
    out += '{';
    out.append(m.group(1));
    out += '}';
    pos = m.end();
  }
  out.append(path.substr(pos));
  return out;
}

struct RouteMatcher::Candidate {
  std::string key;
  std::string path;
  std::string normalized;
  std::unique_ptr<Regex> dynamic;     // the normalised path with each {parameter} as [^/]+; null without parameters
  std::optional<std::string> prefix;  // the normalised path before its last "/{", when it has a "{"
};

namespace {

// A regular expression that matches exactly `normalized`, each brace parameter standing for [^/]+.
std::unique_ptr<Regex> dynamic_pattern(std::string_view normalized) {
  std::vector<RegexMatch> params = brace_parameter().find_all(normalized);
  if (params.empty()) return nullptr;
  std::string pattern;
  auto literal = [&](std::string_view text) {
    for (char c : text) {
      unsigned char u = static_cast<unsigned char>(c);
      // Letters and digits stay bare because a backslash would give some of them a meaning, as in
      // \d. Bytes from 0x80 up also stay bare, so multi-byte characters remain whole.
      // "/users/{id}" becomes \/users\/[^/]+.
      if (u < 0x80 && !std::isalnum(u)) pattern += '\\';
      pattern += c;
    }
  };
  size_t pos = 0;
  for (const RegexMatch& m : params) {
    literal(normalized.substr(pos, m.begin() - pos));
    pattern += "[^/]+";
    pos = m.end();
  }
  literal(normalized.substr(pos));
  try {
    return std::make_unique<Regex>(pattern);
  } catch (const RegexError&) {
    return nullptr;  // a path that is not valid UTF-8 cannot match a decoded literal anyway
  }
}

}  // namespace

// Candidates keep the order of `routes`, which decides between routes that fit a literal equally
// well.
RouteMatcher::RouteMatcher(const std::vector<HttpRoute>& routes) {
  candidates_.reserve(routes.size());
  for (const HttpRoute& route : routes) {
    Candidate c;
    c.key = route_key(route);
    c.path = route.path;
    c.normalized = normalize_route_path(route.path);
    c.dynamic = dynamic_pattern(c.normalized);
    if (c.normalized.find('{') != std::string::npos) {
      size_t cut = c.normalized.rfind("/{");
      // "/users/{id}" gives "/users". A path whose brace never follows a slash, such as "/v{n}",
      // is kept whole as its own prefix.
      c.prefix = cut == std::string::npos ? c.normalized : c.normalized.substr(0, cut);
    }
    candidates_.push_back(std::move(c));
  }
}

// Defined here because destroying the vector needs the complete Candidate, which the header only
// declares.
RouteMatcher::~RouteMatcher() = default;

std::optional<RouteMatcher::Match> RouteMatcher::match(std::string_view literal) const {
  std::optional<Match> chosen;
  for (const Candidate& c : candidates_) {
    if (literal == c.path || literal == c.normalized) return Match{c.key, "high", "exact_literal"};
    // A weaker match does not end the scan, since a later route may still equal the literal: with
    // /users/:id before /users/me, the literal "/users/me" first fits the former and then returns
    // the latter as "high".
    if (chosen) continue;
    if (c.dynamic && c.dynamic->fullmatch(literal)) {
      chosen = Match{c.key, "medium", "normalized_dynamic"};
    } else if (c.prefix && literal.substr(0, c.prefix->size()) == *c.prefix && literal.size() > c.prefix->size() + 1) {
      chosen = Match{c.key, "low", "prefix_concatenation"};
    }
  }
  return chosen;
}

std::optional<std::string_view> consumer_language(std::string_view path) {
  // The language names must stay the same as those compared in patterns_for and declares_route.
  // The returned view points at a string literal and so stays valid.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kTable = {{{".js", "script"},
                                                                                           {".mjs", "script"},
                                                                                           {".cjs", "script"},
                                                                                           {".ts", "script"},
                                                                                           {".tsx", "script"},
                                                                                           {".py", "python"},
                                                                                           {".rs", "rust"},
                                                                                           {".go", "go"}}};
  std::string ext = file_extension(path);
  for (const auto& [extension, language] : kTable) {
    if (ext == extension) return language;
  }
  return std::nullopt;
}

void find_consumers_in_text(std::string_view file, std::string_view language, std::string_view text,
                            const RouteMatcher& matcher, const std::vector<int>& route_lines, RouteConsumers& out) {
  std::optional<Lines> lines;  // built on the first literal: most files call no route at all
  for (const Regex& pattern : patterns_for(language)) {
    for (const RegexMatch& m : pattern.find_all(text)) {
      std::string_view literal = m.group(1);
      // Drops the bare "/" and, from the patterns that capture any string, full URLs and other
      // text that is not a path.
      if (literal.size() < 2 || literal[0] != '/') continue;
      if (!lines) lines.emplace(text);
      // The line is where the match begins, so a call split over several lines is reported at its
      // first matched line, not at the line of the path.
      int line = lines->line_of(m.begin());
      if (declares_route(*lines, line, language, route_lines)) continue;
      std::optional<RouteMatcher::Match> chosen = matcher.match(literal);
      if (!chosen) continue;
      // Stripped before it is cut, so indentation does not use up the 80 characters.
      std::string context(utf8_prefix(strip(lines->text(line)), kContextChars));
      auto it = out.find(chosen->key);
      if (it == out.end()) it = out.emplace(chosen->key, std::vector<RouteConsumer>{}).first;
      it.value().push_back(RouteConsumer{std::string(file), line, std::move(context), std::move(chosen->confidence),
                                         std::move(chosen->match_type)});
    }
  }
}

RouteConsumers find_route_consumers(const std::string& project_root, std::vector<std::string> files,
                                    const std::vector<HttpRoute>& routes) {
  RouteConsumers out;
  if (routes.empty()) return out;
  RouteMatcher matcher(routes);
  // The keys are views of the file names in `routes`, which stays alive for the whole call.
  std::unordered_map<std::string_view, std::vector<int>> route_lines;
  for (const HttpRoute& route : routes) route_lines[route.file].push_back(route.line);
  // declares_route relies on this order.
  for (auto& [file, lines] : route_lines) std::sort(lines.begin(), lines.end());
  static const std::vector<int> kNoLines;

  // `files` is the function's own copy, so sorting leaves the caller's list alone and makes the
  // result independent of the order given.
  std::sort(files.begin(), files.end());
  for (const std::string& file : files) {
    std::optional<std::string_view> language = consumer_language(file);
    if (!language) continue;
    std::optional<std::string> text = read_searched_text(join_path(project_root, file));
    if (!text) continue;
    auto declared = route_lines.find(file);
    find_consumers_in_text(file, *language, *text, matcher, declared == route_lines.end() ? kNoLines : declared->second,
                           out);
  }
  return out;
}

}  // namespace korvane
