// What a change to a set of files reaches: the files whose symbols are joined to theirs by an edge (directly, or
// through further files up to a depth), how far each is hit, the files' key symbols, where types may no longer
// fit their callers, what to read next and which areas of the project are touched. Reads the graph only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/records.h"
#include "topic/related.h"
#include "util/json.h"

namespace korvane {

struct AffectedFile {
  std::string file;
  std::string why;
  std::string confidence;  // "high", "medium" or "low"
};
Json to_json(const AffectedFile& row);  // {"file", "why", "confidence"}

// Files outside `target_files` joined to them by an edge of any kind: "high" when one of their symbols uses a
// target symbol, "medium" when only a target symbol uses one of theirs; with `depth` above 1, files joined in the
// same way to the files found at the previous depth, "low". Unordered (see order_affected_files).
std::vector<AffectedFile> impact_affected_files(const RepoGraph& graph, const std::vector<std::string>& target_files,
                                                int depth);

// The number of "call" edges into the file's symbols from symbols of other files.
int64_t affected_severity(const std::string& file, const RepoGraph& graph);

// Orders by confidence ("high", "medium", "low"), then severity (highest first), then path, and keeps the first
// `max_files` (none when it is 0 or less).
void order_affected_files(std::vector<AffectedFile>& rows, const RepoGraph& graph, int64_t max_files);

struct KeySymbolRow {
  std::string name;
  std::string kind;
  std::string file;
  int line = 0;
  double pagerank = 0.0;
  int64_t incoming_count = 0;  // edges of any kind
  int64_t outgoing_count = 0;
  std::string signature;
};
// {"name", "kind", "file", "line", "pagerank", "incomingCount", "outgoingCount", "signature"}
Json to_json(const KeySymbolRow& row);

// Per target file, in order, its first `limit_per_file` symbols by PageRank, then incoming edges (both highest
// first), then line and name.
std::vector<KeySymbolRow> impact_key_symbols(const RepoGraph& graph, const std::vector<std::string>& target_files,
                                             size_t limit_per_file = 8);

struct ReadNextRow {
  std::string file;
  std::string reason;
  std::string role;  // "target", "affected" or "test"
};
Json to_json(const ReadNextRow& row);  // {"file", "reason", "role"}

// At most `limit` rows, each path once: the target files, the "high" affected files, the related tests, then the
// other affected files.
std::vector<ReadNextRow> impact_read_next(const std::vector<std::string>& target_files,
                                          const std::vector<AffectedFile>& affected,
                                          const std::vector<TestMatch>& tests, size_t limit = 10);

struct TypeImpact {
  std::string symbol;
  std::string file;
  int line = 0;
  std::string kind;
  std::vector<std::string> affected_callers;  // at most 10 "<caller name> (<caller file>)"
  bool return_type_changed = false;
  bool param_type_changed = false;
  std::string note;
  // Every caller outside the target files, for the text report (which shows the first 5).
  std::vector<std::string> external_callers;
};
// {"symbol", "file", "line", "kind", "affected_callers", "return_type_changed", "param_type_changed", "note"}
Json to_json(const TypeImpact& row);

// Each target symbol used from outside the target files, with whether its return type or signature differs from
// that of the first using symbol that has one.
std::vector<TypeImpact> impact_type_level(const RepoGraph& graph, const std::vector<std::string>& target_files);

// The sorted distinct areas of the target and affected paths with at least two components (the first component,
// or the second under "src", "app" or "lib"), at most 8.
std::vector<std::string> extract_impact_areas(const std::vector<std::string>& target_files,
                                              const std::vector<AffectedFile>& affected);

}  // namespace korvane

namespace korvane {

// One language server found for a target file: what the hint groups by and tests, and the detection as a map.
struct LspHintDetection {
  std::string language;
  std::string server_name;
  std::string status;  // "available" when it can be started
  Json detection;
};
using LspHintDetector = std::function<std::optional<LspHintDetection>(const std::string& file)>;

// {"available", "servers", "suggestedCommands"}: one detection per (language, server) among the target files
// whose language `detect` knows (it returns nullopt for the others); available when one of them is. Only then are
// commands suggested: a check of every target file (one --modified-file option each) and a refs lookup.
Json impact_lsp_hint(const std::string& project_root, const std::vector<std::string>& target_files,
                     const LspHintDetector& detect);

}  // namespace korvane
