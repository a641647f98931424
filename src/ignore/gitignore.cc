/*
 * Decides whether a path in a project is ignored under gitignore-style patterns. Each pattern line
 * is parsed into the cheapest form that can evaluate it: exact text, suffix, prefix or a token
 * glob. A matcher holds one list of patterns, in which the last match decides; exact texts are
 * found by hashing and the rest are scanned from the end. A parser combines a base matcher with
 * one matcher for each .gitignore file loaded from the tree, and tries them from the root inwards.
 * Finished parsers are shared through a mutex-guarded table that keeps the most recently used
 * ones.
 */
#include "ignore/gitignore.h"

#include <fmt/format.h>

#include <algorithm>
#include <bitset>
#include <cctype>
#include <cstdint>
#include <future>
#include <list>
#include <mutex>
#include <optional>

#include "util/fs.h"
#include "util/log.h"
#include "util/paths.h"

namespace korvane {
namespace {

using StringMap = std::unordered_map<std::string, uint32_t, detail::StringHash, std::equal_to<>>;

// ---------------------------------------------------------------------------------------------------------------
// Glob pieces

// Length of the UTF-8 character at `i` (1 for a stray byte) and its code point.
size_t char_at(std::string_view s, size_t i, char32_t& cp) {
  // The index must lie inside the text, because the lead byte is read unchecked.
  auto b = static_cast<unsigned char>(s[i]);
  size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  // A character cut off by the end of the text counts as a stray byte, which keeps the loop below
  // inside the view.
  if (i + len > s.size()) len = 1;
  if (len == 1) {
    cp = b;
    return 1;
  }
  // The mask keeps the payload bits of the lead byte. For C3 A9, len is 2, so 0xC3 & 0x1F gives 3,
  // and adding the low six bits of 0xA9 gives 0xE9.
  cp = b & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      // A broken sequence yields its first byte alone, so callers still advance by one and pick up
      // again at the next byte.
      cp = b;
      return 1;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  return len;
}

// One bit per name, so a bracket class naming several sets keeps them in a single mask and 0 can
// mean none.
enum NamedClass : uint16_t {
  kAlnum = 1 << 0,
  kAlpha = 1 << 1,
  kBlank = 1 << 2,
  kCntrl = 1 << 3,
  kDigit = 1 << 4,
  kGraph = 1 << 5,
  kLower = 1 << 6,
  kPrint = 1 << 7,
  kPunct = 1 << 8,
  kSpace = 1 << 9,
  kUpper = 1 << 10,
  kXdigit = 1 << 11,
};

// Returns 0 for an unknown name, which makes parse_class read the text as ordinary members.
uint16_t named_class(std::string_view name) {
  static constexpr std::pair<std::string_view, uint16_t> kNames[] = {
      {"alnum", kAlnum}, {"alpha", kAlpha}, {"blank", kBlank}, {"cntrl", kCntrl},
      {"digit", kDigit}, {"graph", kGraph}, {"lower", kLower}, {"print", kPrint},
      {"punct", kPunct}, {"space", kSpace}, {"upper", kUpper}, {"xdigit", kXdigit}};
  for (const auto& [text, bit] : kNames) {
    if (text == name) return bit;
  }
  return 0;
}

// Code points from 0x80 up belong to no named set. Stopping there also keeps the argument within
// the range the cctype functions accept.
bool in_named_class(uint16_t mask, char32_t cp) {
  if (mask == 0 || cp >= 0x80) return false;
  int c = static_cast<int>(cp);
  return ((mask & kAlnum) && std::isalnum(c)) || ((mask & kAlpha) && std::isalpha(c)) ||
         ((mask & kBlank) && (c == ' ' || c == '\t')) || ((mask & kCntrl) && std::iscntrl(c)) ||
         ((mask & kDigit) && std::isdigit(c)) || ((mask & kGraph) && std::isgraph(c)) ||
         ((mask & kLower) && std::islower(c)) || ((mask & kPrint) && std::isprint(c)) ||
         ((mask & kPunct) && std::ispunct(c)) || ((mask & kSpace) && std::isspace(c)) ||
         ((mask & kUpper) && std::isupper(c)) || ((mask & kXdigit) && std::isxdigit(c));
}

// Ranges include both ends, and a single character is stored as a range from itself to itself.
// Negation applies to the union of names and ranges, not to each member.
struct CharClass {
  bool negated = false;
  uint16_t named = 0;
  std::vector<std::pair<char32_t, char32_t>> ranges;

  bool contains(char32_t cp) const {
    bool hit = in_named_class(named, cp) || std::any_of(ranges.begin(), ranges.end(), [cp](const auto& r) {
                 return cp >= r.first && cp <= r.second;
               });
    return hit != negated;
  }
};

// Only kLiteral uses the literal text and only kClass uses the character class; both stay empty
// for the other kinds.
struct Token {
  enum Kind { kLiteral, kAny, kClass, kStar } kind;
  std::string literal;
  CharClass chars;
};

// Parses the class that opens at `pattern[open]` ("["). Returns the position after its "]", or nullopt when the
// class never closes (the "[" is then an ordinary character).
std::optional<size_t> parse_class(std::string_view p, size_t open, CharClass& out) {
  // The output may be partly filled when nullopt is returned, so the caller has to discard it in
  // that case.
  size_t pos = open + 1;
  if (pos < p.size() && (p[pos] == '!' || p[pos] == '^')) {
    out.negated = true;
    ++pos;
  }
  // A "]" in first place, also right after the negation sign, is a member and does not close the
  // class. In "[!]a]" the members are "]" and "a", and the final "]" closes it.
  bool first = true;
  while (pos < p.size()) {
    if (p[pos] == ']' && !first) return pos + 1;
    first = false;
    if (p.compare(pos, 2, "[:") == 0) {
      size_t close = p.find(":]", pos + 2);
      // An unknown or unclosed name leaves the bit at 0, and the "[" then falls through to be
      // taken as a plain member, followed by the characters after it.
      uint16_t bit = close == std::string_view::npos ? 0 : named_class(p.substr(pos + 2, close - pos - 2));
      if (bit) {
        out.named |= bit;
        pos = close + 2;
        continue;
      }
    }
    if (p[pos] == '\\' && ++pos >= p.size()) return std::nullopt;
    char32_t lo, hi;
    pos += char_at(p, pos, lo);
    hi = lo;
    // A "-" forms a range only when something other than "]" follows. So "[a-c]" gives one range
    // from a to c, while "[a-]" gives the two members "a" and "-".
    if (pos + 1 < p.size() && p[pos] == '-' && p[pos + 1] != ']') {
      ++pos;
      if (p[pos] == '\\' && ++pos >= p.size()) return std::nullopt;
      pos += char_at(p, pos, hi);
    }
    out.ranges.emplace_back(lo, hi);
  }
  return std::nullopt;
}

// Tokens of one path component of a pattern; nullopt for a pattern that can never match (a trailing "\").
std::optional<std::vector<Token>> tokenize(std::string_view p) {
  std::vector<Token> tokens;
  // Neighbouring literal pieces merge into one token, escaped characters included, so "a\*b"
  // becomes the single literal "a*b". is_literal and the shape tests in classify_name_pattern
  // count on this.
  auto literal = [&tokens](std::string_view text) {
    if (tokens.empty() || tokens.back().kind != Token::kLiteral) tokens.push_back({Token::kLiteral, {}, {}});
    tokens.back().literal.append(text);
  };
  for (size_t i = 0; i < p.size();) {
    char c = p[i];
    if (c == '\\') {
      if (i + 1 >= p.size()) return std::nullopt;
      char32_t cp;
      size_t len = char_at(p, i + 1, cp);
      literal(p.substr(i + 1, len));
      i += 1 + len;
    } else if (c == '*') {
      // A run of stars collapses into one token, so "a**b" within a component means the same as
      // "a*b".
      if (tokens.empty() || tokens.back().kind != Token::kStar) tokens.push_back({Token::kStar, {}, {}});
      ++i;
    } else if (c == '?') {
      tokens.push_back({Token::kAny, {}, {}});
      ++i;
    } else if (c == '[') {
      Token token{Token::kClass, {}, {}};
      if (std::optional<size_t> end = parse_class(p, i, token.chars)) {
        tokens.push_back(std::move(token));
        i = *end;
      } else {
        // Only the bracket itself becomes literal, and scanning goes on right behind it. "[ab*"
        // therefore ends up as the literal "[ab" followed by a star.
        literal("[");
        ++i;
      }
    } else {
      literal(p.substr(i, 1));
      ++i;
    }
  }
  return tokens;
}

// Reports in `len` how many bytes the token consumes at `at`. For kAny and kClass `at` must be
// inside the text, which match_component's loop condition guarantees. A star is never matched
// here, since match_component deals with it first.
bool token_matches(const Token& t, std::string_view text, size_t at, size_t& len) {
  switch (t.kind) {
    case Token::kLiteral:
      len = t.literal.size();
      return text.compare(at, len, t.literal) == 0;
    case Token::kAny: {
      char32_t cp;
      len = char_at(text, at, cp);
      return true;
    }
    case Token::kClass: {
      char32_t cp;
      len = char_at(text, at, cp);
      return t.chars.contains(cp);
    }
    case Token::kStar:
      break;
  }
  return false;
}

// A match has to end with the last token, which rejects most names cheaply before any backtracking.
bool end_can_match(const Token& last, std::string_view text) {
  if (last.kind == Token::kStar) return true;
  // A token other than a star needs at least one byte, so empty text cannot satisfy it.
  if (text.empty()) return false;
  if (last.kind == Token::kLiteral) return text.ends_with(last.literal);
  // Steps back over at most three continuation bytes, so that a multi-byte last character is
  // tested as a whole and not by its final byte.
  size_t start = text.size() - 1;
  while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  char32_t cp;
  char_at(text, start, cp);
  return last.kind == Token::kAny || last.chars.contains(cp);
}

// A star followed by a literal can only hand over where that literal occurs: moves `pos` there, or returns
// false when it does not occur at or after `pos`.
bool skip_to_literal(const std::vector<Token>& tokens, size_t next, std::string_view text, size_t& pos) {
  // With no literal after the star there is nothing to search for, and `pos` stays where it is.
  if (next >= tokens.size() || tokens[next].kind != Token::kLiteral) return true;
  pos = text.find(tokens[next].literal, pos);
  return pos != std::string_view::npos;
}

// One path component against its tokens. Each non-star token consumes a fixed amount at a given position, so
// backtracking to the most recent star alone is enough (linear in practice, never exponential).
bool match_component(const std::vector<Token>& tokens, std::string_view text) {
  if (!tokens.empty() && !end_can_match(tokens.back(), text)) return false;
  // `pi` and `ti` are the current token and byte. `star` is the latest star token, and `star_ti`
  // is where the tokens after it were last tried.
  size_t pi = 0, ti = 0, star = std::string_view::npos, star_ti = 0;
  while (ti < text.size()) {
    if (pi < tokens.size()) {
      if (tokens[pi].kind == Token::kStar) {
        star = pi++;
        star_ti = ti;
        // Giving up at once is right even when an earlier star exists: feeding that one more text
        // only moves the search further right, where the literal does not occur either.
        if (!skip_to_literal(tokens, pi, text, star_ti)) return false;
        ti = star_ti;
        continue;
      }
      size_t len = 0;
      if (token_matches(tokens[pi], text, ti, len)) {
        ti += len;
        ++pi;
        continue;
      }
    }
    // On a mismatch, or with text left after the last token, the latest star takes more text. For
    // "*foo?" on "xxfoofoo1" the first try starts at 2 and ends at 6 with text left; the retry
    // searches from 3, finds "foo" at 5 and reaches the end.
    if (star == std::string_view::npos) return false;
    char32_t cp;
    // The star grows by a whole character, so "?" and classes are not retried in the middle of a
    // valid multi-byte one.
    star_ti += char_at(text, star_ti, cp);
    if (!skip_to_literal(tokens, star + 1, text, star_ti)) return false;
    pi = star + 1;
    ti = star_ti;
  }
  while (pi < tokens.size() && tokens[pi].kind == Token::kStar) ++pi;
  // The text is used up here, so leftover stars match nothing and any other leftover token means
  // failure.
  return pi == tokens.size();
}

struct Component {
  bool globstar = false;  // "**": any number of whole components
  std::vector<Token> tokens;
};

// Components of a path against pattern components; "**" plays the part "*" plays inside a component. Walks
// the path by byte offsets (no allocation): `at` is the start of the current path component, npos past the end.
bool match_components(const std::vector<Component>& comps, std::string_view path) {
  constexpr size_t kEnd = std::string_view::npos;
  auto next = [&path](size_t at) {
    size_t slash = path.find('/', at);
    return slash == kEnd ? kEnd : slash + 1;
  };
  auto part = [&path](size_t at) {
    size_t slash = path.find('/', at);
    return path.substr(at, slash == kEnd ? kEnd : slash - at);
  };
  // Same scheme as match_component, one level up: `star` is the latest globstar and `star_at` the
  // path component from which the patterns after it were last tried.
  size_t pi = 0, at = 0, star = kEnd, star_at = 0;
  while (at != kEnd) {
    if (pi < comps.size()) {
      if (comps[pi].globstar) {
        star = pi++;
        star_at = at;
        continue;
      }
      if (match_component(comps[pi].tokens, part(at))) {
        ++pi;
        at = next(at);
        continue;
      }
    }
    if (star == kEnd) return false;
    pi = star + 1;
    at = star_at = next(star_at);
  }
  while (pi < comps.size() && comps[pi].globstar) ++pi;
  return pi == comps.size();
}

// ---------------------------------------------------------------------------------------------------------------
// Patterns

struct Pattern {
  // Literal name/path, "*" + suffix, prefix + "*", or anything else.
  enum Kind { kLiteral, kSuffix, kPrefix, kGlob } kind = kGlob;
  // Neither this flag nor dir_only is looked at in matches(): Impl::last_match filters on
  // dir_only, and Impl::ignores turns a negated hit into "not ignored".
  bool negated = false;
  bool dir_only = false;
  bool anchored = false;  // matched against the whole path, else against the last component
  // The text to compare for the first three kinds. It is empty for a lone "*", which is a suffix
  // that every name has.
  std::string literal;
  std::vector<Component> comps;  // kGlob: one component unless anchored

  bool matches(std::string_view path, std::string_view name) const {
    // Anchored patterns are only ever kLiteral or kGlob, so the suffix and prefix cases see a bare
    // name and need not care about "/".
    std::string_view subject = anchored ? path : name;
    switch (kind) {
      case kLiteral:
        return subject == literal;
      case kSuffix:
        return subject.size() >= literal.size() && subject.substr(subject.size() - literal.size()) == literal;
      case kPrefix:
        return subject.substr(0, literal.size()) == literal;
      case kGlob:
        return anchored ? match_components(comps, subject) : match_component(comps[0].tokens, subject);
    }
    return false;
  }
};

// Drops trailing spaces that are not escaped by a backslash.
std::string_view trim_trailing_spaces(std::string_view line) {
  size_t end = line.size();
  // Start of the current run of unescaped spaces. In "a\" followed by two spaces the first space
  // is escaped and the second opens the run, so the result keeps exactly one space.
  std::optional<size_t> run;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ' ') {
      if (!run) run = i;
    } else {
      run.reset();
      if (line[i] == '\\') ++i;  // the escaped character, a space included, is kept
    }
  }
  if (run) end = *run;
  return line.substr(0, end);
}

// Relies on tokenize merging adjacent literal text: a component without wildcards is a single
// token.
bool is_literal(const std::vector<Token>& tokens) {
  return tokens.empty() || (tokens.size() == 1 && tokens[0].kind == Token::kLiteral);
}

std::string literal_text(const std::vector<Token>& tokens) { return tokens.empty() ? "" : tokens[0].literal; }

// Picks the cheapest way to evaluate a pattern without "/".
void classify_name_pattern(Pattern& pat, std::vector<Token> tokens) {
  // Examples: "*.log" is a star plus ".log" and becomes a suffix test, "tmp*" becomes a prefix
  // test, and "a?b" has three tokens and stays a glob.
  const bool star_first = !tokens.empty() && tokens.front().kind == Token::kStar;
  const bool star_last = !tokens.empty() && tokens.back().kind == Token::kStar;
  if (is_literal(tokens)) {
    pat.kind = Pattern::kLiteral;
    pat.literal = literal_text(tokens);
  } else if (tokens.size() == 1 && star_first) {
    pat.kind = Pattern::kSuffix;  // "*": any name
  } else if (tokens.size() == 2 && star_first && tokens[1].kind == Token::kLiteral) {
    pat.kind = Pattern::kSuffix;
    pat.literal = tokens[1].literal;
  } else if (tokens.size() == 2 && star_last && tokens[0].kind == Token::kLiteral) {
    pat.kind = Pattern::kPrefix;
    pat.literal = tokens[0].literal;
  } else {
    pat.kind = Pattern::kGlob;
    pat.comps.push_back({false, std::move(tokens)});
  }
}

// Returns false when the line gives no usable pattern, either because a component cannot match or
// because nothing but slashes was left.
bool classify_path_pattern(Pattern& pat, std::string_view body) {
  bool all_literal = true;
  std::string joined;
  for (size_t start = 0; start <= body.size();) {
    size_t slash = body.find('/', start);
    if (slash == std::string_view::npos) slash = body.size();
    std::string_view part = body.substr(start, slash - start);
    start = slash + 1;
    // Empty components are dropped, so "a//b" behaves like "a/b".
    if (part.empty()) continue;
    Component comp;
    // Only a component that is exactly "**" spans directories; in "a**" the stars are ordinary
    // ones.
    if (part == "**") {
      comp.globstar = true;
      all_literal = false;
    } else {
      std::optional<std::vector<Token>> tokens = tokenize(part);
      if (!tokens) return false;
      all_literal = all_literal && is_literal(*tokens);
      if (!joined.empty()) joined.push_back('/');
      // The joined text is used only if every component turns out literal; otherwise it is
      // incomplete and gets thrown away.
      joined += literal_text(*tokens);
      comp.tokens = std::move(*tokens);
    }
    pat.comps.push_back(std::move(comp));
  }
  if (pat.comps.empty()) return false;
  // A path without wildcards becomes one string with single slashes, the same form as a normalised
  // path, so it can be found by hash lookup.
  if (all_literal) {
    pat.kind = Pattern::kLiteral;
    pat.literal = std::move(joined);
    pat.comps.clear();
    return true;
  }
  // A trailing "/**" matches what is inside the directory, not the directory itself: at least one component.
  if (pat.comps.size() > 1 && pat.comps.back().globstar) {
    pat.comps.insert(pat.comps.end() - 1, Component{false, {Token{Token::kStar, {}, {}}}});
  }
  pat.kind = Pattern::kGlob;
  return true;
}

// The order of steps matters: trailing spaces go first so that a final "/" can be seen, and the
// "!" goes before the rest is examined. A "#" starts a comment only as the very first character;
// "\#x" passes through and tokenize removes the backslash.
std::optional<Pattern> parse_line(std::string_view line) {
  if (line.empty() || line[0] == '#') return std::nullopt;
  line = trim_trailing_spaces(line);
  Pattern pat;
  if (!line.empty() && line[0] == '!') {
    pat.negated = true;
    line.remove_prefix(1);
  }
  if (!line.empty() && line.back() == '/' && (line.size() < 2 || line[line.size() - 2] != '\\')) {
    pat.dir_only = true;
    line.remove_suffix(1);
  }
  if (line.empty()) return std::nullopt;
  // Decided after the trailing slash is gone, so "build/" still matches by name at any depth,
  // whereas "/build" and "src/build" are tied to the directory the patterns belong to.
  pat.anchored = line.find('/') != std::string_view::npos;
  if (!pat.anchored) {
    std::optional<std::vector<Token>> tokens = tokenize(line);
    if (!tokens) return std::nullopt;
    classify_name_pattern(pat, std::move(*tokens));
    return pat;
  }
  if (line[0] == '/') line.remove_prefix(1);
  if (!classify_path_pattern(pat, line)) return std::nullopt;
  return pat;
}

// Accepts "\n", "\r" and "\r\n" as line ends. An unterminated last line is kept, and a final line
// end adds no empty line.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    lines.emplace_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

// True when `path` has no empty or "." component (so normalising would not change it).
bool is_normal(std::string_view path) {
  for (size_t start = 0;;) {
    size_t slash = path.find('/', start);
    std::string_view part =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == ".") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// "./" prefixes, empty and "." components and a trailing "/" removed.
std::string normalise(std::string_view path) {
  // For example "./src//a/" becomes "src/a". A ".." component is kept as it is.
  std::string out;
  out.reserve(path.size());
  for (size_t start = 0; start <= path.size();) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (!out.empty()) out.push_back('/');
    out.append(part);
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// GitignoreMatcher

namespace {

// Literal pattern texts -> index of the last pattern with that text. Most lookups miss; a pre-test on length,
// first and last byte rejects nearly all of them before any hashing.
class LiteralIndex {
 public:
  void add(const std::string& key, uint32_t index) {
    // Overwriting is intended: indices arrive in ascending order, so the last pattern with a given
    // text wins. The key must not be empty, because its first and last bytes are read below.
    map_[key] = index;
    lengths_ |= length_bit(key.size());
    first_.set(static_cast<unsigned char>(key.front()));
    last_.set(static_cast<unsigned char>(key.back()));
  }

  // Index + 1 of the pattern for `key`, 0 when there is none.
  uint32_t find(std::string_view key) const {
    // These tests can let a missing key through to the map but never reject a stored one. The
    // emptiness test has to come before front() and back().
    if (!(lengths_ & length_bit(key.size())) || key.empty() || !first_.test(static_cast<unsigned char>(key.front())) ||
        !last_.test(static_cast<unsigned char>(key.back()))) {
      return 0;
    }
    auto it = map_.find(key);
    return it == map_.end() ? 0 : it->second + 1;
  }

 private:
  // Lengths of 63 and more share the top bit, which keeps the shift below the width of the type.
  static uint64_t length_bit(size_t n) { return uint64_t{1} << std::min<size_t>(n, 63); }

  uint64_t lengths_ = 0;
  std::bitset<256> first_, last_;
  StringMap map_;
};

}  // namespace

struct GitignoreMatcher::Impl {
  // In line order, counting only lines that parsed. The lookups and `scanned` refer to patterns by
  // their position here.
  std::vector<Pattern> patterns;
  // Literal patterns are looked up instead of scanned: names for unanchored patterns, paths for anchored ones,
  // directory-only patterns apart.
  LiteralIndex names, dir_names, paths, dir_paths;
  std::vector<uint32_t> scanned;  // indices of the other patterns, ascending

  // Index + 1 of the last pattern matching `path` (0 when none).
  uint32_t last_match(std::string_view path, std::string_view name, bool is_dir) const {
    // Literal hits give a lower bound, and the scan below runs backwards only while a pattern
    // could still beat it. With "*.log" then "!keep.log", the name "keep.log" scores 2 by lookup,
    // so pattern 0 is never tested and the negated one decides.
    uint32_t best = std::max(names.find(name), paths.find(path));
    if (is_dir) best = std::max({best, dir_names.find(name), dir_paths.find(path)});
    for (auto it = scanned.rbegin(); it != scanned.rend() && *it + 1 > best; ++it) {
      const Pattern& pat = patterns[*it];
      if (pat.dir_only && !is_dir) continue;
      if (pat.matches(path, name)) return *it + 1;
    }
    return best;
  }

  // Whether the last pattern matching `path` ignores it (rather than re-including it, or none matching).
  bool ignores(std::string_view path, std::string_view name, bool is_dir) const {
    const uint32_t hit = last_match(path, name, is_dir);
    return hit != 0 && !patterns[hit - 1].negated;
  }
};

GitignoreMatcher::GitignoreMatcher(const std::vector<std::string>& lines) : impl_(std::make_unique<Impl>()) {
  for (const std::string& line : lines) {
    std::optional<Pattern> pat = parse_line(line);
    if (!pat) continue;
    // Taken before the pattern is appended, so it is the position the pattern is about to get.
    auto index = static_cast<uint32_t>(impl_->patterns.size());
    if (pat->kind == Pattern::kLiteral) {
      LiteralIndex& literals = pat->anchored ? (pat->dir_only ? impl_->dir_paths : impl_->paths)
                                             : (pat->dir_only ? impl_->dir_names : impl_->names);
      literals.add(pat->literal, index);
    } else {
      impl_->scanned.push_back(index);
    }
    impl_->patterns.push_back(std::move(*pat));
  }
}

// Defaulted here because Impl is a complete type at this point, which destroying it requires.
GitignoreMatcher::~GitignoreMatcher() = default;
GitignoreMatcher::GitignoreMatcher(GitignoreMatcher&&) noexcept = default;
GitignoreMatcher& GitignoreMatcher::operator=(GitignoreMatcher&&) noexcept = default;

size_t GitignoreMatcher::pattern_count() const { return impl_ ? impl_->patterns.size() : 0; }

bool GitignoreMatcher::matches(std::string_view path, bool is_dir) const {
  // A moved-from matcher has no Impl and ignores nothing, like one without patterns.
  if (!impl_ || impl_->patterns.empty() || path.empty()) return false;
  // Each leading directory first: once a directory is ignored, nothing inside it can be re-included.
  for (size_t start = 0;;) {
    size_t slash = path.find('/', start);
    const bool last = slash == std::string_view::npos;
    std::string_view prefix = last ? path : path.substr(0, slash);
    // For "a/b/c.txt" this tests "a", then "a/b", both as directories, and finally the full path
    // with the caller's `is_dir`. The second argument is the last component of the prefix.
    const bool ignored = impl_->ignores(prefix, prefix.substr(start), last ? is_dir : true);
    if (ignored || last) return ignored;
    start = slash + 1;
  }
}

// Tests the path itself but not its parents, so the caller must already know that those are not
// ignored. With the pattern "build/", matches() ignores "build/x.o" through its parent, while this
// returns false.
bool GitignoreMatcher::matches_entry(std::string_view path, bool is_dir) const {
  if (!impl_ || impl_->patterns.empty() || path.empty()) return false;
  const size_t slash = path.rfind('/');
  return impl_->ignores(path, slash == std::string_view::npos ? path : path.substr(slash + 1), is_dir);
}

// ---------------------------------------------------------------------------------------------------------------
// GitignoreParser

namespace {

std::vector<std::string> base_lines(const std::vector<std::string>& extra_patterns) {
  // The extra patterns come last, so an extra "!" pattern can re-include what a built-in one
  // ignores.
  std::vector<std::string> lines(BUILTIN_IGNORE_PATTERNS.begin(), BUILTIN_IGNORE_PATTERNS.end());
  lines.insert(lines.end(), extra_patterns.begin(), extra_patterns.end());
  return lines;
}

}  // namespace

GitignoreParser::GitignoreParser(std::string_view project_root, const std::vector<std::string>& extra_patterns,
                                 DirectoryListings* listings)
    : project_root_(resolve_path(project_root)), base_(base_lines(extra_patterns)) {
  // Has to run after base_ is set up, because the walk prunes with it.
  load_gitignore_files(listings);
}

void GitignoreParser::load_gitignore_files(DirectoryListings* listings) {
  walk_directory_tree(
      project_root_,
      [this](WalkDirectory& dir) {
        // The binary search requires the directory's file names to be sorted.
        if (std::binary_search(dir.files.begin(), dir.files.end(), ".gitignore")) load_gitignore(dir.relative);
        // Drops .git and whatever the base patterns ignore from the directories to visit. The
        // .gitignore files loaded so far are not consulted here.
        std::erase_if(dir.subdirs, [&](const std::string& name) {
          return name == ".git" || base_.matches(join_path(dir.relative, name), /*is_dir=*/true);
        });
      },
      listings);
}

void GitignoreParser::load_gitignore(const std::string& dir) {
  const std::string relative = join_path(dir, ".gitignore");
  BoundedRead read = read_file_bounded(join_path(project_root_, relative), MAX_GITIGNORE_BYTES);
  if (read.status == BoundedRead::Status::kTooLarge) {
    get_logger("korvane").warning(
        fmt::format("Ignoring oversized {} ({} bytes > {})", relative, read.size, MAX_GITIGNORE_BYTES));
  }
  // An unreadable, oversized or empty file adds no matcher; only the oversized case is logged.
  if (read.status != BoundedRead::Status::kRead || read.bytes.empty()) return;
  // Stores the position the next line is about to fill, so these two statements must stay in this
  // order.
  nested_by_dir_.emplace(dir, nested_.size());
  nested_.emplace_back(dir, GitignoreMatcher(split_lines(read.bytes)));
}

std::vector<std::string> GitignoreParser::gitignore_dirs() const {
  std::vector<std::string> dirs;
  // The project root is stored as the empty string and shown as ".".
  for (const auto& [dir, matcher] : nested_) dirs.push_back(dir.empty() ? "." : dir);
  return dirs;
}

// The path is taken as a file, so directory-only patterns can apply to its parents but not to the
// path itself.
bool GitignoreParser::is_ignored(std::string_view path) const { return ignored(path, false); }

bool GitignoreParser::is_ignored_dir(std::string_view path) const { return ignored(path, true); }

bool GitignoreParser::ignored(std::string_view raw, bool is_dir) const {
  if (!raw.empty() && raw[0] == '/') {
    // An absolute path outside the project is never ignored. Inside it the root is cut off: with
    // root "/p", "/p/a.txt" leaves "/a.txt", which normalise turns into "a.txt".
    if (raw.substr(0, project_root_.size()) != project_root_) return false;
    raw.remove_prefix(project_root_.size());
    if (!raw.empty() && raw[0] != '/') return false;  // a sibling such as /root-other
  }
  // Declared outside the branch because `path` may point into it until the call below returns.
  std::string storage;
  std::string_view path = raw;
  if (!is_normal(path)) {
    storage = normalise(raw);
    path = storage;
  }
  return matched(path, is_dir, /*entry_only=*/false);
}

// The path must already be relative to the root and normalised, since nothing is cleaned up here,
// and its parents must be known not to be ignored.
bool GitignoreParser::is_ignored_entry(std::string_view path, bool is_dir) const {
  return matched(path, is_dir, /*entry_only=*/true);
}

// One matcher that ignores the path settles the answer. A "!" pattern only overrides earlier lines
// of its own matcher, so it cannot undo what another matcher ignores.
bool GitignoreParser::matched(std::string_view path, bool is_dir, bool entry_only) const {
  if (path.empty()) return false;
  const auto test = [&](const GitignoreMatcher& matcher, std::string_view relative) {
    return entry_only ? matcher.matches_entry(relative, is_dir) : matcher.matches(relative, is_dir);
  };
  if (test(base_, path)) return true;
  if (nested_.empty()) return false;
  // The root's own .gitignore has the empty key, which the loop below never looks up because its
  // prefixes end at a slash.
  auto root = nested_by_dir_.find(std::string_view());
  if (root != nested_by_dir_.end() && test(nested_[root->second].second, path)) return true;
  // Each matcher sees the path relative to its own directory. For "src/gen/x.c", the one for "src"
  // gets "gen/x.c" and then the one for "src/gen" gets "x.c".
  for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    auto it = nested_by_dir_.find(path.substr(0, slash));
    if (it != nested_by_dir_.end() && test(nested_[it->second].second, path.substr(slash + 1))) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------------------------
// Process-wide table

namespace {

constexpr size_t MAX_CACHE_SIZE = 128;

using SharedGitignore = std::shared_ptr<const GitignoreParser>;

// The mutex guards all three containers. `index` can hold list iterators because splicing and
// inserting leave them valid.
struct GitignoreTable {
  std::mutex mutex;
  // Most recently used at the front.
  std::list<std::pair<std::string, SharedGitignore>> entries;
  std::unordered_map<std::string, decltype(entries)::iterator, detail::StringHash, std::equal_to<>> index;
  // Matchers being built, by key: a second request for one waits for it instead of searching the tree again.
  std::unordered_map<std::string, std::shared_future<SharedGitignore>, detail::StringHash, std::equal_to<>> building;
};

GitignoreTable& table() {
  static GitignoreTable instance;
  return instance;
}

}  // namespace

std::shared_ptr<const GitignoreParser> get_gitignore(std::string_view project_root,
                                                     const std::vector<std::string>& extra_patterns,
                                                     DirectoryListings* listings) {
  // Resolving first lets different spellings of one root share an entry. Both the extra patterns
  // and their order are part of the key, as the last match wins; `listings` is not, and matters
  // only to the call that builds.
  std::string root = resolve_path(project_root);
  std::string key = root;
  key.push_back('\0');
  for (size_t i = 0; i < extra_patterns.size(); ++i) {
    if (i) key.push_back('\n');
    key += extra_patterns[i];
  }
  GitignoreTable& t = table();
  std::promise<SharedGitignore> promise;
  {
    std::unique_lock<std::mutex> lock(t.mutex);
    auto it = t.index.find(key);
    if (it != t.index.end()) {
      t.entries.splice(t.entries.begin(), t.entries, it->second);
      return it->second->second;
    }
    if (auto pending = t.building.find(key); pending != t.building.end()) {
      // The future is copied because the builder erases the map entry, and the lock is released
      // because the builder needs it to finish. If the build failed, get() rethrows its exception
      // here.
      std::shared_future<SharedGitignore> other = pending->second;
      lock.unlock();
      return other.get();
    }
    // Registered under the same lock as both lookups, so two threads cannot start building for one
    // key.
    t.building.emplace(key, promise.get_future().share());
  }
  // Built without the lock: the .gitignore search can take a while on a large tree.
  SharedGitignore built;
  try {
    built = std::make_shared<const GitignoreParser>(root, extra_patterns, listings);
  } catch (...) {
    std::lock_guard<std::mutex> lock(t.mutex);
    // Removing the entry lets a later call try again; those already waiting receive the exception
    // through the future.
    t.building.erase(key);
    promise.set_exception(std::current_exception());
    throw;
  }
  // Held to the end, so other threads find the key either under construction or in the cache, with
  // no gap in which they would build it again.
  std::lock_guard<std::mutex> lock(t.mutex);
  t.building.erase(key);
  promise.set_value(built);
  if (t.entries.size() >= MAX_CACHE_SIZE) {
    // The index entry goes first because its key is read from the list node. Eviction drops only
    // the table's reference; callers still holding the parser keep it alive.
    t.index.erase(t.entries.back().first);
    t.entries.pop_back();
  }
  t.entries.emplace_front(key, built);
  // The key is moved only now, after the list entry has taken its copy.
  t.index.emplace(std::move(key), t.entries.begin());
  return built;
}

}  // namespace korvane
