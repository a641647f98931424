#include "parse/imports_calls.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <tuple>

namespace korvane {
namespace {

constexpr std::string_view kDirect = "direct";
constexpr std::string_view kMember = "member";

bool is_js_family(std::string_view lang) { return lang == "javascript" || lang == "typescript" || lang == "tsx"; }

int start_line(TSNode node) { return static_cast<int>(ts_node_start_point(node).row) + 1; }

std::string_view strip_quotes(std::string_view text) {
  constexpr std::string_view kQuotes = "\"'";
  size_t begin = text.find_first_not_of(kQuotes);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(kQuotes) - begin + 1);
}

void sort_unique(std::vector<ImportEntry>& entries) {
  std::sort(entries.begin(), entries.end(), [](const ImportEntry& a, const ImportEntry& b) {
    return std::tie(a.line, a.module) < std::tie(b.line, b.module);
  });
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
}

// Which captures carry module texts, by capture id: only "source" for the JavaScript family (its other captures
// are imported names), every capture not starting with "_" elsewhere.
std::vector<bool> module_captures(const CompiledQuery& query, std::string_view lang) {
  std::vector<bool> keep(query.capture_count());
  for (uint32_t i = 0; i < query.capture_count(); ++i) {
    std::string_view name = query.capture_name(i);
    keep[i] = is_js_family(lang) ? name == "source" : !name.starts_with('_');
  }
  return keep;
}

std::vector<ImportEntry> plain_imports(const CompiledQuery& query, const std::vector<Capture>& captures,
                                       const SyntaxTree& tree, std::string_view lang) {
  std::vector<bool> keep = module_captures(query, lang);
  std::vector<ImportEntry> entries;
  for (const Capture& capture : captures) {
    if (!keep[capture.index]) continue;
    std::string_view text = strip_quotes(tree.text(capture.node));
    if (!text.empty()) entries.push_back(ImportEntry{std::string(text), start_line(capture.node)});
  }
  return entries;
}

// The Rust query captures the first segment of `use a::b;` and `use a::{...};` as "path" and the single
// identifier of `use a;` / `extern crate a;` (and the second segment of `use a::b;`) as "name". Per line, a path
// wins over the names of that line; the last path of a line wins over earlier ones.
std::vector<ImportEntry> rust_imports(const std::vector<Capture>& captures, const SyntaxTree& tree) {
  struct Line {
    std::string_view path;
    std::vector<std::string_view> names;
  };
  std::map<int, Line> lines;
  for (const Capture& capture : captures) {
    std::string_view text = tree.text(capture.node);
    if (text.empty()) continue;  // a node the parser inserted to recover from an error
    if (capture.name == "path") {
      lines[start_line(capture.node)].path = text;
    } else if (capture.name == "name") {
      lines[start_line(capture.node)].names.push_back(text);
    }
  }
  std::vector<ImportEntry> entries;
  for (const auto& [line, found] : lines) {
    if (!found.path.empty()) {
      entries.push_back(ImportEntry{std::string(found.path), line});
      continue;
    }
    for (std::string_view name : found.names) entries.push_back(ImportEntry{std::string(name), line});
  }
  return entries;
}

// Languages whose grammar has no "call" or "call_expression" node (Java, C#, PHP) make every call direct; knowing
// that up front spares the walk for the calls' ancestors.
bool grammar_has_call_nodes(const TSLanguage* language) {
  if (!language) return true;
  return ts_language_symbol_for_name(language, "call", 4, true) != 0 ||
         ts_language_symbol_for_name(language, "call_expression", 15, true) != 0;
}

}  // namespace

std::string_view call_reference_kind(std::span<const TSNode> ancestors) {
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
    std::string_view type = ts_node_type(*it);
    if (type != "call" && type != "call_expression") continue;
    TSNode function = field(*it, "function");
    if (ts_node_is_null(function)) return kDirect;
    std::string_view called = ts_node_type(function);
    bool member = called == "attribute" || called == "field_expression" || called == "member_expression" ||
                  called == "selector_expression";
    return member ? kMember : kDirect;
  }
  return kDirect;
}

std::vector<ImportEntry> extract_imports(const TreeSitterAdapter& adapter, const SyntaxTree& tree,
                                         std::string_view lang) {
  return extract_imports(adapter.run_queries(lang, tree), tree, lang);
}

std::vector<ImportEntry> extract_imports(const QueryMatches& matches, const SyntaxTree& tree, std::string_view lang) {
  const CompiledQuery* query = matches.query(QueryKind::kImport);
  if (!query) return {};
  std::vector<Capture> captures = matches.document_order_captures(QueryKind::kImport);
  std::vector<ImportEntry> entries =
      lang == "rust" ? rust_imports(captures, tree) : plain_imports(*query, captures, tree, lang);
  sort_unique(entries);
  return entries;
}

std::vector<CallReference> extract_calls(const TreeSitterAdapter& adapter, const SyntaxTree& tree,
                                         std::string_view lang) {
  return extract_calls(adapter.run_queries(lang, tree), tree);
}

std::vector<CallReference> extract_calls(const QueryMatches& matches, const SyntaxTree& tree) {
  const CompiledQuery* query = matches.query(QueryKind::kCall);
  if (!query) return {};
  std::optional<uint32_t> name_index = query->capture_index("name");
  if (!name_index) return {};
  std::vector<TSNode> names;
  // Sorted below, so the match order does not matter.
  for (const QueryMatches::Match& match : matches.matches(QueryKind::kCall)) {
    const TSQueryCapture* captures = matches.captures(match);
    for (uint32_t i = 0; i < match.capture_count; ++i) {
      if (captures[i].index == *name_index && !tree.text(captures[i].node).empty()) names.push_back(captures[i].node);
    }
  }
  std::vector<std::string_view> kinds(names.size(), kDirect);
  if (grammar_has_call_nodes(ts_tree_language(tree.get()))) {
    visit_with_ancestors(tree.root(), names, [&](size_t i, const NodeContext& context) {
      kinds[i] = call_reference_kind(context.ancestors);
    });
  }
  std::vector<CallReference> calls;
  calls.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    calls.push_back(CallReference{std::string(tree.text(names[i])), start_line(names[i]), std::string(kinds[i])});
  }
  std::sort(calls.begin(), calls.end(), [](const CallReference& a, const CallReference& b) {
    return std::tie(a.line, a.name, a.kind) < std::tie(b.line, b.name, b.kind);
  });
  calls.erase(std::unique(calls.begin(), calls.end()), calls.end());
  return calls;
}

}  // namespace korvane
