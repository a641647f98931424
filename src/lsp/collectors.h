// The four evidence collectors. Each runs one complete, short session with a local language server found by the
// registry and returns plain records. None of them throws for a server problem: a missing server, a search error,
// a time-out or a failing server is a status in the result (or an empty result). No server process or reader
// thread outlives the call.
//
// `file_path` and `line` of the symbol collectors are the project-relative path and 1-based line of a symbol in the
// graph; `files` of the diagnostics collector are relative to the project root or absolute.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lsp/records.h"

namespace korvane {

// Diagnostics for the first `max_files` of `files`, one session per language (results in ascending language
// order). At least one result: "skipped" with reason "no supported files" when no file has a language.
std::vector<LspRunResult> collect_lsp_diagnostics(const std::string& project_root,
                                                  const std::vector<std::string>& files, double timeout = 8.0,
                                                  int max_files = 20);

// Definitions and references (the declaration included) at the symbol's name.
LspRunResult collect_lsp_symbol_evidence(const std::string& project_root, const std::string& file_path, int line,
                                         const std::string& symbol_name, double timeout = 8.0);

// Hover text at the symbol's name; nullopt without a language, file or server, and on any error.
std::optional<LspHoverInfo> collect_lsp_hover(const std::string& project_root, const std::string& file_path, int line,
                                              const std::string& symbol_name, double timeout = 8.0);

// The document-symbol tree of a file, every node's `file` set to `file_path`; empty when no server answered (a
// session failure logs a warning on "korvane.lsp").
std::vector<LspSymbolInfo> collect_lsp_symbol_tree(const std::string& project_root, const std::string& file_path,
                                                   double timeout = 8.0);

}  // namespace korvane
