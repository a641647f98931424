/*
 * Turns parts of the scanned graph into Markdown reports about one symbol or one file. Renderers
 * collect lines in a vector and join them with "\n", so an empty element or a "\n" inside one
 * makes a blank line. Both call-chain reports go through render_chain and differ only in how they
 * get their symbol and in the ChainLayout they pass. The file detail resolves the path, orders the
 * symbols by line, appends an entry for each one shown, adds the language server's outline and
 * cuts the joined text last.
 */
#include "report/symbol_report.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "model/constants.h"
#include "report/report_common.h"
#include "util/number.h"
#include "util/text.h"

namespace korvane {
namespace {

constexpr size_t kChainEntriesShown = 20;
constexpr size_t kCalledByNamesShown = 5;
constexpr size_t kDocstringChars = 120;
constexpr int kAdaptedSymbolLimit = 50;
constexpr size_t kAdaptFromCount = 21;

// Scaled so that small ranks stay readable at one decimal: 0.0123 gives "12.3".
std::string pagerank_text(double pagerank) { return format_fixed(pagerank * 1000.0, 1); }

std::string joined(const std::vector<std::string>& lines) { return fmt::format("{}", fmt::join(lines, "\n")); }

// Which of the two call-chain layouts to render.
struct ChainLayout {
  std::string_view open;  // around the count in the headings
  std::string_view close;
  bool blank_for_missing_signature;
};

constexpr ChainLayout kSelectedLayout{"（", "）", false};
constexpr ChainLayout kEngineLayout{" (", ")", true};

// Puts `when_empty` in place of an empty list. With 23 symbols it prints 20 entries and then "...
// 3 more".
void append_chain_entries(std::vector<std::string>& lines, const std::vector<const Symbol*>& symbols,
                          std::string_view when_empty) {
  if (symbols.empty()) {
    lines.emplace_back(when_empty);
    return;
  }
  for (size_t i = 0; i < symbols.size() && i < kChainEntriesShown; ++i) {
    const Symbol& s = *symbols[i];
    lines.push_back(fmt::format("- `{}` ({}) — `{}:{}`", s.name, s.kind, s.file, s.line));
  }
  if (symbols.size() > kChainEntriesShown) {
    lines.push_back(fmt::format("- ... {} more", symbols.size() - kChainEntriesShown));
  }
}

// One query fetches both directions. The counts in the headings are the full list sizes, also when
// fewer entries are printed below them.
std::string render_chain(KorvaneEngine& engine, const Symbol& symbol, int depth, const ChainLayout& layout) {
  CallChain chain = engine.analyzer().call_chain(symbol.id, "both", depth);
  std::vector<std::string> lines = {
      fmt::format("## Call Chain — `{}`\n", symbol.name),
      fmt::format("- **Type**: {}", symbol.kind),
      fmt::format("- **Location**: `{}:{}`", symbol.file, symbol.line),
      fmt::format("- **Importance**: PR={}", pagerank_text(symbol.pagerank)),
  };
  if (!symbol.signature.empty()) {
    lines.push_back(fmt::format("- **Signature**: `{}`", symbol.signature));
  } else if (layout.blank_for_missing_signature) {
    // Together with the empty line that follows, this leaves two blank lines before the first
    // heading; the other layout leaves one.
    lines.emplace_back();
  }
  lines.emplace_back();
  lines.push_back(fmt::format("### Called by{}{}{}\n", layout.open, chain.callers.size(), layout.close));
  append_chain_entries(lines, chain.callers, "- (None — entry point)");
  // The leading "\n" sets this heading off from the last caller entry, which brings no blank line
  // of its own.
  lines.push_back(fmt::format("\n### Calls{}{}{}\n", layout.open, chain.callees.size(), layout.close));
  append_chain_entries(lines, chain.callees, "- (None — leaf function)");
  return joined(lines);
}

// The file the detail report is about: `file_path` when it lists symbols, else the first listed file whose path
// contains it; empty when there is none.
std::string_view detail_file(const RepoGraph& graph, std::string_view file_path) {
  // The result is a view, not a copy: it lasts only as long as the caller's text or the graph
  // entry it refers to.
  if (!graph.file_symbols.get(file_path).empty()) return file_path;
  for (const auto& [file, ids] : graph.file_symbols) {
    // An empty `file_path` is contained in every path, so it selects the first listed file unless
    // it is itself listed.
    if (file.find(file_path) != std::string::npos) return file;
  }
  return {};
}

// Ids that do not resolve are dropped, so the symbol count in the report covers only symbols that
// exist. The stable sort keeps the list order of symbols that start on the same line.
std::vector<const Symbol*> existing_symbols_by_line(const RepoGraph& graph, std::string_view file) {
  std::vector<const Symbol*> symbols;
  for (const std::string& id : graph.file_symbols.get(file)) {
    if (const Symbol* symbol = graph.find_symbol(id)) symbols.push_back(symbol);
  }
  std::stable_sort(symbols.begin(), symbols.end(), [](const Symbol* a, const Symbol* b) { return a->line < b->line; });
  return symbols;
}

// Names of the first few symbols with a "call" edge into `id`, in edge-list order.
std::vector<std::string> caller_names(const RepoGraph& graph, std::string_view id) {
  std::vector<std::string> names;
  for (size_t e : graph.incoming_of(id)) {
    // The cap counts names collected, not edges visited, so other edge kinds and unresolved
    // callers do not use it up. Names are not made unique: two callers that share a name are both
    // listed.
    if (names.size() == kCalledByNamesShown) break;
    const Edge& edge = graph.edge(e);
    if (edge.kind != "call") continue;
    if (const Symbol* caller = graph.find_symbol(graph.source_of(edge))) names.push_back(caller->name);
  }
  return names;
}

// Fields that are empty get no line. The empty element at the end separates this entry from the
// next one or from the outline heading.
void append_detail_entry(std::vector<std::string>& lines, const RepoGraph& graph, const Symbol& s) {
  lines.push_back(fmt::format("- `{}` ({}) — L{} PR={}", s.name, s.kind, s.line, pagerank_text(s.pagerank)));
  if (!s.signature.empty()) lines.push_back(fmt::format("  - sig: `{}`", s.signature));
  if (!s.return_type.empty()) lines.push_back(fmt::format("  - returns: `{}`", s.return_type));
  if (!s.params.empty()) lines.push_back(fmt::format("  - params: `{}`", s.params));
  if (!s.docstring.empty()) lines.push_back(fmt::format("  - doc: {}", utf8_prefix(s.docstring, kDocstringChars)));
  std::vector<std::string> callers = caller_names(graph, s.id);
  if (!callers.empty()) lines.push_back(fmt::format("  - called by: {}", fmt::join(callers, ", ")));
  lines.emplace_back();
}

// The comparison also holds for -0.0, which therefore prints as "0" without a sign.
std::string exported_count_text(double exported_count) {
  return exported_count == 0.0 ? std::string("0") : format_shortest(exported_count);
}

// A missing key and a value of another type both give the fallback; without the type test, get
// would throw on a number or null.
std::string text_field(const Json& node, const char* key, std::string_view fallback) {
  auto it = node.find(key);
  if (it == node.end() || !it->is_string()) return std::string(fallback);
  return it->get<std::string>();
}

// Accepts integers only: 12 is kept, while 12.0 and the text "12" read as 0.
int64_t line_field(const Json& node, const char* key) {
  auto it = node.find(key);
  return it != node.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

}  // namespace

SymbolMatchGroups group_symbol_matches(const std::vector<const Symbol*>& results, std::string_view symbol) {
  SymbolMatchGroups groups;
  // The conditional yields the chosen vector itself rather than a copy, so push_back lands in
  // `groups`.
  for (const Symbol* match : results) (match->name == symbol ? groups.exact : groups.other).push_back(match);
  return groups;
}

std::vector<std::string> symbol_match_entry(const Symbol& s) {
  std::vector<std::string> lines = {
      fmt::format("- **{}** ({}) `{}:{}` PR={}", s.name, s.kind, s.file, s.line, pagerank_text(s.pagerank))};
  if (!s.signature.empty()) lines.push_back(fmt::format("  - sig: `{}`", s.signature));
  if (!s.return_type.empty()) lines.push_back(fmt::format("  - returns: `{}`", s.return_type));
  if (!s.params.empty()) lines.push_back(fmt::format("  - params: `{}`", s.params));
  return lines;
}

std::string render_selected_call_chain(KorvaneEngine& engine, const Symbol& symbol, int depth) {
  return render_chain(engine, symbol, depth, kSelectedLayout);
}

std::string render_call_chain_report(KorvaneEngine& engine, std::string_view symbol_name, int max_depth) {
  std::vector<const Symbol*> matches = engine.analyzer().query_symbol(symbol_name);
  if (matches.empty()) return fmt::format("> Symbol `{}` not found", symbol_name);
  // Takes the first match, the best ranked one, without asking the user to choose among several as
  // select_symbol_match does. The emptiness test has to come before it, since front() needs an
  // element.
  return render_chain(engine, *matches.front(), max_depth, kEngineLayout);
}

// Only the default is adapted, and a caller who passes that same number cannot be told apart from
// one who passes none. With the default of 12, a file of 15 symbols keeps 12, one of 35 gets 35
// and one of 80 gets 50.
int adapt_file_detail_symbol_limit(int max_symbols, size_t file_symbol_count) {
  if (max_symbols != DEFAULT_FILE_DETAIL_MAX_SYMBOLS) return max_symbols;
  if (file_symbol_count > static_cast<size_t>(kAdaptedSymbolLimit)) return kAdaptedSymbolLimit;
  // The count lies between 21 and 50 here, so the cast to int loses nothing.
  if (file_symbol_count >= kAdaptFromCount) return static_cast<int>(file_symbol_count);
  return max_symbols;
}

std::string render_file_detail_report(KorvaneEngine& engine, std::string_view file_path, int max_symbols, int max_chars,
                                      const Json& lsp_symbol_tree) {
  const RepoGraph& graph = engine.graph;
  std::string_view file = detail_file(graph, file_path);
  if (file.empty()) return fmt::format("> File `{}` not found or has no symbols", file_path);
  std::vector<const Symbol*> symbols = existing_symbols_by_line(graph, file);
  size_t visible = symbols.size();
  // The test makes 0 mean "no limit"; without it, 0 would show no symbols. For 30 symbols, a limit
  // of 12 shows 12 and a limit of 50 shows 30.
  if (max_symbols > 0) visible = std::min(visible, static_cast<size_t>(max_symbols));

  std::vector<std::string> lines = {fmt::format("## File Detail — `{}`\n", file),
                                    fmt::format("{}  symbols", symbols.size())};
  if (const FileAnalysisRow* row = engine.analyzer().file_analysis().find(file)) {
    lines.push_back(fmt::format("Cross-file references: {}, exported symbols: {}\n", row->neighbor_count,
                                exported_count_text(row->exported_count)));
  } else {
    // Stands in for the line break that ends the reference line, so a blank line precedes the
    // entries either way.
    lines.emplace_back();
  }
  if (visible < symbols.size()) {
    lines.push_back(
        fmt::format("Showing first {} of {} symbols; use `--max-symbols` to see more.\n", visible, symbols.size()));
  }
  for (size_t i = 0; i < visible; ++i) append_detail_entry(lines, graph, *symbols[i]);
  if (lsp_symbol_tree.is_array() && !lsp_symbol_tree.empty()) {
    lines.emplace_back("## LSP Symbol Tree\n");
    lines.emplace_back("> From language server; nested structure reflects lexical scoping.\n");
    append_lsp_symbol_outline(lines, lsp_symbol_tree, 0);
  }
  // Cutting comes last, so `max_chars` covers the outline as well as the symbol entries.
  return truncate_output(joined(lines), max_chars);
}

void append_lsp_symbol_outline(std::vector<std::string>& lines, const Json& nodes, int level,
                               const std::string& parent_path) {
  if (!nodes.is_array()) return;
  // Depth first without recursion: a server may send a tree of any depth.
  struct Pending {
    // Points into the caller's tree, so nothing is copied, and the tree must stay unchanged during
    // the walk.
    const Json* node;
    int level;
    std::string parent_path;
  };
  std::vector<Pending> stack;
  // Pushed in reverse so that the first node is on top and is popped first. For A with children m
  // and n, followed by B, the lines come out as A, A/m, A/n, B.
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) stack.push_back({&*it, level, parent_path});
  while (!stack.empty()) {
    // Moved out before the pop, because a reference to back() would dangle after pop_back, and the
    // pushes below may reallocate the stack.
    Pending item = std::move(stack.back());
    stack.pop_back();
    // An entry that is not an object is skipped without a line; its siblings are still printed.
    if (!item.node->is_object()) continue;
    const Json& node = *item.node;
    std::string name = text_field(node, "name", "?");
    std::string path = item.parent_path.empty() ? name : item.parent_path + "/" + name;
    std::string detail = text_field(node, "detail", "");
    // `level` must not be negative: the cast would turn it into a huge indent width.
    lines.push_back(fmt::format("{}- `{}` ({}{}) L{}-L{}", std::string(2 * static_cast<size_t>(item.level), ' '), path,
                                text_field(node, "kind_name", ""), detail.empty() ? "" : " — " + detail,
                                line_field(node, "line"), line_field(node, "end_line")));
    auto children = node.find("children");
    if (children == node.end() || !children->is_array()) continue;
    // The children go on top of the remaining siblings, so a whole subtree is printed before the
    // next sibling.
    for (auto it = children->rbegin(); it != children->rend(); ++it) stack.push_back({&*it, item.level + 1, path});
  }
}

}  // namespace korvane
