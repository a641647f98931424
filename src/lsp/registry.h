// The fixed registry of language servers Korvane knows, the mapping from files to their languages, the language
// census of a project, the workspace root a server is started in, and the search for an installed server
// executable (project-local candidates, PATH, trusted user tool folders, npm's global prefix).
//
// Nothing here starts a language server. The only child process is the optional "npm config get prefix" query,
// bounded by 2 seconds. No function here throws for a search problem: an unreadable folder, a PATH entry that is
// a file, or npm missing or hanging only removes candidates.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace korvane {

class ProcessRunner;

// One row of the registry.
struct LspServerSpec {
  std::string_view language;
  std::string_view server_name;
  std::vector<std::string_view> command_names;                // executable names, tried in order
  std::vector<std::string_view> args;                         // appended to the executable
  std::vector<std::string_view> file_suffixes;                // lower case, with the dot
  std::vector<std::string_view> root_markers;                 // names that make a directory a workspace root
  std::vector<std::string_view> project_relative_candidates;  // paths below the workspace root, tried first
};

// Every known server, in search order (several rows may share a language; the first row of a language names it
// when none is found).
const std::vector<LspServerSpec>& LSP_SPECS();

// The suffix of the last path component from its last dot, lower-cased; "" when there is none (".bashrc" and
// "README" have none).
std::string lower_file_suffix(std::string_view path);

// The language of a file from the suffix of its last path component (from its last dot; ".bashrc" has none),
// lower-cased; nullopt when the suffix is unknown or absent.
std::optional<std::string> language_for_file(std::string_view path);

// The registry rows of `language`, in table order; empty for an unknown language.
std::vector<const LspServerSpec*> specs_for_language(std::string_view language);

// Sorted distinct languages of the first `max_files` files met walking the resolved project root top-down
// (directory links not followed; dist, venv, build, target, __pycache__, node_modules, .git, .venv pruned at any
// depth). Every file counts towards the limit, with a language or not. Unreadable directories are skipped.
std::vector<std::string> detect_project_languages(const std::string& project_root, int max_files = 2000);

// The absolute workspace root for `file_path` (relative to the project root, or absolute): the nearest directory
// from the file upward, within the resolved project root, holding one of the language's root markers; the
// project root without a file, for a file outside the root, or when no marker is met.
std::string detect_lsp_workspace_root(const std::string& project_root, const std::optional<std::string>& file_path,
                                      std::string_view language);

// Where the search looks besides the project: the user's home, the PATH and the runner of the npm query. The
// default reads $HOME and $PATH and runs npm for real; tests substitute their own.
struct LspSearchContext {
  std::string home;
  std::string path_list;
  ProcessRunner* runner = nullptr;  // null: the process-wide default runner
  // npm's prefix once asked (nullopt inside: npm gave none), so one search runs npm at most once.
  mutable std::optional<std::optional<std::string>> npm_prefix;

  static LspSearchContext from_environment();
};

struct LspServerDetection {
  std::string language;
  std::string server_name;           // the found row; the first row when missing; empty for an unknown language
  std::string status;                // "available" or "missing"
  std::vector<std::string> command;  // executable path then the row's args; empty when missing
  std::string source;                // "project", "path" or "user"; empty when missing
  std::string workspace_root;        // absolute; filled in every outcome
  std::string reason;  // "unsupported language" or "local LSP server executable not found"; empty when available

  bool available() const { return status == "available"; }
};

// The user tool candidates for one executable name, in search order, de-duplicated by their resolved path (the
// first of equals stays). Candidates are listed whether or not they exist; the caller tests them.
std::vector<std::string> trusted_user_lsp_candidates(std::string_view name, const LspSearchContext& context);

// "<npm prefix>/bin/<name>" from "npm config get prefix" (2-second limit); nullopt when npm cannot run, fails,
// times out, or prints an empty prefix or "undefined".
std::optional<std::string> npm_prefix_bin(std::string_view name, const LspSearchContext& context);

// Looks for a server for `language`; `file_path` (optional) picks the workspace root.
LspServerDetection detect_lsp_server(const std::string& project_root, std::string_view language,
                                     const std::optional<std::string>& file_path = std::nullopt,
                                     const LspSearchContext& context = LspSearchContext::from_environment());

// One detection per language of `languages`, in that order, or of the project's census when it is empty; the
// workspace root of each is the project root.
std::vector<LspServerDetection> detect_lsp_servers(
    const std::string& project_root, const std::vector<std::string>& languages = {},
    const LspSearchContext& context = LspSearchContext::from_environment());

// {"language", "server", "status", "command", "source", "workspaceRoot", "reason"}, in this order.
Json detection_to_dict(const LspServerDetection& detection);

}  // namespace korvane
