/*
 * Compiles a pattern once into a PCRE2 program and runs every kind of search through one function,
 * Regex::run, which differs only by start offset and anchoring options. Each run allocates its own
 * match data, so concurrent const calls share just the compiled code. Results hold byte offsets
 * plus a view of the subject, whose bytes must outlive them.
 */
#include "util/regex.h"

#include <pcre2.h>

namespace korvane {

struct Regex::Impl {
  pcre2_code* code = nullptr;
  bool jit = false;
  ~Impl() {
    if (code) pcre2_code_free(code);
  }
};

std::string_view RegexMatch::group(size_t i) const {
  if (i >= groups.size() || !groups[i].matched()) return {};
  return subject.substr(groups[i].begin, groups[i].end - groups[i].begin);
}

Regex::Regex(std::string_view pattern) : pattern_(pattern), impl_(std::make_unique<Impl>()) {
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  // Invalid UTF-8 in a subject is tolerated and never matched across; in the pattern it is a
  // compile error.
  impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern_.data()), pattern_.size(),
                              PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error_code, &error_offset, nullptr);
  if (!impl_->code) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(error_code, buffer, sizeof buffer);
    throw RegexError("bad pattern '" + pattern_ + "' at " + std::to_string(error_offset) + ": " +
                     reinterpret_cast<const char*>(buffer));
  }
  // A failed JIT compile is harmless: pcre2_match then interprets the pattern.
  impl_->jit = pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE) == 0;
}

// Defined here because unique_ptr needs the complete Impl to delete it.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::optional<RegexMatch> Regex::run(std::string_view subject, size_t start, unsigned options) const {
  // A start equal to the size is allowed, so an empty match at the end can be found.
  if (start > subject.size()) return std::nullopt;
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
  if (!data) return std::nullopt;
  int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, options,
                       data, nullptr);
  std::optional<RegexMatch> result;
  // Negative codes cover both no match and matching errors; either gives nullopt.
  if (rc > 0) {
    RegexMatch match;
    match.subject = subject;
    uint32_t pairs = pcre2_get_ovector_count(data);
    PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    match.groups.resize(pairs);
    for (uint32_t i = 0; i < pairs; ++i) {
      if (ovector[2 * i] != PCRE2_UNSET) match.groups[i] = {ovector[2 * i], ovector[2 * i + 1]};
    }
    result = std::move(match);
  }
  pcre2_match_data_free(data);
  return result;
}

std::optional<RegexMatch> Regex::search(std::string_view subject, size_t start) const { return run(subject, start, 0); }

std::optional<RegexMatch> Regex::match(std::string_view subject) const { return run(subject, 0, PCRE2_ANCHORED); }

std::optional<RegexMatch> Regex::fullmatch(std::string_view subject) const {
  return run(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}

std::vector<RegexMatch> Regex::find_all(std::string_view subject) const {
  std::vector<RegexMatch> out;
  size_t pos = 0;
  // The whole subject is passed each time, so lookbehind sees earlier text. For "a*" on "baac" the
  // spans are 0-0, 1-3, 3-3 and 4-4.
  while (pos <= subject.size()) {
    auto m = run(subject, pos, 0);
    if (!m) break;
    size_t end = m->end();
    size_t begin = m->begin();
    out.push_back(std::move(*m));
    if (end == begin) {
      // Empty match: step over one whole UTF-8 character so we never split a sequence.
      if (end >= subject.size()) break;
      pos = end + 1;
      while (pos < subject.size() && (static_cast<unsigned char>(subject[pos]) & 0xC0) == 0x80) ++pos;
    } else {
      pos = end;
    }
  }
  return out;
}

}  // namespace korvane
