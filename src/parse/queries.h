// The tree-sitter query texts that drive symbol, import, call and route extraction.
//
// Capture names carry meaning to the extractors: `@name` is a symbol, call or imported-module name; a capture
// whose name contains "definition" is the definition node and the part after its last dot is the symbol kind;
// `@reference.call` marks a call; `@source` and `@path` are import texts (route path in "http_route");
// `@method`, `@http_method` and `@handler` are route parts; captures starting with "_" only feed predicates.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace korvane {

// Every query kind, in the order of LanguageQueryTexts.
inline constexpr std::array<std::string_view, 5> QUERY_KINDS = {"function", "class", "import", "call", "http_route"};

enum class QueryKind : unsigned char { kFunction = 0, kClass = 1, kImport = 2, kCall = 3, kHttpRoute = 4 };

// One text per kind of QUERY_KINDS; an empty text means the language has no query of that kind.
using LanguageQueryTexts = std::array<std::string_view, QUERY_KINDS.size()>;

// The query table: language id -> texts, in preparation order (the order of kLanguageIds). "tsx" shares the
// "typescript" texts; "html", "css" and "json" have none (their symbols come from tree walks).
extern const std::array<std::pair<std::string_view, const LanguageQueryTexts*>, 17> QUERIES;

// Index of `kind` in QUERY_KINDS, or nullopt for an unknown kind.
std::optional<QueryKind> query_kind_from_name(std::string_view kind);

// The texts of `lang`, or null for an unknown language id.
const LanguageQueryTexts* queries_for(std::string_view lang);

// The text of (lang, kind); empty when the language or kind is unknown or has no query.
std::string_view query_text(std::string_view lang, std::string_view kind);

}  // namespace korvane
