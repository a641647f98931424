/*
 * Renders the outcome of a query in two forms, Markdown and JSON, from the same ranked list of
 * file matches. Both split files by the same score threshold and share the reading order and the
 * PageRank ranking of symbols, so a change to those helpers shows in both. The Markdown path
 * appends sections to one list of lines, joins them and cuts the text last; it also rereads the
 * top matched files from disk to quote the lines that hold the query. The helpers take the matches
 * in the order given and do not sort them, so the caller's order decides which rows survive the
 * caps.
 */
#include "report/query_report.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "engine/engine.h"
#include "model/constants.h"
#include "report/report_common.h"
#include "topic/search.h"
#include "topic/words.h"
#include "util/fs.h"
#include "util/number.h"
#include "util/text.h"

namespace korvane {
namespace {

// Divides core from supporting files in both the Markdown and the JSON form; a score of exactly 30
// counts as core.
constexpr double CORE_FILE_MIN_SCORE = 30.0;
constexpr double HIGH_SCORE_MATCH = 60.0;
// These row caps apply to the Markdown form only; the JSON lists are not shortened by them.
constexpr size_t CORE_FILE_ROWS = 10;
constexpr size_t SUPPORTING_FILE_ROWS = 10;
constexpr size_t TEST_ROWS = 15;
constexpr size_t KEY_SYMBOLS_PER_FILE = 5;
constexpr size_t MATCHED_LINE_FILES = 3;
constexpr size_t BLOCKS_PER_FILE = 5;

// For display only: the threshold checks compare the full score, not this shortened text.
std::string score_text(double score) { return format_fixed(score, 0); }

// Keeps a table cell short by joining the first two reasons, so three reasons show as "a; b".
// Without reasons a dash fills the cell.
std::string why(const FileMatch& match) {
  if (match.reasons.empty()) return "-";
  const size_t shown = std::min<size_t>(2, match.reasons.size());
  return fmt::format("{}", fmt::join(match.reasons.begin(), match.reasons.begin() + shown, "; "));
}

// The subtraction is done in 64 bits so that extreme line numbers cannot overflow int. An end_line
// of 0 gives no positive span for a 1-based line.
bool spans_chunks(int line, int end_line) { return static_cast<int64_t>(end_line) - line > LARGE_SYMBOL_LINES; }

// Length of the line boundary starting at `text[i]`, or 0: LF, CR LF, CR, VT, FF, FS, GS, RS, NEL, LINE SEPARATOR
// and PARAGRAPH SEPARATOR, as str.splitlines has them.
size_t line_break_at(std::string_view text, size_t i) {
  // Plain char may be signed, in which case bytes such as 0xc2 would be negative and never equal
  // the constants below.
  const unsigned char c = static_cast<unsigned char>(text[i]);
  // CR LF counts as one boundary two bytes wide; taken separately, the pair would add an empty
  // line and shift every later line number.
  if (c == '\r') return i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
  if (c == '\n' || c == 0x0b || c == 0x0c || (c >= 0x1c && c <= 0x1e)) return 1;
  if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) return 2;
  if (c == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
      (static_cast<unsigned char>(text[i + 2]) == 0xa8 || static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
    return 3;
  }
  return 0;
}

// The returned views point into `text`, which must outlive them. Empty lines in the middle are
// kept, so "a\n\nb" gives "a", "" and "b".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size();) {
    if (size_t width = line_break_at(text, i)) {
      lines.push_back(text.substr(start, i - start));
      i += width;
      start = i;
    } else {
      ++i;
    }
  }
  // Adds a last line that has no line break. Text ending in a break gets no extra empty line:
  // "a\n" is one line, and empty text has none.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Counts the symbol ids listed for the first `max_files` matches, without checking that each id
// resolves to a symbol.
int64_t symbol_id_count(const RepoGraph& graph, const std::vector<FileMatch>& matches, int max_files) {
  int64_t count = 0;
  // A negative limit is raised to 0 before the cast; otherwise it would turn into a huge size_t
  // and let every match through.
  const size_t shown = std::min(matches.size(), static_cast<size_t>(std::max(0, max_files)));
  for (size_t i = 0; i < shown; ++i) count += static_cast<int64_t>(graph.file_symbols.get(matches[i].path).size());
  return count;
}

// The pointers refer to elements of `matches`, so that vector must stay alive and unchanged while
// they are used.
std::vector<const FileMatch*> first_matches(const std::vector<FileMatch>& matches, int max_files) {
  std::vector<const FileMatch*> shown;
  const size_t count = std::min(matches.size(), static_cast<size_t>(std::max(0, max_files)));
  for (size_t i = 0; i < count; ++i) shown.push_back(&matches[i]);
  return shown;
}

// Counts all matches, including those beyond the file limit. Files with the role "other" are only
// part of the total: 10 matches with 6 implementation files and 1 test leave 3 that are not named.
void append_summary(const std::vector<FileMatch>& matches, std::vector<std::string>& lines) {
  const auto implementation = std::count_if(matches.begin(), matches.end(),
                                            [](const FileMatch& m) { return m.role != "other" && m.role != "test"; });
  const auto tests = std::count_if(matches.begin(), matches.end(), [](const FileMatch& m) { return m.role == "test"; });
  std::string parts = fmt::format("{} files matched", matches.size());
  if (implementation > 0) parts += fmt::format(", {} implementation", implementation);
  if (tests > 0) parts += fmt::format(", {} test", tests);
  lines.push_back(fmt::format("## Summary\n{}.\n", parts));
}

void append_reading_order(const std::vector<QueryReadingRow>& rows, std::vector<std::string>& lines) {
  if (rows.empty()) return;
  lines.push_back("## Recommended Reading Order\n");
  for (size_t i = 0; i < rows.size(); ++i)
    lines.push_back(fmt::format("{}. `{}` — {}", i + 1, rows[i].file, rows[i].reason));
  lines.push_back("");
}

void append_file_sections(const std::vector<const FileMatch*>& shown, std::vector<std::string>& lines) {
  std::vector<const FileMatch*> core, supporting;
  for (const FileMatch* match : shown) {
    // A test file at or above the threshold goes into neither list, while one below it is still
    // listed as supporting. The two conditions are therefore not plain opposites.
    if (match->score >= CORE_FILE_MIN_SCORE && match->role != "test") core.push_back(match);
    if (match->score < CORE_FILE_MIN_SCORE) supporting.push_back(match);
  }
  if (!core.empty()) {
    lines.insert(lines.end(), {"## Core Files\n", "| File | Role | Score | Why |", "| --- | --- | ---: | --- |"});
    for (size_t i = 0; i < std::min(core.size(), CORE_FILE_ROWS); ++i) {
      lines.push_back(fmt::format("| `{}` | {} | {} | {} |", core[i]->path, core[i]->role, score_text(core[i]->score),
                                  why(*core[i])));
    }
    lines.push_back("");
  }
  if (!supporting.empty()) {
    lines.push_back("## Supporting Files\n");
    for (size_t i = 0; i < std::min(supporting.size(), SUPPORTING_FILE_ROWS); ++i) {
      const FileMatch& m = *supporting[i];
      lines.push_back(fmt::format("- `{}` ({}, score={}): {}", m.path, m.role, score_text(m.score), why(m)));
    }
    lines.push_back("");
  }
}

void append_tests(const std::vector<TestMatch>& tests, std::vector<std::string>& lines) {
  if (tests.empty()) return;
  lines.insert(lines.end(), {"## Tests\n", "| Test File | Covers | Confidence |", "| --- | --- | --- |"});
  for (size_t i = 0; i < std::min(tests.size(), TEST_ROWS); ++i) {
    lines.push_back(fmt::format("| `{}` | `{}` | {} |", tests[i].test_file, tests[i].target_file, tests[i].confidence));
  }
  lines.push_back("");
}

void append_key_symbols(const RepoGraph& graph, const std::vector<const FileMatch*>& shown, int max_symbols,
                        std::vector<std::string>& lines) {
  lines.insert(lines.end(), {"## Key Symbols\n", "| Symbol | File | Line | Role |", "| --- | --- | ---: | --- |"});
  int64_t rows = 0;
  for (const FileMatch* match : shown) {
    if (rows >= max_symbols) break;
    const std::vector<RankedFileSymbol> symbols = rank_symbols_for_file(graph, match->path);
    const std::string role = classify_file_role(match->path, &graph);
    // `rows` runs across files while `i` restarts for each one, so both limits hold together. With
    // `max_symbols` 12 and three files of 8 symbols, the files contribute 5, 5 and 2 rows.
    for (size_t i = 0; i < std::min(symbols.size(), KEY_SYMBOLS_PER_FILE) && rows < max_symbols; ++i, ++rows) {
      const RankedFileSymbol& s = symbols[i];
      const std::string range = spans_chunks(s.line, s.end_line) ? fmt::format(" (L{}-L{})", s.line, s.end_line) : "";
      lines.push_back(fmt::format("| `{}`{} | `{}` | {} | {} |", s.name, range, match->path, s.line, role));
    }
  }
  lines.push_back("");
}

// Looks at the first three matches of the full list, whatever the file limit is. A context of 0 or
// less switches the section off, although build_matched_blocks itself accepts 0.
void append_matched_lines(const std::string& root, std::string_view query, const std::vector<FileMatch>& matches,
                          int64_t context, std::vector<std::string>& lines) {
  if (matches.empty() || context <= 0) return;
  lines.push_back("## Matched Lines\n");
  for (size_t i = 0; i < std::min(matches.size(), MATCHED_LINE_FILES); ++i) {
    const std::string& path = matches[i].path;
    const std::vector<MatchedBlock> blocks = build_matched_blocks_for_file(root, path, query, context);
    // A file can match the query without holding its whole text on one line, or be unreadable. It
    // is skipped here but still uses up one of the three places.
    if (blocks.empty()) continue;
    if (matches.size() > 1) lines.push_back(fmt::format("### `{}`\n", path));
    for (size_t b = 0; b < std::min(blocks.size(), BLOCKS_PER_FILE); ++b) {
      lines.push_back(format_matched_block(blocks[b]));
      lines.push_back("");
    }
    // Says how many blocks were held back: 8 blocks print 5 and then "3 more".
    if (blocks.size() > BLOCKS_PER_FILE) {
      lines.push_back(fmt::format("... {} more match(es) in `{}`\n", blocks.size() - BLOCKS_PER_FILE, path));
    }
  }
}

void append_related_commands(const RepoGraph& graph, const std::vector<FileMatch>& matches,
                             std::vector<std::string>& lines) {
  if (matches.empty()) return;
  const std::string& top = matches.front().path;
  lines.push_back("## Related Commands\n");
  lines.push_back(fmt::format("- `{} file-detail --project . --file-path {}`", CLI_NAME, top));
  // The suggested symbol is the highest ranked one of the first match. If that file has no
  // symbols, only the file-detail command is offered.
  const std::vector<RankedFileSymbol> symbols = rank_symbols_for_file(graph, top);
  if (symbols.empty()) return;
  lines.push_back(fmt::format("- `{} refs --project . --symbol {}`", CLI_NAME, symbols.front().name));
  lines.push_back(fmt::format("- `{} call-chain --project . --symbol {}`", CLI_NAME, symbols.front().name));
}

Json file_match_list(const std::vector<const FileMatch*>& matches) {
  Json list = Json::array();
  for (const FileMatch* match : matches) list.push_back(to_json(*match));
  return list;
}

}  // namespace

std::vector<RankedFileSymbol> rank_symbols_for_file(const RepoGraph& graph, std::string_view path) {
  std::vector<RankedFileSymbol> rows;
  for (const std::string& id : graph.file_symbols.get(path)) {
    // Ids that the graph cannot resolve are skipped, so the result can be shorter than the file's
    // id list.
    if (const Symbol* s = graph.find_symbol(id))
      rows.push_back({s->name, s->kind, s->line, s->end_line, s->pagerank, s->id});
  }
  // Line order is used only between equal PageRanks. The stable sort keeps the graph's own order
  // for symbols that tie on both, which makes repeated output the same for the same input order.
  std::stable_sort(rows.begin(), rows.end(), [](const RankedFileSymbol& a, const RankedFileSymbol& b) {
    return a.pagerank != b.pagerank ? a.pagerank > b.pagerank : a.line < b.line;
  });
  return rows;
}

// Goes over the matches in three passes, and `listed` keeps a match taken by one pass out of the
// next. With a limit of 3 and scores a.py 80, src/main.py 20, b.py 40 and c.py 10, the order is
// src/main.py, a.py, b.py: the entry file leads despite its low score.
std::vector<QueryReadingRow> build_query_reading_order(const std::vector<FileMatch>& matches,
                                                       const FileAnalysis& analysis, int max_files) {
  const size_t limit = static_cast<size_t>(std::max(0, max_files));
  std::vector<QueryReadingRow> rows;
  std::vector<bool> listed(matches.size(), false);
  for (size_t i = 0; i < matches.size(); ++i) {
    const std::string& p = matches[i].path;
    if (p.ends_with("index.ts") || p.ends_with("index.tsx") || p.ends_with("main.ts") || p.ends_with("main.py")) {
      rows.push_back({p, "Entry point / index"});
      listed[i] = true;
    }
  }
  for (size_t i = 0; i < matches.size(); ++i) {
    if (listed[i] || matches[i].score < HIGH_SCORE_MATCH) continue;
    std::string reason = fmt::format("High-score match (score={})", score_text(matches[i].score));
    const FileAnalysisRow* row = analysis.find(matches[i].path);
    // The analysis may have no row for a file, so the pointer is checked before its neighbour
    // count is read; three or more neighbours add the hub remark.
    if (row != nullptr && row->neighbor_count >= 3) reason += ", cross-module hub";
    rows.push_back({matches[i].path, std::move(reason)});
    listed[i] = true;
  }
  for (size_t i = 0; i < matches.size() && rows.size() < limit; ++i) {
    if (!listed[i])
      rows.push_back({matches[i].path, fmt::format("Related match (score={})", score_text(matches[i].score))});
  }
  // The first two passes do not watch the limit, only the third does, so a surplus of entry files
  // or high scores is trimmed here. A limit of 0 leaves no rows.
  if (rows.size() > limit) rows.resize(limit);
  return rows;
}

// Works in two steps: the first finds the index ranges to show, the second copies their lines. The
// blocks own their text, so they stay valid after `text` is gone.
std::vector<MatchedBlock> build_matched_blocks(std::string_view text, std::string_view query, int64_t context) {
  const std::vector<std::string_view> lines = split_lines(text);
  const std::string needle = to_lower(query);
  std::vector<MatchedBlock> blocks;
  if (lines.empty()) return blocks;
  const int64_t last = static_cast<int64_t>(lines.size()) - 1;
  // Negative context becomes 0, and anything above the number of lines is lowered to it. This
  // shows the same lines and keeps `i + context` from overflowing.
  context = std::max<int64_t>(0, std::min<int64_t>(context, last + 1));
  int64_t block_end = -1;
  std::vector<std::pair<int64_t, int64_t>> spans;
  for (int64_t i = 0; i <= last; ++i) {
    if (!contains_lowered(lines[i], needle)) continue;
    if (spans.empty() || i - block_end > context + 1) {
      spans.emplace_back(std::max<int64_t>(0, i - context), 0);
    }
    block_end = std::min(last, i + context);
    // Each hit moves the end of the current block forward, which also replaces the 0 put there
    // when the block was opened.
    spans.back().second = block_end;
  }
  for (const auto& [begin, end] : spans) {
    MatchedBlock block{begin + 1, {}};
    for (int64_t i = begin; i <= end; ++i) {
      // Every line is tested again because a merged block can hold several hits with context lines
      // between them. Indexes are 0-based inside and become 1-based here.
      block.lines.push_back({i + 1, std::string(lines[i]), contains_lowered(lines[i], needle)});
    }
    blocks.push_back(std::move(block));
  }
  return blocks;
}

std::vector<MatchedBlock> build_matched_blocks_for_file(const std::string& project_root, std::string_view path,
                                                        std::string_view query, int64_t context) {
  std::optional<std::string> bytes = read_file_bytes(join_path(project_root, path));
  if (!bytes) return {};
  // Decoding comes first because the line splitter looks for whole UTF-8 sequences. The decoded
  // text need only last for this call, as the blocks copy what they keep.
  return build_matched_blocks(utf8_decode_replace(*bytes), query, context);
}

std::string format_matched_block(const MatchedBlock& block) {
  std::vector<std::string> lines;
  for (const MatchedLine& line : block.lines) {
    lines.push_back(fmt::format("{}{:>4} | {}", line.hit ? "  > " : " ... ", line.number, line.text));
  }
  return fmt::format("{}", fmt::join(lines, "\n"));
}

// Unlike the Markdown table, this has no cap per file, so an early file with many symbols can use
// the whole allowance. With `max_symbols` 12, files of 8 and 9 symbols give 8 and 4 rows.
Json query_symbols_json(const RepoGraph& graph, const std::vector<FileMatch>& matches, int max_symbols) {
  Json rows = Json::array();
  for (const FileMatch& match : matches) {
    // Stops before ranking a further file once the limit is reached; the same check inside the
    // loop stops partway through a file.
    if (static_cast<int64_t>(rows.size()) >= max_symbols) break;
    const std::string role = classify_file_role(match.path, &graph);
    for (const RankedFileSymbol& s : rank_symbols_for_file(graph, match.path)) {
      if (static_cast<int64_t>(rows.size()) >= max_symbols) break;
      Json row = {{"name", s.name}, {"kind", s.kind}, {"file", match.path}, {"line", s.line}, {"role", role}};
      if (s.end_line > 0) row["endLine"] = s.end_line;
      if (spans_chunks(s.line, s.end_line)) row["chunkRange"] = fmt::format("L{}-L{}", s.line, s.end_line);
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

// The two counts are passed through as the caller gives them. `max_result_files` limits only the
// reading order; the core and supporting lists cover all of `top_matches`.
Json query_result_json(KorvaneEngine& engine, size_t files_considered, size_t matched_files,
                       const std::vector<FileMatch>& top_matches, const std::vector<TestMatch>& tests,
                       int max_result_files, int max_symbols) {
  std::vector<const FileMatch*> core, supporting;
  for (const FileMatch& match : top_matches) {
    // Tests are recognised by path here, whereas the Markdown form goes by the match's role.
    if (match.score >= CORE_FILE_MIN_SCORE && !is_test_like_file(match.path)) core.push_back(&match);
    if (match.score < CORE_FILE_MIN_SCORE) supporting.push_back(&match);
  }
  Json reading = Json::array();
  for (const QueryReadingRow& row :
       build_query_reading_order(top_matches, engine.analyzer().file_analysis(), max_result_files)) {
    reading.push_back(Json{{"file", row.file}, {"reason", row.reason}});
  }
  Json test_rows = Json::array();
  for (const TestMatch& test : tests) test_rows.push_back(to_json(test));
  Json result = Json::object();
  result["filesConsidered"] = files_considered;
  result["matchedFiles"] = matched_files;
  result["readingOrder"] = std::move(reading);
  result["coreFiles"] = file_match_list(core);
  result["supportingFiles"] = file_match_list(supporting);
  result["tests"] = std::move(test_rows);
  result["symbols"] = query_symbols_json(engine.graph, top_matches, max_symbols);
  return result;
}

// `shown` limits the file sections and key symbols to `max_files`, while the summary, matched
// lines and related commands receive the full list. The size limit is applied to the joined text,
// so the sections appended last are the first to be cut.
std::string render_query_report(KorvaneEngine& engine, std::string_view query,
                                const std::vector<FileMatch>& file_matches, const std::vector<TestMatch>& tests,
                                int max_files, int max_symbols, int max_chars, int64_t context_lines) {
  const RepoGraph& graph = engine.graph;
  const std::vector<const FileMatch*> shown = first_matches(file_matches, max_files);
  std::vector<std::string> lines = {
      fmt::format("# Topic Map — {}\n", query),
      fmt::format("Query: `{}`", query),
      fmt::format("Project: `{}`", engine.project_root()),
      fmt::format("Files considered: {}", engine.scan_stats.processed_files),
      fmt::format("Matched files: {}", file_matches.size()),
      fmt::format("Matched symbols: {}\n", symbol_id_count(graph, file_matches, max_files)),
  };
  append_summary(file_matches, lines);
  append_reading_order(build_query_reading_order(file_matches, engine.analyzer().file_analysis(), max_files), lines);
  append_file_sections(shown, lines);
  append_tests(tests, lines);
  append_key_symbols(graph, shown, max_symbols, lines);
  append_matched_lines(engine.project_root(), query, file_matches, context_lines, lines);
  append_related_commands(graph, file_matches, lines);
  return truncate_output(fmt::format("{}", fmt::join(lines, "\n")), max_chars);
}

}  // namespace korvane
