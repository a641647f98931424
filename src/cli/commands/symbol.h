// Commands about one symbol or file: query-symbol, call-chain, file-detail, refs.
// Each returns a process exit code and reports its own failures on standard error. An absent
// `file_path` means "no file filter"; `with_lsp` asks for local language-server evidence, waiting
// at most `lsp_timeout` seconds per request.
#pragma once

#include <optional>
#include <string>

namespace korvane::cli {

// `query-symbol`: the symbols matching `symbol`, their callers and callees.
int run_query_symbol(const std::string& project, int max_files, const std::string& symbol,
                     const std::optional<std::string>& file_path, int max_chars, bool with_lsp, double lsp_timeout,
                     bool as_json);

// `call-chain`: the call chain of `symbol`, `direction` "callers", "callees" or "both", `depth` levels.
int run_call_chain(const std::string& project, int max_files, const std::string& symbol,
                   const std::optional<std::string>& file_path, const std::string& direction, int depth, int max_chars,
                   bool as_json);

// `file-detail`: the symbols, imports and neighbours of `file_path`.
int run_file_detail(const std::string& project, int max_files, const std::string& file_path, int max_symbols,
                    int max_chars, bool with_lsp, double lsp_timeout, bool as_json);

// `refs`: the references of `symbol` (or of the whole project when absent).
int run_refs(const std::string& project, int max_files, const std::optional<std::string>& symbol,
             const std::optional<std::string>& file_path, bool as_json, bool with_lsp, double lsp_timeout);

}  // namespace korvane::cli
