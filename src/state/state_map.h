// State maps: the values of a state type (an enum, a union of string values, a class of constants) found by
// line-based scanners over the definition's own file, with the lines that write and read them (Rust and Python).
// The definitions are the graph's enum, type and class symbols, plus the TypeScript/JavaScript enums and type
// aliases and the Go named types that the symbol table does not hold, found by their definition lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"
#include "util/json.h"

namespace korvane {

// A file is read at most this many characters deep; a NUL byte in its first STATE_BINARY_PROBE_BYTES bytes makes
// it binary and unread.
inline constexpr size_t STATE_FILE_MAX_CHARS = 131072;
inline constexpr size_t STATE_BINARY_PROBE_BYTES = 8192;

struct StateValue {
  std::string name;
  std::string file;  // project-relative
  int line = 0;      // 1-based
  bool operator==(const StateValue&) const = default;
};

struct StateDefinition {
  std::string symbol_name;
  std::string file;
  int line = 0;
  std::string kind;  // "enum", "type" or "class"
  std::vector<StateValue> values;
  std::vector<StateValue> writers;
  std::vector<StateValue> readers;
};

// {"symbol_name", "file", "line", "kind", "values", "writers", "readers"}, every list in full.
Json to_json(const StateDefinition& definition);

// The state definitions with at least one value, in the graph's symbol order and then (the definition lines the
// symbol table has no symbol for) in file and line order. With `symbol`, only definitions named exactly so; else
// with `query`, those whose lower-cased name contains one of its lower-cased words; with neither, all. Files that
// cannot be read, are binary or lie outside `project_root` are skipped.
std::vector<StateDefinition> find_state_definitions(const std::string& project_root, const RepoGraph& graph,
                                                    const std::optional<std::string>& query,
                                                    const std::optional<std::string>& symbol);

// The text of the project file `path`: nothing when it resolves outside `project_root` (links followed), cannot
// be read, or has a NUL byte in its first 8192 bytes; otherwise its UTF-8 decoding (invalid bytes replaced), cut
// to 131072 characters.
std::optional<std::string> read_state_file(const std::string& project_root, std::string_view path);

// The scanners: each fills the values (and, for Rust and Python, writers and readers) of `definition`, whose
// name, file, line and kind are set, from the lines of its file (split at "\n").
void scan_rust_state(StateDefinition& definition, const std::vector<std::string_view>& lines);
void scan_ts_state(StateDefinition& definition, const std::vector<std::string_view>& lines);
void scan_python_state(StateDefinition& definition, const std::vector<std::string_view>& lines);
void scan_go_state(StateDefinition& definition, const std::vector<std::string_view>& lines);

}  // namespace korvane
