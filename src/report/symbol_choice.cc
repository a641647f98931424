/*
 * Picks one symbol for a name and scores the risk of changing a set of files. The choice narrows
 * the analyzer's matches by exact name, then by file, and ends in either a symbol or a message for
 * the user. The risk is the sum of three partial scores (structure, domain words, change type)
 * that append to one shared note list, so the order of the calls is the order of the notes. The
 * small lookups at the end put "?" in place of an id the graph cannot resolve.
 */
#include "report/symbol_choice.h"

#include <fmt/format.h>

#include <array>

#include "engine/engine.h"
#include "graph/analyzer.h"
#include "topic/roles.h"
#include "topic/words.h"
#include "util/regex.h"

namespace korvane {
namespace {

constexpr size_t MAX_LISTED_CANDIDATES = 10;

// Needs at least one candidate, because the example command takes its path from front(). With 13
// candidates it lists 10 and then "... 3 more candidates".
std::string candidate_list_message(std::string_view symbol, const std::vector<const Symbol*>& candidates) {
  std::string out = fmt::format("> Symbol `{}` has multiple candidates; use `--file-path` to specify:", symbol);
  for (size_t i = 0; i < candidates.size() && i < MAX_LISTED_CANDIDATES; ++i) {
    out += fmt::format("\n- `{}:{}` ({})", candidates[i]->file, candidates[i]->line, candidates[i]->kind);
  }
  if (candidates.size() > MAX_LISTED_CANDIDATES) {
    out += fmt::format("\n- ... {} more candidates", candidates.size() - MAX_LISTED_CANDIDATES);
  }
  out += "\n\nTip: use `--file-path <file>` to specify the target file, e.g.:";
  out += fmt::format("\n  korvane call-chain --symbol {} --file-path {}", symbol, candidates.front()->file);
  return out;
}

// A word of the domain lists, matched as a whole word of the lower-cased path text.
struct DomainWord {
  std::string_view word;
  int weight;
};
// The position of an entry matters: domain_patterns builds its list in this order, and
// domain_score pairs pattern i with weight i.
constexpr std::array<DomainWord, 17> DOMAIN_WORDS = {{
    {"auth", 3},
    {"token", 3},
    {"session", 3},
    {"password", 3},
    {"security", 3},
    {"migration", 3},
    {"database", 3},
    {"schema", 3},
    {"persistence", 3},
    {"terminal", 1},
    {"websocket", 1},
    {"pty", 1},
    {"input", 1},
    {"config", 1},
    {"build", 1},
    {"deploy", 1},
    {"ci", 1},
}};

// Letters (any script), digits and "_" are word characters: the boundaries are PCRE2's \b in Unicode mode.
const std::vector<Regex>& domain_patterns() {
  // Compiled once, on the first call, and reused by later ones.
  static const std::vector<Regex> patterns = [] {
    std::vector<Regex> out;
    for (const DomainWord& entry : DOMAIN_WORDS) out.emplace_back(fmt::format("\\b{}\\b", entry.word));
    return out;
  }();
  return patterns;
}

// True as soon as one symbol of the file ranks above 0.01; ids that do not resolve to a symbol are
// passed over.
bool has_ranked_symbol(const RepoGraph& graph, const std::string& file) {
  for (const std::string& id : graph.file_symbols.get(file)) {
    const Symbol* symbol = graph.find_symbol(id);
    if (symbol != nullptr && symbol->pagerank > 0.01) return true;
  }
  return false;
}

// Adds up over the files: one with 12 neighbours and a ranked symbol gives 4 + 1 = 5, one with 6
// neighbours and no ranked symbol gives 3. A file without an analysis row counts as having 0
// neighbours.
int structure_score(const std::vector<std::string>& target_files, KorvaneEngine& engine,
                    std::vector<std::string>& notes) {
  const FileAnalysis& analysis = engine.analyzer().file_analysis();
  int score = 0;
  for (const std::string& file : target_files) {
    const FileAnalysisRow* row = analysis.find(file);
    int64_t neighbours = row == nullptr ? 0 : row->neighbor_count;
    if (neighbours >= 10) {
      score += 4;
      notes.push_back(fmt::format("`{}` associated with {} files, very high blast radius", file, neighbours));
    } else if (neighbours >= 5) {
      score += 3;
      notes.push_back(fmt::format("`{}` associated with {} files, high blast radius", file, neighbours));
    }
    // This point does not depend on the neighbour count and leaves no note.
    if (has_ranked_symbol(engine.graph, file)) score += 1;
  }
  return score;
}

// Searches target and affected paths as one text, so a word adds its weight once, however many
// files contain it. The target "src/auth/session.ts" alone gives 3 + 3 = 6 and the high-risk note.
int domain_score(const std::vector<std::string>& target_files, const std::vector<std::string>& affected_files,
                 std::vector<std::string>& notes) {
  std::string joined;
  for (const std::vector<std::string>* files : {&target_files, &affected_files}) {
    for (const std::string& file : *files) {
      // The space keeps two paths from fusing into one word at the seam, which would hide a
      // whole-word match there.
      if (!joined.empty()) joined += ' ';
      joined += file;
    }
  }
  std::string text = to_lower(joined);
  int score = 0;
  const std::vector<Regex>& patterns = domain_patterns();
  for (size_t i = 0; i < DOMAIN_WORDS.size(); ++i) {
    // Since "_" is a word character, "auth_token.ts" matches neither "auth" nor "token", while
    // "auth-token.ts" matches both.
    if (patterns[i].search(text)) score += DOMAIN_WORDS[i].weight;
  }
  // The note follows from the sum alone; a sum of 1 or 2 still counts towards the risk but adds no
  // note.
  if (score >= 6) {
    notes.emplace_back("touches high-risk domain (auth/security/data persistence)");
  } else if (score >= 3) {
    notes.emplace_back("touches medium-risk domain (terminal/config/build)");
  }
  return score;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Compares whole components: "src/types/a.ts" qualifies, "src/mytypes/a.ts" does not. `start`
// never exceeds size() inside the loop, which substr needs, as it throws beyond the end.
bool has_types_component(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "types") return true;
    start = end + 1;
  }
  return false;
}

// Each file counts as config or as type definition, not both, with config tested first. Test-like
// files are left out.
int change_type_score(const std::vector<std::string>& target_files, std::vector<std::string>& notes) {
  int score = 0;
  for (const std::string& file : target_files) {
    if (is_test_like_file(file)) continue;
    if (ends_with(file, ".config.ts") || ends_with(file, ".config.js") || ends_with(file, "package.json")) {
      score += 2;
      notes.push_back(fmt::format("`{}` is a config file change with global impact", file));
    } else if (has_types_component(file) || ends_with(file, ".d.ts")) {
      score += 1;
      notes.push_back(fmt::format("`{}` is a type definition change with wide impact", file));
    }
  }
  return score;
}

}  // namespace

SymbolChoice select_symbol_match(KorvaneEngine& engine, std::string_view symbol,
                                 const std::optional<std::string>& file_path) {
  std::vector<const Symbol*> matches = engine.analyzer().query_symbol(symbol);
  if (matches.empty()) {
    return {nullptr, fmt::format("> Symbol `{}` not found", symbol), std::string(RESOLUTION_TIER_FUZZY)};
  }
  std::vector<const Symbol*> candidates;
  for (const Symbol* match : matches) {
    if (match->name == symbol) candidates.push_back(match);
  }
  // Has to be set before the next line refills an empty `candidates`, or partial matches would be
  // taken for exact ones.
  std::string tier(candidates.empty() ? RESOLUTION_TIER_FUZZY : RESOLUTION_TIER_EXACT);
  if (candidates.empty()) candidates = std::move(matches);
  // Runs on the list already narrowed by name: with `run` in a.cc and only `runner` in b.cc,
  // asking for `run` in b.cc gives the not-found message.
  if (file_path) {
    std::erase_if(candidates, [&](const Symbol* candidate) { return candidate->file != *file_path; });
    if (candidates.empty()) {
      return {nullptr, fmt::format("> Symbol `{}` not found in `{}`", symbol, *file_path),
              std::string(RESOLUTION_TIER_FUZZY)};
    }
    // A matching path raises the tier to exact even when the name matched only in part.
    tier = RESOLUTION_TIER_EXACT;
  }
  if (candidates.size() == 1) return {candidates.front(), std::nullopt, tier};
  return {nullptr, candidate_list_message(symbol, candidates), tier};
}

ChangeRisk assess_risk(const std::vector<std::string>& target_files, const std::vector<std::string>& affected_files,
                       KorvaneEngine& engine) {
  ChangeRisk risk;
  int score = structure_score(target_files, engine, risk.notes);
  score += domain_score(target_files, affected_files, risk.notes);
  score += change_type_score(target_files, risk.notes);
  // A sum of 3 to 5 is medium: 3 for a file with 6 neighbours and 2 for a package.json make 5, one
  // point short of high.
  risk.level = score >= 6 ? "high" : score >= 3 ? "medium" : "low";
  return risk;
}

std::string sym_name(const KorvaneEngine& engine, std::string_view symbol_id) {
  const Symbol* symbol = engine.graph.find_symbol(symbol_id);
  return symbol == nullptr ? "?" : symbol->name;
}

Json format_symbol_ref(const KorvaneEngine& engine, std::string_view symbol_id) {
  const Symbol* symbol = engine.graph.find_symbol(symbol_id);
  if (symbol == nullptr) return Json{{"name", "?"}, {"file", "?"}, {"line", 0}};
  return Json{{"name", symbol->name}, {"file", symbol->file}, {"line", symbol->line}};
}

}  // namespace korvane
