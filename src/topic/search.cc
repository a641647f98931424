/*
 * Turns symbols and queries into lower-cased tokens and ranks the symbols by how well the tokens
 * match. The index numbers each distinct token on first sight, stores every non-empty document as
 * a list of those numbers, and hands the lists to the BM25 ranker, which inverts them into
 * postings. A query is mapped to the same token numbers, and its scores come back by document
 * number. That document number indexes the stored ids, documents and lengths alike, so these must
 * stay in step.
 */
#include "topic/search.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "topic/words.h"
#include "util/log.h"
#include "util/regex.h"

namespace korvane {
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word_start(char c) { return is_ascii_letter(c) || c == '_'; }
bool is_word_char(char c) { return is_word_start(c) || is_ascii_digit(c); }

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Calls `emit` with each identifier-like run and digit run of ASCII `text`, as the token pattern would match them.
template <typename Emit>
void scan_ascii_tokens(std::string_view text, Emit&& emit) {
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    // A digit run ends at the first letter, which then starts its own token: "x2 7up" gives x2, 7
    // and up.
    if (is_word_start(text[i])) {
      while (i < text.size() && is_word_char(text[i])) ++i;
    } else if (is_ascii_digit(text[i])) {
      while (i < text.size() && is_ascii_digit(text[i])) ++i;
    } else {
      ++i;
      continue;
    }
    emit(text.substr(start, i - start));
  }
}

// The tokens of `text`: lower-cased first (which may turn a non-ASCII letter such as the Kelvin sign into an ASCII
// one), then scanned by hand when ASCII, else by the pattern, whose \d also takes non-ASCII digits.
template <typename Emit>
void for_each_token(std::string_view text, Emit&& emit) {
  const std::string lowered = to_lower(text);
  if (is_ascii(lowered)) {
    scan_ascii_tokens(lowered, emit);
    return;
  }
  static const Regex pattern("[a-zA-Z_][a-zA-Z0-9_]*|[a-zA-Z]+|\\d+");
  for (const RegexMatch& match : pattern.find_all(lowered)) emit(match.group());
}

// The letter runs and digit runs of each identifier run of a symbol name, lower-cased: "get_user2" gives get,
// user, 2 and "getUserName" the single token getusername.
template <typename Emit>
void for_each_name_token(std::string_view name, Emit&& emit) {
  size_t i = 0;
  while (i < name.size()) {
    // A run can't begin with a digit, so leading digits are dropped: "2fa" gives only fa.
    if (!is_word_start(name[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < name.size() && is_word_char(name[end])) ++end;
    for (size_t j = i; j < end;) {
      size_t start = j;
      if (is_ascii_letter(name[j])) {
        while (j < end && is_ascii_letter(name[j])) ++j;
      } else if (is_ascii_digit(name[j])) {
        while (j < end && is_ascii_digit(name[j])) ++j;
      } else {
        ++j;
        continue;
      }
      std::string token(name.substr(start, j - start));
      for (char& c : token) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      emit(std::string_view(token));
    }
    i = end;
  }
}

// Every token of the symbol's document in order, handed to `emit` as views valid only during the call.
template <typename Emit>
void for_each_document_token(const Symbol& symbol, Emit&& emit) {
  // The name is split at underscores while the other texts keep identifiers whole, so get_user2 in
  // both name and signature yields get, user, 2 and also get_user2.
  for_each_name_token(symbol.name, emit);
  for (const std::string* text : {&symbol.signature, &symbol.docstring, &symbol.return_type, &symbol.params}) {
    if (!text->empty()) for_each_token(*text, emit);
  }
  if (!symbol.kind.empty()) emit(std::string_view(to_lower(symbol.kind)));
  if (!symbol_is_large(symbol)) return;
  const int end = std::max(symbol.end_line, symbol.line);
  for (int64_t start = symbol.line; start < end; start += LARGE_SYMBOL_LINES) {
    const int slice_end = static_cast<int>(std::min<int64_t>(start + LARGE_SYMBOL_LINES, end));
    // Each slice id contains the symbol id, so the id's own tokens are counted once per slice,
    // besides tokens such as chunk, l10 and l110.
    for_each_token(create_chunk_symbol_id(symbol.id, static_cast<int>(start), slice_end), emit);
  }
}

}  // namespace

bool symbol_is_large(const Symbol& symbol) {
  // An end line before the start counts as a span of 0, and a span of exactly 100 is not large: 1
  // to 101 stays whole, 1 to 102 does not. Widening before the subtraction avoids int overflow.
  return static_cast<int64_t>(std::max(symbol.end_line, symbol.line)) - symbol.line > LARGE_SYMBOL_LINES;
}

std::string create_chunk_symbol_id(std::string_view symbol_id, int start, int end) {
  return fmt::format("{}#chunk:L{}-L{}", symbol_id, start, end);
}

std::vector<std::string> tokenize(std::string_view text) {
  std::vector<std::string> tokens;
  for_each_token(text, [&](std::string_view token) { tokens.emplace_back(token); });
  return tokens;
}

std::vector<std::string> symbol_to_document(const Symbol& symbol) {
  std::vector<std::string> tokens;
  for_each_document_token(symbol, [&](std::string_view token) { tokens.emplace_back(token); });
  return tokens;
}

Bm25Ranker::Bm25Ranker(const std::vector<std::vector<uint32_t>>& documents, size_t token_count)
    : postings_(token_count), lengths_(documents.size()) {
  std::vector<uint32_t> sorted;
  uint64_t total_length = 0;
  for (uint32_t d = 0; d < documents.size(); ++d) {
    lengths_[d] = static_cast<uint32_t>(documents[d].size());
    total_length += documents[d].size();
    // Sorting a scratch copy brings equal numbers together, so each run becomes one posting: {4,
    // 2, 4} gives token 2 count 1 and token 4 count 2.
    sorted.assign(documents[d].begin(), documents[d].end());
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < sorted.size();) {
      size_t j = i;
      while (j < sorted.size() && sorted[j] == sorted[i]) ++j;
      // A number not below the token count makes at() throw, which the index constructor catches.
      postings_.at(sorted[i]).push_back({d, static_cast<uint32_t>(j - i)});
      i = j;
    }
  }
  if (!documents.empty()) average_length_ = static_cast<double>(total_length) / static_cast<double>(documents.size());
}

// The rarer the token, the larger the value: with 10 documents, a token in 2 of them gives
// ln(4.4), about 1.48, and one in all 10 about 0.05. A token number out of range counts as held by
// none.
double Bm25Ranker::idf(uint32_t token) const {
  const double n = token < postings_.size() ? static_cast<double>(postings_[token].size()) : 0.0;
  const double total = static_cast<double>(lengths_.size());
  return std::log(1.0 + (total - n + 0.5) / (n + 0.5));
}

std::vector<std::pair<uint32_t, double>> Bm25Ranker::scores(const std::vector<uint32_t>& query) const {
  std::unordered_map<uint32_t, double> accumulated;
  std::vector<uint32_t> order;  // documents in the order they were first reached
  for (uint32_t token : query) {
    if (token >= postings_.size()) continue;
    const double token_idf = idf(token);
    for (const Posting& posting : postings_[token]) {
      const double tf = posting.count;
      const double length_ratio = average_length_ > 0 ? lengths_[posting.document] / average_length_ : 0.0;
      // Repeats pay off less and less, and long documents are damped. At average length a count of
      // 1 gives a factor of 1 and a count of 2 gives 5 / 3.5, about 1.43; at twice the average
      // length a count of 1 gives 2.5 / 3.625, about 0.69.
      const double term = token_idf * tf * (K1 + 1.0) / (tf + K1 * (1.0 - B + B * length_ratio));
      auto [it, added] = accumulated.try_emplace(posting.document, 0.0);
      if (added) order.push_back(posting.document);
      it->second += term;
    }
  }
  std::vector<std::pair<uint32_t, double>> result;
  result.reserve(order.size());
  for (uint32_t document : order) result.emplace_back(document, accumulated[document]);
  return result;
}

SymbolSearchIndex::SymbolSearchIndex(const SymbolMap& symbols) {
  std::vector<uint32_t> document;
  for (const auto& entry : symbols) {
    const Symbol& symbol = entry.second;
    document.clear();
    for_each_document_token(symbol, [&](std::string_view token) {
      auto it = token_numbers_.find(token);
      if (it == token_numbers_.end()) {
        // The size is read before the insertion, so numbers run 0, 1, 2 without gaps and stay
        // below the token count later passed to the ranker.
        it = token_numbers_.emplace(std::string(token), static_cast<uint32_t>(token_numbers_.size())).first;
      }
      document.push_back(it->second);
    });
    if (document.empty()) continue;
    ids_.push_back(symbol.id);
    documents_.push_back(document);
  }
  if (documents_.empty()) return;
  try {
    ranker_ = std::make_unique<Bm25Ranker>(documents_, token_numbers_.size());
    // Set only once construction has succeeded; after an exception the documents remain and search
    // uses the keyword overlap.
    built_ = true;
  } catch (const std::exception& error) {
    get_logger("korvane.search").debug(fmt::format("BM25 index build failed: {}", error.what()));
  }
}

// Unknown tokens count towards `distinct` but yield no number, and repeats stay in the list, so
// BM25 weighs a repeated word more.
std::vector<uint32_t> SymbolSearchIndex::query_tokens(std::string_view query, size_t* distinct) const {
  std::vector<uint32_t> numbers;
  std::unordered_set<std::string> seen;
  for_each_token(query, [&](std::string_view token) {
    seen.emplace(token);
    auto it = token_numbers_.find(token);
    if (it != token_numbers_.end()) numbers.push_back(it->second);
  });
  if (distinct != nullptr) *distinct = seen.size();
  return numbers;
}

std::vector<std::pair<std::string, double>> SymbolSearchIndex::best(std::vector<std::pair<uint32_t, double>> scored,
                                                                    int top_k, const std::vector<std::string>& ids) {
  std::vector<std::pair<std::string, double>> result;
  // A negative value would become a huge size_t in the cast below.
  if (top_k <= 0) return result;
  // Document numbers follow the symbol map, so ordering ties by number is the stable order.
  auto better = [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  };
  const size_t keep = std::min(scored.size(), static_cast<size_t>(top_k));
  std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(keep), scored.end(), better);
  for (size_t i = 0; i < keep; ++i) {
    if (scored[i].second > 0) result.emplace_back(ids[scored[i].first], scored[i].second);
  }
  return result;
}

std::vector<std::pair<std::string, double>> SymbolSearchIndex::search(std::string_view query, int top_k) const {
  if (!built_) return fallback_search(query, top_k);
  return best(ranker_->scores(query_tokens(query, nullptr)), top_k, ids_);
}

std::vector<std::pair<std::string, double>> SymbolSearchIndex::fallback_search(std::string_view query,
                                                                               int top_k) const {
  size_t distinct = 0;
  std::vector<uint32_t> wanted = query_tokens(query, &distinct);
  std::sort(wanted.begin(), wanted.end());
  // std::unique removes only adjacent repeats, hence the sort first. Without this step a repeated
  // query word would count twice and a share could exceed 1.
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  std::vector<std::pair<uint32_t, double>> scored;
  if (distinct == 0 || wanted.empty()) return {};
  for (uint32_t d = 0; d < documents_.size(); ++d) {
    size_t found = 0;
    for (uint32_t token : wanted) {
      found += std::find(documents_[d].begin(), documents_[d].end(), token) != documents_[d].end();
    }
    // With the query "load user foo foo" and foo unknown, three words are distinct, so a document
    // holding load and user scores 2/3.
    if (found > 0) scored.emplace_back(d, static_cast<double>(found) / static_cast<double>(distinct));
  }
  return best(std::move(scored), top_k, ids_);
}

}  // namespace korvane
