// Thin wrapper over PCRE2 (UTF + UCP, JIT when available). Patterns use Perl syntax; \w, \d, \s and \b
// also match non-ASCII letters, digits and blanks. Compile each pattern once (e.g. a function-local
// static) and share it: matching is const and thread-safe.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

class RegexError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Byte offsets of one match and its groups within the subject. A group that did not take part has
// begin == end == npos.
struct RegexMatch {
  struct Span {
    size_t begin = std::string_view::npos;
    size_t end = std::string_view::npos;
    bool matched() const { return begin != std::string_view::npos; }
  };
  std::vector<Span> groups;  // groups[0] is the whole match
  std::string_view subject;

  // Text of group `i`; empty when the group did not take part.
  std::string_view group(size_t i = 0) const;
  size_t begin(size_t i = 0) const { return groups.at(i).begin; }
  size_t end(size_t i = 0) const { return groups.at(i).end; }
};

class Regex {
 public:
  // Throws RegexError with PCRE2's message when the pattern does not compile.
  explicit Regex(std::string_view pattern);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // First match anywhere at or after `start` (Python's re.search).
  std::optional<RegexMatch> search(std::string_view subject, size_t start = 0) const;
  // Match anchored at the start of the subject (Python's re.match).
  std::optional<RegexMatch> match(std::string_view subject) const;
  // Match of the whole subject (Python's re.fullmatch).
  std::optional<RegexMatch> fullmatch(std::string_view subject) const;
  // Every non-overlapping match, left to right (Python's re.finditer).
  std::vector<RegexMatch> find_all(std::string_view subject) const;

  bool contains(std::string_view subject) const { return search(subject).has_value(); }
  const std::string& pattern() const { return pattern_; }

 private:
  std::optional<RegexMatch> run(std::string_view subject, size_t start, unsigned options) const;
  std::string pattern_;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvane
