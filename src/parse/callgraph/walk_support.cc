/*
 * Turns a list of paths into per-file summaries, handling each file on its own from reading to the
 * language's callback, and gives the callbacks two small helpers.
 */
#include "parse/callgraph/walk_support.h"

#include <optional>
#include <utility>

#include "util/fs.h"
#include "util/text.h"

namespace korvane::callgraph {

ModuleMap analyze_files(std::string_view project_root, const std::vector<std::string>& files,
                        const TreeSitterAdapter& adapter,
                        const std::function<std::string_view(std::string_view)>& grammar_of,
                        const FileAnalyzer& analyze) {
  ModuleMap modules;
  // Reserved up front: the summaries' maps do not move without exceptions, so growing would copy them.
  modules.reserve(files.size());
  for (const std::string& file : files) {
    // Nothing longer than the parser takes is read (decoding never shortens a text).
    BoundedRead read = read_file_bounded(join_path(project_root, file), MAX_PARSE_BYTES);
    if (read.status != BoundedRead::Status::kRead) continue;
    std::optional<SyntaxTree> tree =
        adapter.parse_owned(read_file_with_encoding_fallback(read.bytes).text, grammar_of(file));
    if (!tree) continue;
    ModuleInfo info;
    info.filepath = file;
    // A callback may reject a file after filling part of `info`, as the Python one does on a late
    // print statement; `info` is fresh per file, so the partial records vanish with it.
    if (!analyze(*tree, info)) continue;
    // A path listed twice gives two entries.
    modules.emplace_back(file, std::move(info));
  }
  return modules;
}

TSNode last_child_of_type(TSNode node, std::string_view type) {
  TSNode found{};
  for_each_child(node, [&](TSNode child, const char*) {
    // Later matches overwrite earlier ones, so the scan must not stop early.
    if (type_of(child) == type) found = child;
    return true;
  });
  return found;
}

std::string joined_call_name(std::string_view object, std::string_view separator, std::string_view member) {
  std::string name;
  // An empty object drops the separator too: "save", not ".save", which the resolver would split
  // into "" and "save".
  if (!object.empty()) {
    name.reserve(object.size() + separator.size() + member.size());
    name.append(object).append(separator);
  }
  name.append(member);
  return name;
}

}  // namespace korvane::callgraph
