/*
 * Finds which language server can serve a project and how to start it. A built-in table links
 * languages to file suffixes, root markers, command names and arguments; the lookups by file and
 * by language read from it. Detection first settles the workspace root, then tries the language's
 * rows in table order, looking in the project, on the search path and in per-user install
 * directories. The search context carries the home directory, the path list and a remembered npm
 * prefix, so passing the same one to several lookups saves work.
 */
#include "lsp/registry.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <unordered_map>

#include "util/ascii.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/process.h"
#include "util/text.h"

namespace korvane {
namespace {

constexpr double NPM_PREFIX_TIMEOUT_SECONDS = 2.0;
constexpr std::string_view NOT_FOUND_REASON = "local LSP server executable not found";

// Row order is preference order: for Python, pyright-langserver is tried before pylsp. The vector
// is built once and must stay unchanged afterwards, because specs_for_language hands out pointers
// to its rows and suffix_table keeps views of its text.
const std::vector<LspServerSpec>& build_specs() {
  static const std::vector<LspServerSpec> specs = {
      {"typescript",
       "typescript-language-server",
       {"typescript-language-server"},
       {"--stdio"},
       {".ts", ".tsx", ".js", ".jsx", ".mjs", ".cjs"},
       {"package.json", "tsconfig.json", "jsconfig.json"},
       {"node_modules/.bin/typescript-language-server"}},
      {"python",
       "pyright-langserver",
       {"pyright-langserver"},
       {"--stdio"},
       {".py"},
       {"pyproject.toml", "setup.py", "setup.cfg", ".venv"},
       {".venv/bin/pyright-langserver"}},
      {"python",
       "pylsp",
       {"pylsp"},
       {},
       {".py"},
       {"pyproject.toml", "setup.py", "setup.cfg", ".venv"},
       {".venv/bin/pylsp"}},
      {"rust", "rust-analyzer", {"rust-analyzer"}, {}, {".rs"}, {"Cargo.toml"}, {}},
      {"go", "gopls", {"gopls"}, {}, {".go"}, {"go.mod", "go.work"}, {}},
      {"cpp",
       "clangd",
       {"clangd"},
       {},
       {".c", ".cpp", ".cc", ".cxx", ".h", ".hpp"},
       {"compile_commands.json", "CMakeLists.txt", ".clangd"},
       {}},
      {"csharp", "csharp-ls", {"csharp-ls"}, {}, {".cs"}, {"*.sln", "*.csproj"}, {}},
      {"java",
       "jdtls",
       {"jdtls", "java-language-server"},
       {},
       {".java"},
       {"pom.xml", "build.gradle", ".project", "settings.gradle"},
       {}},
      {"lua",
       "lua-language-server",
       {"lua-language-server", "luals"},
       {},
       {".lua"},
       {".luarc.json", ".luacheckrc"},
       {}},
      {"php", "intelephense", {"intelephense"}, {"--stdio"}, {".php"}, {"composer.json"}, {}},
      {"ruby", "ruby-lsp", {"ruby-lsp"}, {}, {".rb"}, {"Gemfile", "gems.rb"}, {}},
      {"swift", "sourcekit-lsp", {"sourcekit-lsp"}, {}, {".swift"}, {"Package.swift"}, {}},
      {"kotlin",
       "kotlin-language-server",
       {"kotlin-language-server"},
       {},
       {".kt", ".kts"},
       {"build.gradle", "build.gradle.kts", "settings.gradle.kts"},
       {}},
      {"bash",
       "bash-language-server",
       {"bash-language-server"},
       {"start"},
       {".sh", ".bash", ".zsh"},
       {".bashrc", ".zshrc"},
       {}},
      {"css",
       "vscode-css-language-server",
       {"vscode-css-language-server"},
       {"--stdio"},
       {".css", ".scss", ".less"},
       {"package.json", "node_modules"},
       {}},
      {"html",
       "vscode-html-language-server",
       {"vscode-html-language-server"},
       {"--stdio"},
       {".html", ".htm"},
       {"package.json", "node_modules"},
       {}},
      {"json",
       "vscode-json-language-server",
       {"vscode-json-language-server"},
       {"--stdio"},
       {".json", ".jsonc"},
       {"package.json", "node_modules"},
       {}},
      {"yaml",
       "yaml-language-server",
       {"yaml-language-server"},
       {"--stdio"},
       {".yaml", ".yml"},
       {"package.json", ".github"},
       {}},
  };
  return specs;
}

const std::unordered_map<std::string_view, std::string_view>& suffix_table() {
  static const auto table = [] {
    std::unordered_map<std::string_view, std::string_view> out;
    for (const LspServerSpec& spec : build_specs()) {
      // emplace keeps the first entry for a suffix, so ".py", listed in two rows, is entered once.
      // If two languages shared a suffix, the earlier row would own it.
      for (std::string_view suffix : spec.file_suffixes) out.emplace(suffix, spec.language);
    }
    return out;
  }();
  return table;
}

// Whether `path` names something, links followed (a dangling link names nothing).
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The regular-file test matters because a directory also passes X_OK when it can be searched. stat
// follows links, so a link to an executable is accepted.
bool executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// True when `path` is `root` or lies below it; both resolved.
bool within(const std::string& path, const std::string& root) {
  if (path == root) return true;
  if (root == "/") return !path.empty() && path[0] == '/';
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

// Works on the text alone: "/a/b" gives "/a", while "/a" and "/" both give "/". Loops that climb
// with it need their own stop at the top, since "/" is its own parent.
std::string parent_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

// Merges the markers of all the language's rows, each kept once in the order first met, so the
// workspace root does not depend on which server is found later.
std::vector<std::string_view> markers_for(std::string_view language) {
  std::vector<std::string_view> markers;
  for (const LspServerSpec* spec : specs_for_language(language)) {
    for (std::string_view marker : spec->root_markers) {
      if (std::find(markers.begin(), markers.end(), marker) == markers.end()) markers.push_back(marker);
    }
  }
  return markers;
}

// Entry names of a directory in ascending order; empty when it cannot be listed.
std::vector<std::string> sorted_entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* handle = ::opendir(dir.c_str());
  if (!handle) return names;
  while (dirent* entry = ::readdir(handle)) {
    std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(handle);
  // readdir promises no order; sorting makes the choice between several installed copies
  // repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

// Gives one key for every spelling of the same file, links followed. realpath fails for a path
// that does not exist, so such candidates are compared by their resolved text instead. The buffer
// from realpath is allocated with malloc, hence free.
std::string dedupe_key(const std::string& path) {
  std::string expanded = expand_user(path);
  char* real = ::realpath(expanded.c_str(), nullptr);
  if (!real) return resolve_path(expanded);
  std::string out(real);
  std::free(real);
  return out;
}

// Keeps the first of equal paths and the original order, which is the search order. The path is
// returned as first written, not as its key, so a link keeps its own name.
std::vector<std::string> dedupe_paths(std::vector<std::string> paths) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (std::string& path : paths) {
    if (seen.insert(dedupe_key(path)).second) out.push_back(std::move(path));
  }
  return out;
}

// The first line of "npm config get prefix", trimmed; nullopt when npm gives no usable prefix.
std::optional<std::string> query_npm_prefix(const LspSearchContext& context) {
  ProcessRequest request;
  request.argv = {"npm", "config", "get", "prefix"};
  request.timeout_seconds = NPM_PREFIX_TIMEOUT_SECONDS;
  // npm is given the context's path list, the same one search_row uses to look for servers.
  request.env.emplace_back("PATH", context.path_list);
  request.max_output_bytes = 64 * 1024;
  // A runner set in the context replaces the default one, so this query can be answered without
  // starting npm.
  ProcessRunner& runner = context.runner ? *context.runner : default_process_runner();
  ProcessResult result = runner.run(request);
  if (!result.ok() || result.exit_code != 0) return std::nullopt;
  std::string text(trim_ascii(utf8_decode_replace(result.stdout_text)));
  // Only the first line counts: "/usr/local\nnotice" gives "/usr/local". Without a line feed find
  // gives npos and the whole text is taken. The outer trim comes first so that leading blank lines
  // do not hide the prefix.
  std::string prefix(trim_ascii(std::string_view(text).substr(0, text.find('\n'))));
  // npm can print "undefined" for a setting without a value, which would otherwise be taken for a
  // directory name.
  if (prefix.empty() || ascii_lower(prefix) == "undefined") return std::nullopt;
  return prefix;
}

LspServerDetection found(std::string_view language, const LspServerSpec& spec, const std::string& executable,
                         std::string_view source, const std::string& workspace_root) {
  LspServerDetection detection;
  detection.language = std::string(language);
  detection.server_name = std::string(spec.server_name);
  detection.status = "available";
  // The executable must come first, followed by the row's arguments in order, such as the
  // pyright-langserver path and then "--stdio".
  detection.command.push_back(executable);
  for (std::string_view arg : spec.args) detection.command.emplace_back(arg);
  detection.source = std::string(source);
  detection.workspace_root = workspace_root;
  return detection;
}

// Tries one table row and stops at the first hit. A copy inside the workspace wins over the rest,
// and `source` records where the hit came from: "project", "path" or "user".
std::optional<LspServerDetection> search_row(std::string_view language, const LspServerSpec& spec,
                                             const std::string& workspace_root, const LspSearchContext& context) {
  for (std::string_view relative : spec.project_relative_candidates) {
    std::string candidate = join_path(workspace_root, relative);
    if (executable_file(candidate)) return found(language, spec, candidate, "project", workspace_root);
  }
  // Each name is searched everywhere before the next one is tried, so jdtls in a user directory
  // wins over java-language-server on the path.
  for (std::string_view name : spec.command_names) {
    if (auto on_path = find_executable(std::string(name), context.path_list)) {
      return found(language, spec, *on_path, "path", workspace_root);
    }
    // Reached only when the path search fails, which matters because building this list reads
    // directories and may run npm.
    for (const std::string& candidate : trusted_user_lsp_candidates(name, context)) {
      if (executable_file(candidate)) return found(language, spec, candidate, "user", workspace_root);
    }
  }
  return std::nullopt;
}

}  // namespace

const std::vector<LspServerSpec>& LSP_SPECS() { return build_specs(); }

// Looks only at the last path component, so a dot in a directory name has no effect. "src/App.TSX"
// gives ".tsx", "a.tar.gz" gives ".gz", and ".bashrc" gives "" because a leading dot marks a
// hidden file and starts no suffix.
std::string lower_file_suffix(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "";
  return ascii_lower(name.substr(dot));
}

std::optional<std::string> language_for_file(std::string_view path) {
  auto it = suffix_table().find(lower_file_suffix(path));
  if (it == suffix_table().end()) return std::nullopt;
  return std::string(it->second);
}

// Rows come back in table order, which callers treat as preference. The pointers refer to the
// static table and stay valid for the life of the program; an unknown language gives an empty
// list.
std::vector<const LspServerSpec*> specs_for_language(std::string_view language) {
  std::vector<const LspServerSpec*> rows;
  for (const LspServerSpec& spec : build_specs()) {
    if (spec.language == language) rows.push_back(&spec);
  }
  return rows;
}

// Collects the languages of the files below the root, visiting at most `max_files` of them. The
// set removes repeats and gives the names in ascending order. A limit of 0 or less gives an empty
// list without walking.
std::vector<std::string> detect_project_languages(const std::string& project_root, int max_files) {
  static const std::set<std::string, std::less<>> pruned = {"dist",        "venv",         "build", "target",
                                                            "__pycache__", "node_modules", ".git",  ".venv"};
  std::set<std::string> languages;
  int count = 0;
  bool done = max_files <= 0;
  std::string root = resolve_path(project_root);
  if (done) return {};
  walk_directory_tree(root, [&](WalkDirectory& dir) {
    if (done) {
      // Once the limit is reached, directories already waiting may still be visited; `done` makes
      // each of those visits return at once and keeps it from going deeper.
      dir.subdirs.clear();
      return;
    }
    for (const std::string& file : dir.files) {
      if (auto language = language_for_file(file)) languages.insert(*language);
      // Files of unknown type count too, so the limit bounds the work done and not the number of
      // matches.
      if (++count >= max_files) {
        done = true;
        break;
      }
    }
    if (done) {
      dir.subdirs.clear();
      return;
    }
    // Names are checked only for subdirectories, so a project root that is itself called "build"
    // is still scanned.
    std::erase_if(dir.subdirs, [&](const std::string& name) { return pruned.count(name) != 0; });
  });
  return {languages.begin(), languages.end()};
}

// Climbs from the file's directory to the project root and returns the nearest directory holding a
// marker. With root "/w" and a marker in "/w/pkg", the file "pkg/src/a.ts" gives "/w/pkg". Without
// a file, without a marker on the way, or for a file outside the root, the result is the resolved
// project root.
std::string detect_lsp_workspace_root(const std::string& project_root, const std::optional<std::string>& file_path,
                                      std::string_view language) {
  std::string root = resolve_path(project_root);
  if (!file_path || file_path->empty()) return root;
  std::vector<std::string_view> markers = markers_for(language);
  std::string target = (*file_path)[0] == '/' ? resolve_path(*file_path) : resolve_path(join_path(root, *file_path));
  // A directory given as `file_path` is itself the first place searched; a file, or a path that
  // does not exist, starts at its parent.
  std::string current = is_directory(target) ? target : parent_of(target);
  while (within(current, root)) {
    for (std::string_view marker : markers) {
      if (exists(join_path(current, marker))) return current;
    }
    // Ends the climb after the root has been checked. With root "/" the loop would otherwise never
    // finish, since parent_of("/") is "/" again.
    if (current == root) break;
    current = parent_of(current);
  }
  return root;
}

LspSearchContext LspSearchContext::from_environment() {
  LspSearchContext context;
  context.home = home_directory();
  const char* path = std::getenv("PATH");
  // An unset PATH becomes an empty list; constructing a string from the null pointer is not
  // allowed.
  context.path_list = path ? path : "";
  return context;
}

// Lists where `name` may be installed for this user, in search order: fixed directories, then
// per-package directories, then npm's global prefix. Paths under the fixed directories and the npm
// prefix are not checked for existence, so the caller must test each candidate, as search_row does
// with executable_file.
std::vector<std::string> trusted_user_lsp_candidates(std::string_view name, const LspSearchContext& context) {
  static const char* const fixed[] = {".local/bin",
                                      ".npm-global/bin",
                                      ".cargo/bin",
                                      "go/bin",
                                      ".bun/bin",
                                      ".yarn/bin",
                                      ".config/yarn/global/node_modules/.bin",
                                      ".local/share/pnpm",
                                      ".local/share/nvim/mason/bin"};
  static const char* const bases[] = {".local/share/pnpm/global", ".local/share/pipx/venvs", ".local/share/uv/tools"};
  const std::string& home = context.home;
  std::vector<std::string> candidates;
  for (const char* dir : fixed) candidates.push_back(join_path(join_path(home, dir), name));
  for (const char* base : bases) {
    std::string base_dir = join_path(home, base);
    if (!is_directory(base_dir)) continue;
    // Under these bases each package has a directory of its own, so its entries are listed and
    // both usual bin locations tried, as in ".local/share/pipx/venvs/<package>/bin/pylsp".
    for (const std::string& entry : sorted_entries(base_dir)) {
      std::string entry_dir = join_path(base_dir, entry);
      for (const char* sub : {"node_modules/.bin", "bin"}) {
        std::string candidate = join_path(join_path(entry_dir, sub), name);
        if (exists(candidate)) candidates.push_back(std::move(candidate));
      }
    }
  }
  if (auto npm = npm_prefix_bin(name, context)) candidates.push_back(*npm);
  return dedupe_paths(std::move(candidates));
}

std::optional<std::string> npm_prefix_bin(std::string_view name, const LspSearchContext& context) {
  // The outer optional says whether npm was asked, the inner one whether it gave a prefix. A
  // failed query is stored as well, so one context runs npm at most once, even across many names.
  // The assignment goes through a const reference, so a lookup does change the context.
  if (!context.npm_prefix) context.npm_prefix = query_npm_prefix(context);
  if (!*context.npm_prefix) return std::nullopt;
  return join_path(join_path(expand_user(**context.npm_prefix), "bin"), name);
}

// Always returns a record: status "available" with a command on a hit, otherwise "missing" with a
// reason that separates an unsupported language from a server that is not installed.
LspServerDetection detect_lsp_server(const std::string& project_root, std::string_view language,
                                     const std::optional<std::string>& file_path, const LspSearchContext& context) {
  std::string workspace = detect_lsp_workspace_root(project_root, file_path, language);
  LspServerDetection detection;
  detection.language = std::string(language);
  detection.status = "missing";
  detection.workspace_root = workspace;
  std::vector<const LspServerSpec*> rows = specs_for_language(language);
  if (rows.empty()) {
    detection.reason = "unsupported language";
    return detection;
  }
  for (const LspServerSpec* spec : rows) {
    if (auto hit = search_row(language, *spec, workspace, context)) return *hit;
  }
  // A miss names the first row's server as the preferred one, so Python reports pyright-langserver
  // even though pylsp was tried too.
  detection.server_name = std::string(rows.front()->server_name);
  detection.reason = std::string(NOT_FOUND_REASON);
  return detection;
}

std::vector<LspServerDetection> detect_lsp_servers(const std::string& project_root,
                                                   const std::vector<std::string>& languages,
                                                   const LspSearchContext& context) {
  // An empty list means the languages are to be detected from the project's files; a given list is
  // used as it stands, with its order and any repeats.
  std::vector<std::string> wanted = languages.empty() ? detect_project_languages(project_root) : languages;
  std::vector<LspServerDetection> detections;
  for (const std::string& language : wanted) {
    // No file is passed, so every language gets the project root as its workspace. The shared
    // context lets all of them reuse one npm answer.
    detections.push_back(detect_lsp_server(project_root, language, std::nullopt, context));
  }
  return detections;
}

// A missing server is written with the same keys as a found one, so readers should look at
// "status" before using "command".
Json detection_to_dict(const LspServerDetection& detection) {
  Json out = Json::object();
  out["language"] = detection.language;
  out["server"] = detection.server_name;
  out["status"] = detection.status;
  out["command"] = detection.command;
  out["source"] = detection.source;
  out["workspaceRoot"] = detection.workspace_root;
  out["reason"] = detection.reason;
  return out;
}

}  // namespace korvane
