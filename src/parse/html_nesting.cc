/*
 * Measures element nesting in one forward scan of the text, holding only a current depth and the
 * deepest value seen. Each '<' is classified as a comment, a stray character or a tag, and the
 * scan position moves past it before any counting. Tag names come back lower-cased, so the
 * exclusion list and the script and style checks compare plain lower-case literals.
 */
#include "parse/html_nesting.h"

#include <algorithm>
#include <array>
#include <string>

namespace korvane {
namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Hyphen and colon belong to the name, so "p-card" is read whole and not mistaken for "p".
bool is_name_char(char c) { return is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '-' || c == ':'; }

// The lower-cased tag name that starts at `at`.
std::string tag_name(std::string_view html, size_t at) {
  std::string name;
  for (size_t i = at; i < html.size() && is_name_char(html[i]); ++i) {
    char c = html[i];
    name.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return name;
}

// Elements that never hold others, or whose end tag a page may leave out.
bool counts_for_depth(std::string_view name) {
  static constexpr std::array<std::string_view, 36> kUncounted = {
      "area",     "base", "br",     "col",     "embed", "hr",   "img",  "input", "link",  "meta",  "param", "source",
      "track",    "wbr",  "keygen", "command", "html",  "head", "body", "p",     "li",    "dt",    "dd",    "option",
      "optgroup", "rb",   "rt",     "rtc",     "rp",    "tr",   "td",   "th",    "thead", "tbody", "tfoot", "colgroup"};
  return std::find(kUncounted.begin(), kUncounted.end(), name) == kUncounted.end();
}

// The position just after the first case-insensitive "</name" at or after `from`, or the end of the text.
size_t after_end_tag(std::string_view html, size_t from, std::string_view name) {
  // Comparing the whole name keeps "</scripts>" from ending a script.
  for (size_t at = html.find("</", from); at != std::string_view::npos; at = html.find("</", at + 2)) {
    if (tag_name(html, at + 2) == name) return at + 2 + name.size();
  }
  return html.size();
}

}  // namespace

int max_element_depth(std::string_view html) {
  int depth = 0;
  int deepest = 0;
  size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    if (html.substr(i, 4) == "<!--") {
      size_t end = html.find("-->", i + 4);
      i = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    bool closing = i + 1 < html.size() && html[i + 1] == '/';
    size_t name_at = i + (closing ? 2 : 1);
    // Resuming at name_at, not beyond it, lets the second '<' of "<<div>" still open a tag.
    if (name_at >= html.size() || !is_ascii_alpha(html[name_at])) {
      i = name_at;
      continue;
    }
    std::string name = tag_name(html, name_at);
    size_t tag_end = html.find('>', name_at);
    i = tag_end == std::string_view::npos ? html.size() : tag_end + 1;
    // Tested before the closing branch, so a "</p>" cannot lower a depth that "<p>" never raised.
    if (!counts_for_depth(name)) continue;
    if (closing) {
      depth = std::max(0, depth - 1);
      continue;
    }
    if (name == "script" || name == "style") {
      // This consumes the end tag too, so script and style neither raise nor lower depth.
      i = after_end_tag(html, i, name);
      continue;
    }
    bool self_closing = tag_end != std::string_view::npos && tag_end > name_at && html[tag_end - 1] == '/';
    // "<div><b></b><i>" gives depths 1, 2, 1, 2, so the result is 2.
    if (!self_closing) deepest = std::max(deepest, ++depth);
  }
  return deepest;
}

}  // namespace korvane
