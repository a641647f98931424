// The topic map a `query` prints: reading order, core and supporting files, related tests, key symbols and the
// source lines that hold the query, as size-limited Markdown or as the JSON result object.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "graph/analyzer.h"
#include "model/records.h"
#include "topic/related.h"
#include "topic/roles.h"
#include "util/json.h"

namespace korvane {

class KorvaneEngine;

inline constexpr int DEFAULT_QUERY_MAX_CHARS = 12000;
inline constexpr int DEFAULT_QUERY_CONTEXT_LINES = 2;

// One symbol of a file as the query shows it.
struct RankedFileSymbol {
  std::string name;
  std::string kind;
  int line = 0;
  int end_line = 0;
  double pagerank = 0.0;
  std::string id;
};

// The file's symbols, highest PageRank first, then by line.
std::vector<RankedFileSymbol> rank_symbols_for_file(const RepoGraph& graph, std::string_view path);

struct QueryReadingRow {
  std::string file;
  std::string reason;
};

// Entry and index files first, then matches scoring at least 60, then the rest, at most `max_files` rows.
std::vector<QueryReadingRow> build_query_reading_order(const std::vector<FileMatch>& matches,
                                                       const FileAnalysis& analysis, int max_files);

struct MatchedLine {
  int64_t number = 0;  // 1-based
  std::string text;
  bool hit = false;
};
struct MatchedBlock {
  int64_t first_line = 0;  // 1-based
  std::vector<MatchedLine> lines;
};

// The blocks of `text` around the lines that contain the whole `query` (case-insensitive), with `context` lines
// either side; hits closer than context + 1 lines to a block's end join it. Lines end at every line boundary
// Python's str.splitlines knows.
std::vector<MatchedBlock> build_matched_blocks(std::string_view text, std::string_view query, int64_t context);

// The same over the file `path` of the project (read as UTF-8, invalid bytes replaced); none when unreadable.
std::vector<MatchedBlock> build_matched_blocks_for_file(const std::string& project_root, std::string_view path,
                                                        std::string_view query, int64_t context);

// "  > {n} | {text}" for a hit, " ... {n} | {text}" for context, the number right-aligned in 4 columns.
std::string format_matched_block(const MatchedBlock& block);

// Symbol rows of the matches for JSON ("name", "kind", "file", "line", "role", and "endLine", "chunkRange" when
// they apply), at most `max_symbols` in all.
Json query_symbols_json(const RepoGraph& graph, const std::vector<FileMatch>& matches, int max_symbols);

// The "result" object of the JSON form: counts, reading order, core and supporting files, tests and symbols.
Json query_result_json(KorvaneEngine& engine, size_t files_considered, size_t matched_files,
                       const std::vector<FileMatch>& top_matches, const std::vector<TestMatch>& tests,
                       int max_result_files, int max_symbols);

// The Markdown topic map of `file_matches`, cut to `max_chars` characters.
std::string render_query_report(KorvaneEngine& engine, std::string_view query,
                                const std::vector<FileMatch>& file_matches, const std::vector<TestMatch>& tests,
                                int max_files, int max_symbols, int max_chars = DEFAULT_QUERY_MAX_CHARS,
                                int64_t context_lines = DEFAULT_QUERY_CONTEXT_LINES);

}  // namespace korvane
