/*
 * Tells whether a Rust function sits in an impl or trait body by searching its file's list of name
 * lines, which is either supplied at construction or parsed on first request and then kept.
 */
#include "engine/type_body_functions.h"

#include <algorithm>

#include "parse/associated_functions.h"
#include "parse/languages.h"
#include "util/fs.h"
#include "util/text.h"

namespace korvane {

TypeBodyFunctions::TypeBodyFunctions(std::string project_root, const TreeSitterAdapter& adapter, int64_t max_file_bytes,
                                     std::unordered_map<std::string, std::vector<int>> known)
    : project_root_(std::move(project_root)),
      adapter_(adapter),
      max_file_bytes_(max_file_bytes),
      lines_by_file_(std::move(known)) {}

bool TypeBodyFunctions::contains(const Symbol& symbol) {
  if (symbol.kind != "function" || language_for_path(symbol.file) != "rust") return false;
  // Held through the search as well as the lookup, so threads asking about the same new file parse
  // it once.
  std::lock_guard<std::mutex> lock(mutex_);
  const std::vector<int>& lines = lines_of(symbol.file);
  return std::binary_search(lines.begin(), lines.end(), symbol.line);
}

const std::vector<int>& TypeBodyFunctions::lines_of(const std::string& file) {
  // The empty list goes in before reading, so a file that fails to read or parse stays cached as
  // having none and is not tried again.
  auto [entry, added] = lines_by_file_.try_emplace(file);
  if (!added) return entry->second;
  BoundedRead read = read_file_bounded(project_root_ + "/" + file, max_file_bytes_);
  if (read.status != BoundedRead::Status::kRead) return entry->second;
  std::string text = read_file_with_encoding_fallback(read.bytes).text;
  if (std::optional<SyntaxTree> tree = adapter_.parse(text, "rust")) {
    entry->second = rust_associated_function_lines(*tree);
  }
  return entry->second;
}

}  // namespace korvane
