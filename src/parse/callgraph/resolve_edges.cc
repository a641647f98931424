// Resolution of recorded calls to definitions. Ambiguity is always settled by order: classes and functions
// registered earlier (earlier files, earlier definitions) win, and for plain calls a definition in another file
// is preferred to one in the caller's own file.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/ordered_map.h"
#include "parse/callgraph/callgraph.h"

namespace korvane {
namespace {

struct FunctionRef {
  std::string_view file;
  int line;
};

struct ClassRef {
  std::string_view file;
  const ClassInfo* info;
};

struct Target {
  std::string_view file;
  int line;
  std::string_view kind;
};

// The name maps of one language, built once. Keys and files view into the modules, which outlive the index.
class DefinitionIndex {
 public:
  explicit DefinitionIndex(const ModuleMap& modules) {
    for (const auto& [path, module] : modules) {
      for (const auto& [name, line] : module.functions) functions_[name].push_back({path, line});
      for (const auto& [name, info] : module.classes) classes_[name].push_back({path, &info});
    }
  }

  std::optional<Target> resolve(const CallSite& call, std::string_view caller_file, const ModuleInfo& caller) const;

 private:
  std::optional<Target> class_method(std::string_view class_name, std::string_view method) const;
  std::optional<Target> imported_function(std::string_view name, std::string_view caller_file) const;
  std::optional<Target> plain_function(std::string_view name, std::string_view caller_file) const;

  std::unordered_map<std::string_view, std::vector<FunctionRef>> functions_;
  std::unordered_map<std::string_view, std::vector<ClassRef>> classes_;
};

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + separator.size();
  }
}

std::optional<Target> DefinitionIndex::resolve(const CallSite& call, std::string_view caller_file,
                                               const ModuleInfo& caller) const {
  std::string_view separator = call.name.find("::") != std::string::npos ? "::" : ".";
  std::vector<std::string_view> parts = split(call.name, separator);
  if (parts.size() >= 2) {
    std::string_view object = parts[0];
    std::string_view member = parts[1];
    bool receiver = object == "self" || object == "this" || object == "Self" || object == "cls";
    if (receiver && !call.class_name.empty()) {
      if (auto target = class_method(call.class_name, member)) return target;
    }
    if (caller.imports.find(object) != caller.imports.end()) {
      if (auto target = imported_function(member, caller_file)) return target;
    }
    if (auto target = class_method(object, member)) return target;
  }
  return plain_function(parts[0], caller_file);
}

std::optional<Target> DefinitionIndex::class_method(std::string_view class_name, std::string_view method) const {
  auto it = classes_.find(class_name);
  if (it == classes_.end()) return std::nullopt;
  for (const ClassRef& ref : it->second) {
    auto found = ref.info->methods.find(method);
    if (found != ref.info->methods.end()) return Target{ref.file, found->second, "method_call"};
  }
  return std::nullopt;
}

// The import's target is not compared with the file: any function of that name elsewhere will do.
std::optional<Target> DefinitionIndex::imported_function(std::string_view name, std::string_view caller_file) const {
  auto it = functions_.find(name);
  if (it == functions_.end()) return std::nullopt;
  for (const FunctionRef& ref : it->second) {
    if (ref.file != caller_file) return Target{ref.file, ref.line, "import_call"};
  }
  return std::nullopt;
}

std::optional<Target> DefinitionIndex::plain_function(std::string_view name, std::string_view caller_file) const {
  auto it = functions_.find(name);
  if (it == functions_.end() || it->second.empty()) return std::nullopt;
  for (const FunctionRef& ref : it->second) {
    if (ref.file != caller_file) return Target{ref.file, ref.line, "call"};
  }
  const FunctionRef& own = it->second.front();
  return Target{own.file, own.line, "call"};
}

}  // namespace

std::vector<PreciseEdge> resolve_precise_edges(const ModuleMap& modules) {
  DefinitionIndex index(modules);
  std::vector<PreciseEdge> edges;
  for (const auto& [path, module] : modules) {
    for (const CallSite& call : module.calls) {
      // A call outside every function has no caller symbol to start an edge from.
      if (call.caller.empty()) continue;
      std::optional<Target> target = index.resolve(call, path, module);
      if (!target) continue;
      edges.push_back({path, call.caller, std::string(target->file), target->line, std::string(target->kind)});
    }
  }
  return edges;
}

}  // namespace korvane
