/*
 * Answers symbol-level questions about a scanned project: name matches, call chains, the detail of
 * one file, and references for one symbol or the whole graph. A command checks its input, scans,
 * picks its symbols from the engine's graph, then builds JSON or text. The helpers pass around
 * pointers and references to symbols, so the command holds the engine until its output is written.
 * Language-server evidence is an optional extra, and its failures end up in the output or the log
 * instead of the exit code.
 */
#include "cli/commands/symbol.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "cli/commands/pending.h"
#include "cli/exit_codes.h"
#include "cli/lsp_evidence.h"
#include "cli/output.h"
#include "cli/project.h"
#include "engine/references.h"
#include "lsp/collectors.h"
#include "lsp/records.h"
#include "report/report_common.h"
#include "report/symbol_choice.h"
#include "report/symbol_report.h"
#include "session/session.h"
#include "util/json.h"
#include "util/log.h"

namespace korvane::cli {
namespace {

// The JSON limits are larger than the text ones. Reference text is printed from lists already cut
// to kRefsListed, so raising kRefsTextShown beyond that value would show nothing more.
constexpr size_t kJsonMatchesShown = 20;
constexpr size_t kTextMatchesShown = 10;
constexpr size_t kRefsListed = 20;
constexpr size_t kRefsTextShown = 10;

// A command-line value that a command rejects before doing any work (exit code 2).
class InvalidArgument : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// What a language server says about the symbol. A failure to even look for a server is that run's status: LSP
// problems never fail the command.
Json symbol_evidence(const KorvaneEngine& engine, const Symbol& symbol, double timeout) {
  try {
    return collect_lsp_evidence_for_symbol(engine, symbol, timeout);
  } catch (const std::exception& error) {
    // The failure is shaped as an ordinary run result, so the output code handles it like any
    // other evidence.
    LspRunResult failed;
    failed.server = "lsp";
    failed.status = "failed";
    failed.reason = error.what();
    return run_result_to_dict(failed);
  }
}

// The file's document-symbol tree as nested maps; empty when no server answered.
Json symbol_tree(const std::string& project_root, const std::string& file, double timeout) {
  Json tree = Json::array();
  try {
    for (const LspSymbolInfo& node : collect_lsp_symbol_tree(project_root, file, timeout)) {
      tree.push_back(symbol_info_to_dict(node));
    }
  } catch (const std::exception& error) {
    get_logger("korvane.lsp").warning(fmt::format("LSP symbol collection failed for {}: {}", file, error.what()));
    // The exception may arrive after some nodes were added, so the array is reset to avoid
    // presenting a partial tree as the whole one.
    tree = Json::array();
  }
  return tree;
}

// Taking the text by value lets a caller move a large report in, and the newline is appended
// without another copy.
void print_line(std::string text) {
  text += '\n';
  write_stdout(text);
}

// Gives the general failure code. Commands that can reject an argument catch InvalidArgument
// before they reach this helper, because that case has a different exit code.
int report_failure(std::string_view command, const std::exception& error) {
  write_stderr(fmt::format("[korvane] {} failed: {}\n", command, error.what()));
  return kExitError;
}

// A symbol name of only blanks names nothing; every symbol would match it.
void require_symbol_name(std::string_view symbol) {
  if (symbol.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    throw InvalidArgument("--symbol must not be empty");
  }
}

// Signature, return type and parameters are written only when they have content, so a reader of
// the JSON must treat those keys as optional. `with_file` is false where the enclosing document
// already names the file.
Json match_item(const Symbol& s, bool with_file) {
  Json item = Json::object();
  item["name"] = s.name;
  item["kind"] = s.kind;
  if (with_file) item["file"] = s.file;
  item["line"] = s.line;
  item["pagerank"] = s.pagerank;
  if (!s.signature.empty()) item["signature"] = s.signature;
  if (!s.return_type.empty()) item["return_type"] = s.return_type;
  if (!s.params.empty()) item["params"] = s.params;
  return item;
}

// Cuts silently at `limit`; the caller reports the full number of matches separately, as
// total_results.
Json match_items(const std::vector<const Symbol*>& symbols, size_t limit) {
  Json items = Json::array();
  for (size_t i = 0; i < symbols.size() && i < limit; ++i) items.push_back(match_item(*symbols[i], true));
  return items;
}

void append_match_entries(std::vector<std::string>& lines, const std::vector<const Symbol*>& symbols) {
  for (size_t i = 0; i < symbols.size() && i < kTextMatchesShown; ++i) {
    for (std::string& line : symbol_match_entry(*symbols[i])) lines.push_back(std::move(line));
  }
}

// Builds the report as a list of pieces joined by newlines at the end; a piece that itself ends in
// a newline therefore leaves a blank line after it. `total` and the group sizes in the headings
// are full counts, while the entries under a heading stop at kTextMatchesShown. A null `evidence`
// means none was requested.
std::string query_symbol_text(std::string_view symbol, const std::optional<std::string>& file_path, size_t total,
                              const SymbolMatchGroups& groups, const Json* evidence) {
  std::vector<std::string> lines = {fmt::format("Found {} matching results.\n", total)};
  if (file_path) lines.push_back(fmt::format("Filtered by file: `{}`\n", *file_path));
  // The hint to narrow by file appears only while no file filter is set.
  if (groups.exact.size() > 1 && !file_path) {
    lines.push_back(fmt::format("{} exact candidates; use `--file-path` to narrow.\n", groups.exact.size()));
  }
  if (!groups.exact.empty()) {
    lines.push_back(fmt::format("## Exact matches `{}` ({})\n", symbol, groups.exact.size()));
    append_match_entries(lines, groups.exact);
  }
  if (!groups.other.empty()) {
    lines.push_back(fmt::format("\n## Fuzzy matches ({})\n", groups.other.size()));
    append_match_entries(lines, groups.other);
  }
  // The notice depends on one group overflowing its own limit. With 8 exact and 7 fuzzy matches
  // the total is 15, yet both groups print in full, so there is no notice; 11 exact matches do
  // trigger it.
  if (total > kTextMatchesShown &&
      (groups.exact.size() > kTextMatchesShown || groups.other.size() > kTextMatchesShown)) {
    lines.emplace_back("\n> Many results; use `--file-path` to narrow.");
  }
  if (evidence) {
    for (std::string& line : format_lsp_evidence(*evidence)) lines.push_back(std::move(line));
  }
  return fmt::format("{}", fmt::join(lines, "\n"));
}

// Keeps the order of `ids` and stops after kRefsListed entries, so the length of the result says
// nothing about how many references exist beyond that.
Json refs_list(const KorvaneEngine& engine, const std::vector<std::string_view>& ids) {
  Json list = Json::array();
  for (size_t i = 0; i < ids.size() && i < kRefsListed; ++i) list.push_back(format_symbol_ref(engine, ids[i]));
  return list;
}

// Expects entries in the form produced by format_symbol_ref, and reads their name, file and line.
void append_ref_lines(std::vector<std::string>& lines, const Json& refs) {
  for (size_t i = 0; i < refs.size() && i < kRefsTextShown; ++i) {
    const Json& ref = refs[i];
    lines.push_back(fmt::format("  - `{}` ({}:{})", ref["name"].get<std::string>(), ref["file"].get<std::string>(),
                                ref["line"].get<int64_t>()));
  }
}

// The one symbol `symbol` names, or null after saying on standard error why there is none.
const Symbol* choose_symbol(KorvaneEngine& engine, const std::string& symbol,
                            const std::optional<std::string>& file_path) {
  // A message from the selection takes precedence over the plain not-found line, so one failure is
  // not reported twice. The caller only has to turn a null result into an exit code.
  SymbolChoice choice = select_symbol_match(engine, symbol, file_path);
  if (choice.message) {
    write_stderr(*choice.message + "\n");
  } else if (!choice.symbol) {
    write_stderr(fmt::format("[korvane] symbol not found: {}\n", symbol));
  }
  return choice.symbol;
}

std::string_view yes_no(bool value) { return value ? "Yes" : "No"; }

// The JSON object is filled in both output modes, because the text form takes its caller and
// callee lines from the lists stored there.
int run_symbol_refs(KorvaneEngine& engine, const std::string& symbol, const std::optional<std::string>& file_path,
                    bool as_json, bool with_lsp, double lsp_timeout) {
  const Symbol* choice = choose_symbol(engine, symbol, file_path);
  if (!choice) return kExitError;
  const Symbol& chosen = *choice;
  SymbolReferences refs = symbol_references(engine.graph, chosen.id);
  Json result = Json::object();
  result["symbol"] = chosen.name;
  result["id"] = chosen.id;
  result["called_by"] = refs_list(engine, refs.callers);
  result["calls"] = refs_list(engine, refs.callees);
  // Counted from the full caller list rather than the shortened one: 35 callers give 20 entries in
  // called_by and a ref_count of 35.
  result["ref_count"] = refs.callers.size();
  result["is_entry"] = refs.callers.empty();
  result["is_leaf"] = refs.callees.empty();
  std::optional<Json> evidence;
  // The server is asked about the chosen symbol only when requested; otherwise the "lsp" key is
  // missing from the JSON and the text has no evidence section.
  if (with_lsp) evidence = symbol_evidence(engine, chosen, lsp_timeout);
  if (evidence) result["lsp"] = *evidence;
  if (as_json) {
    print_line(json_dumps(result, pretty_json()));
    return kExitSuccess;
  }
  std::vector<std::string> lines = {fmt::format("## Reference Analysis — `{}`", chosen.name),
                                    "",
                                    fmt::format("- Referenced by:  {}", refs.callers.size()),
                                    fmt::format("- Calls: {}", result["calls"].size()),
                                    fmt::format("- Entry point:  {}", yes_no(refs.callers.empty())),
                                    fmt::format("- Leaf function:  {}", yes_no(refs.callees.empty())),
                                    ""};
  if (!refs.callers.empty()) {
    lines.emplace_back("**Called by** (Top 10):");
    append_ref_lines(lines, result["called_by"]);
  }
  if (!refs.callees.empty()) {
    lines.emplace_back();
    lines.emplace_back("**Calls** (Top 10):");
    append_ref_lines(lines, result["calls"]);
  }
  if (evidence) {
    for (std::string& line : format_lsp_evidence(*evidence)) lines.push_back(std::move(line));
  }
  print_line(fmt::format("{}", fmt::join(lines, "\n")));
  return kExitSuccess;
}

// Unlike refs_list, this has no limit: the entry points and orphaned symbols in the global JSON
// are listed in full.
Json refs_of(const KorvaneEngine& engine, const std::vector<const CallCounts*>& rows) {
  Json list = Json::array();
  for (const CallCounts* row : rows) list.push_back(format_symbol_ref(engine, row->symbol->id));
  return list;
}

// Classifies the symbols in one pass over their call counts, then ranks them by number of callers.
// The text form prints only counts for entry points and orphans, while the JSON lists them.
int run_global_refs(KorvaneEngine& engine, bool as_json) {
  // The three vectors below hold pointers into this one, so it must not grow or be reordered while
  // they are in use.
  std::vector<CallCounts> counts = call_counts(engine.graph);
  std::vector<const CallCounts*> entries;
  std::vector<const CallCounts*> orphaned;
  std::vector<const CallCounts*> ranked;
  for (const CallCounts& row : counts) {
    ranked.push_back(&row);
    // Orphans are a subset of the entry points. A symbol with no callers that calls something is
    // an entry point only; one that also calls nothing lands in both lists.
    if (row.callers != 0) continue;
    entries.push_back(&row);
    if (!row.calls_any) orphaned.push_back(&row);
  }
  // Only the leading entries need sorting, and the minimum keeps the middle iterator in range for
  // a project with fewer than kRefsListed symbols.
  size_t top = std::min(ranked.size(), kRefsListed);
  // Equal counts keep the symbol map's order.
  std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(top), ranked.end(),
                    [](const CallCounts* a, const CallCounts* b) {
                      // The pointers refer to elements of one vector, so comparing addresses
                      // compares positions. Caller counts 3, 5, 3 come out as 5, then the first 3,
                      // then the second.
                      return a->callers != b->callers ? a->callers > b->callers : a < b;
                    });
  ranked.resize(top);
  Json most = Json::array();
  for (const CallCounts* row : ranked) {
    Json ref = format_symbol_ref(engine, row->symbol->id);
    ref["ref_count"] = row->callers;
    most.push_back(std::move(ref));
  }
  if (as_json) {
    Json result = Json::object();
    result["total_symbols"] = engine.graph.symbols.size();
    result["entry_points"] = refs_of(engine, entries);
    result["orphaned_symbols"] = refs_of(engine, orphaned);
    // Moving is fine here because this branch returns; the text form below needs `most` intact.
    result["most_referenced"] = std::move(most);
    print_line(json_dumps(result, pretty_json()));
    return kExitSuccess;
  }
  std::vector<std::string> lines = {"## Global Reference Analysis",
                                    "",
                                    fmt::format("- Total symbols:  {}", engine.graph.symbols.size()),
                                    fmt::format("- Entry point:  {}", entries.size()),
                                    fmt::format("- Orphaned symbols:  {}", orphaned.size()),
                                    "",
                                    "**Most referenced** (Top 10):"};
  for (size_t i = 0; i < most.size() && i < kRefsTextShown; ++i) {
    lines.push_back(fmt::format("  - `{}`: {}  references ({})", most[i]["name"].get<std::string>(),
                                most[i]["ref_count"].get<int64_t>(), most[i]["file"].get<std::string>()));
  }
  print_line(fmt::format("{}", fmt::join(lines, "\n")));
  return kExitSuccess;
}

// Chain members are converted in the order the analyzer gave them, with no limit here, so `depth`
// and `direction` are the only bounds this code passes on.
Json chain_refs(const KorvaneEngine& engine, const std::vector<const Symbol*>& symbols) {
  Json list = Json::array();
  for (const Symbol* symbol : symbols) list.push_back(format_symbol_ref(engine, symbol->id));
  return list;
}

// Writes both the callers and the callees array whatever the direction, and echoes direction and
// depth so that the document explains its own scope.
Json call_chain_json(KorvaneEngine& engine, const Symbol& s, const std::string& direction, int depth) {
  CallChain chain = engine.analyzer().call_chain(s.id, direction, depth);
  Json symbol = Json::object();
  symbol["id"] = s.id;
  symbol["name"] = s.name;
  symbol["kind"] = s.kind;
  symbol["file"] = s.file;
  symbol["line"] = s.line;
  symbol["signature"] = s.signature;
  symbol["pagerank"] = s.pagerank;
  Json doc = Json::object();
  doc["symbol"] = std::move(symbol);
  doc["direction"] = direction;
  doc["depth"] = depth;
  doc["callers"] = chain_refs(engine, chain.callers);
  doc["callees"] = chain_refs(engine, chain.callees);
  return doc;
}

std::string one_direction_text(KorvaneEngine& engine, const Symbol& s, const std::string& direction, int depth) {
  CallChain chain = engine.analyzer().call_chain(s.id, direction, depth);
  // Anything other than "callers" selects the callees. The caller must therefore handle "both"
  // before it gets here, as run_call_chain does.
  const std::vector<const Symbol*>& listed = direction == "callers" ? chain.callers : chain.callees;
  std::vector<std::string> lines = {fmt::format("## Call Chain — `{}`\n", s.name)};
  for (const Symbol* other : listed)
    lines.push_back(fmt::format("- `{}` ({}:{})", other->name, other->file, other->line));
  return fmt::format("{}", fmt::join(lines, "\n"));
}

// The file's existing symbols, best-ranked first (ties keep the file's order), cut as a slice [:limit] would be:
// none for 0, all but the last -limit for a negative limit.
std::vector<const Symbol*> ranked_file_symbols(const RepoGraph& graph, const std::string& file, int limit) {
  std::vector<const Symbol*> symbols;
  for (const std::string& id : graph.file_symbols.get(file)) {
    // The file's list may hold ids the graph cannot resolve; these are skipped before ranking and
    // do not use up the limit.
    if (const Symbol* symbol = graph.find_symbol(id)) symbols.push_back(symbol);
  }
  std::stable_sort(symbols.begin(), symbols.end(),
                   [](const Symbol* a, const Symbol* b) { return a->pagerank > b->pagerank; });
  // With 5 symbols, a limit of 2 keeps 2, -2 keeps 3, and -9 keeps none, because the inner minimum
  // stops the unsigned subtraction from wrapping. The limit is widened before it is negated since
  // the smallest int has no positive counterpart in int.
  size_t keep = limit >= 0
                    ? std::min(symbols.size(), static_cast<size_t>(limit))
                    : symbols.size() - std::min(symbols.size(), static_cast<size_t>(-static_cast<int64_t>(limit)));
  symbols.resize(keep);
  return symbols;
}

// Describes one file from the graph. The symbols are ranked and cut to `max_symbols`, while
// imports and calls are given in full.
Json file_detail_json(const KorvaneEngine& engine, const std::string& file, int max_symbols) {
  const RepoGraph& graph = engine.graph;
  size_t existing = 0;
  // Each comparison adds 0 or 1, so this counts the ids that resolve to a symbol, before the
  // limit. A file with 50 such ids and a limit of 20 reports 50 and lists 20.
  for (const std::string& id : graph.file_symbols.get(file)) existing += graph.find_symbol(id) != nullptr;
  Json symbols = Json::array();
  for (const Symbol* symbol : ranked_file_symbols(graph, file, max_symbols)) {
    symbols.push_back(match_item(*symbol, false));
  }
  // A call is a three-element array of name, line and kind, in that order, so readers depend on
  // the positions.
  Json calls = Json::array();
  for (const CallReference& call : graph.file_calls.get(file))
    calls.push_back(Json::array({call.name, call.line, call.kind}));
  Json doc = Json::object();
  doc["file"] = file;
  doc["symbol_count"] = existing;
  doc["symbols"] = std::move(symbols);
  doc["imports"] = graph.file_imports.get(file);
  doc["calls"] = std::move(calls);
  return doc;
}

}  // namespace

// Validates the name, scans, filters the matches by file and splits them into exact and other
// matches. Only the text output is cut to `max_chars`; JSON is written whole, since a cut would
// leave it unparseable.
int run_query_symbol(const std::string& project, int max_files, const std::string& symbol,
                     const std::optional<std::string>& file_path, int max_chars, bool with_lsp, double lsp_timeout,
                     bool as_json) {
  try {
    require_symbol_name(symbol);
    std::shared_ptr<KorvaneEngine> engine = scan_engine(project, max_files);
    std::vector<const Symbol*> matches = engine->analyzer().query_symbol(symbol);
    // The path is compared as a whole string, so a directory or a bare part of a path removes all
    // matches.
    if (file_path) std::erase_if(matches, [&](const Symbol* s) { return s->file != *file_path; });
    if (matches.empty()) {
      // The two forms treat an empty result differently. Text goes to standard error with
      // kExitNoResults, while JSON prints a document with an empty "matches" array to standard
      // output and succeeds, which lets a script parse the answer either way.
      if (!as_json) {
        write_stderr(fmt::format("> No matches found for `{}`\n", symbol));
        return kExitNoResults;
      }
      Json doc = Json::object();
      doc["matches"] = Json::array();
      doc["query"] = symbol;
      doc["file_filter"] = file_path ? Json(*file_path) : Json(nullptr);
      print_line(json_dumps(doc, JsonOptions{std::nullopt, false}));
      return kExitSuccess;
    }
    SymbolMatchGroups groups = group_symbol_matches(matches, symbol);
    // Evidence covers a single symbol: the first exact match, or the first match of any kind when
    // none is exact. The early return above guarantees that `matches` has a front element.
    const Symbol& subject = groups.exact.empty() ? *matches.front() : *groups.exact.front();
    std::optional<Json> evidence;
    if (with_lsp) evidence = symbol_evidence(*engine, subject, lsp_timeout);
    if (as_json) {
      Json doc = Json::object();
      doc["query"] = symbol;
      doc["total_results"] = matches.size();
      doc["exact_matches"] = match_items(groups.exact, kJsonMatchesShown);
      doc["fuzzy_matches"] = match_items(groups.other, kJsonMatchesShown);
      if (file_path) doc["file_filter"] = *file_path;
      if (evidence) doc["lsp"] = std::move(*evidence);
      print_line(json_dumps(doc, pretty_json()));
      return kExitSuccess;
    }
    std::string text = query_symbol_text(symbol, file_path, matches.size(), groups, evidence ? &*evidence : nullptr);
    print_line(truncate_output(std::move(text), max_chars));
    return kExitSuccess;
  } catch (const InvalidArgument& error) {
    // This handler must stay ahead of the general one. InvalidArgument derives from
    // std::exception, so in the other order a blank name would exit with kExitError.
    write_stderr(fmt::format("[korvane] query-symbol failed: {}\n", error.what()));
    return kExitInvalidArgs;
  } catch (const std::exception& error) {
    return report_failure("query-symbol", error);
  }
}

// Needs exactly one symbol to start from, so an unresolved name ends the command. The direction
// string is passed on without a check here.
int run_call_chain(const std::string& project, int max_files, const std::string& symbol,
                   const std::optional<std::string>& file_path, const std::string& direction, int depth, int max_chars,
                   bool as_json) {
  try {
    require_symbol_name(symbol);
    std::shared_ptr<KorvaneEngine> engine = scan_engine(project, max_files);
    const Symbol* chosen = choose_symbol(*engine, symbol, file_path);
    // choose_symbol has already printed the reason, so nothing more is written.
    if (!chosen) return kExitError;
    if (as_json) {
      print_line(json_dumps(call_chain_json(*engine, *chosen, direction, depth), pretty_json()));
      return kExitSuccess;
    }
    // The combined view has its own renderer; the single-direction text would list just one side
    // of the chain.
    std::string text = direction == "both" ? render_selected_call_chain(*engine, *chosen, depth)
                                           : one_direction_text(*engine, *chosen, direction, depth);
    print_line(truncate_output(std::move(text), max_chars));
    return kExitSuccess;
  } catch (const InvalidArgument& error) {
    write_stderr(fmt::format("[korvane] call-chain failed: {}\n", error.what()));
    return kExitInvalidArgs;
  } catch (const std::exception& error) {
    return report_failure("call-chain", error);
  }
}

int run_file_detail(const std::string& project, int max_files, const std::string& file_path, int max_symbols,
                    int max_chars, bool with_lsp, double lsp_timeout, bool as_json) {
  try {
    // A bad path fails before any scan.
    std::string file = normalize_project_relative_path(resolve_project(project), file_path, true);
    std::shared_ptr<KorvaneEngine> engine = scan_engine(project, max_files);
    // The limit is adapted to the number of ids listed for the file, which can exceed the number
    // that resolve to symbols. The adapted value then applies to both output forms.
    int limit = adapt_file_detail_symbol_limit(max_symbols, engine->graph.file_symbols.get(file).size());
    Json tree = Json::array();
    if (with_lsp) tree = symbol_tree(engine->project_root(), file, lsp_timeout);
    if (as_json) {
      Json doc = file_detail_json(*engine, file, limit);
      // When the tree was requested the key is present even if the array is empty, so a reader can
      // tell an empty answer from one never asked for.
      if (with_lsp) doc["lsp_symbol_tree"] = std::move(tree);
      print_line(json_dumps(doc, pretty_json()));
      return kExitSuccess;
    }
    print_line(render_file_detail_report(*engine, file, limit, max_chars, tree));
    return kExitSuccess;
  } catch (const std::exception& error) {
    return report_failure("file-detail", error);
  }
}

// Without a symbol this reports on the whole graph, and the file path and language-server options
// have no effect; with one, they apply to that symbol.
int run_refs(const std::string& project, int max_files, const std::optional<std::string>& symbol,
             const std::optional<std::string>& file_path, bool as_json, bool with_lsp, double lsp_timeout) {
  try {
    // An absent symbol is valid and selects the global report, but a blank one is rejected before
    // the scan, so a mistyped option does not quietly turn into a global report.
    if (symbol) require_symbol_name(*symbol);
    std::shared_ptr<KorvaneEngine> engine = scan_engine(project, max_files);
    if (!symbol) return run_global_refs(*engine, as_json);
    return run_symbol_refs(*engine, *symbol, file_path, as_json, with_lsp, lsp_timeout);
  } catch (const InvalidArgument& error) {
    write_stderr(fmt::format("[korvane] refs failed: {}\n", error.what()));
    return kExitInvalidArgs;
  } catch (const std::exception& error) {
    return report_failure("refs", error);
  }
}

}  // namespace korvane::cli
