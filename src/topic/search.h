// Symbol search: a bag of words per symbol (name runs, signature, documentation, return type, parameters, kind
// and, for large symbols, the ids of their 100-line slices), ranked with Okapi BM25 through an inverted index, so
// that a query costs the documents holding its tokens rather than every document. When no ranker could be built
// the index answers by keyword overlap instead.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/symbol.h"
#include "model/symbol_map.h"

namespace korvane {

// A symbol spanning more than this many lines is searched and shown in slices of this size.
inline constexpr int LARGE_SYMBOL_LINES = 100;

// True when max(end line, line) - line exceeds LARGE_SYMBOL_LINES.
bool symbol_is_large(const Symbol& symbol);

// "{symbol id}#chunk:L{start}-L{end}".
std::string create_chunk_symbol_id(std::string_view symbol_id, int start, int end);

// The lower-cased text's identifier-like runs (a letter or "_", then letters, digits and "_") and digit runs, in
// order. Non-ASCII letters are dropped; non-ASCII digits form digit runs.
std::vector<std::string> tokenize(std::string_view text);

// The symbol's document, in order: the letter and digit runs of its name's identifier runs, the tokens of its
// signature, docstring, return type and parameters, its kind as one token, and for a large symbol the tokens of
// each slice's chunk id.
std::vector<std::string> symbol_to_document(const Symbol& symbol);

// Okapi BM25 over a fixed list of documents of token numbers: k1 = 1.5, b = 0.75 and
// idf = ln(1 + (N - n + 0.5) / (n + 0.5)), which is never negative. Each token keeps the list of documents that
// hold it with its count there.
class Bm25Ranker {
 public:
  static constexpr double K1 = 1.5;
  static constexpr double B = 0.75;

  // `documents[d]` lists the token numbers of document d (repeats count); numbers are below `token_count`.
  Bm25Ranker(const std::vector<std::vector<uint32_t>>& documents, size_t token_count);

  // (document, score) for every document holding at least one of `query` (token numbers, repeats counted once
  // per occurrence), in no particular order. Tokens no document holds are ignored.
  std::vector<std::pair<uint32_t, double>> scores(const std::vector<uint32_t>& query) const;

  double idf(uint32_t token) const;

 private:
  struct Posting {
    uint32_t document;
    uint32_t count;
  };
  std::vector<std::vector<Posting>> postings_;  // by token number, documents ascending
  std::vector<uint32_t> lengths_;               // by document
  double average_length_ = 0.0;
};

class SymbolSearchIndex {
 public:
  // Builds the documents of `symbols` in map order, keeping the symbols whose document is not empty, and the
  // ranker over them when there is at least one.
  explicit SymbolSearchIndex(const SymbolMap& symbols);

  // The `top_k` best (symbol id, score) pairs, best first, ties in symbol-map order; only scores above 0. BM25
  // when the ranker was built, keyword overlap otherwise. Empty for a query without tokens.
  std::vector<std::pair<std::string, double>> search(std::string_view query, int top_k = 20) const;

  // The share of the query's distinct tokens a document holds, for documents holding any; ties in symbol-map
  // order, at most `top_k`.
  std::vector<std::pair<std::string, double>> fallback_search(std::string_view query, int top_k = 20) const;

  bool built() const { return built_; }
  size_t size() const { return ids_.size(); }

 private:
  // The numbers of the query's tokens that some document holds; `distinct` counts every distinct query token.
  std::vector<uint32_t> query_tokens(std::string_view query, size_t* distinct) const;
  static std::vector<std::pair<std::string, double>> best(std::vector<std::pair<uint32_t, double>> scored, int top_k,
                                                          const std::vector<std::string>& ids);

  std::vector<std::string> ids_;
  std::vector<std::vector<uint32_t>> documents_;  // token numbers, parallel to ids_
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };
  std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>> token_numbers_;
  std::unique_ptr<Bm25Ranker> ranker_;
  bool built_ = false;
};

}  // namespace korvane
