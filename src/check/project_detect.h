// Which project types a directory holds, from the marker files in the directory itself (and, for JavaScript,
// from whether it has JavaScript files at all), and which files changed in its git working tree.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "util/process.h"

namespace korvane::check {

// The project types of `project_root`, ascending: "typescript" (a tsconfig*.json), "rust" (Cargo.toml), "python"
// (pyproject.toml, setup.py, setup.cfg or requirements.txt), "go" (go.mod), and "javascript" when there is no
// TypeScript marker and a .js/.cjs/.jsx/.mjs file outside node_modules, dist and build. JavaScript files are
// looked for with `rg --files` (5-second limit) and, when that finds none or cannot run, a walk.
std::vector<std::string> detect_project_types(const std::string& project_root, ProcessRunner* runner = nullptr);

// The changed files of the working tree, as paths relative to `project_root`: git's staged and unstaged changes,
// and with `since_commit` also the changes since that commit, sorted and without repeats. Git prints paths
// relative to the repository's top level; those outside the project are left out. Empty without git.
std::vector<std::string> get_modified_files(const std::string& project_root,
                                            const std::optional<std::string>& since_commit = std::nullopt,
                                            ProcessRunner* runner = nullptr);

// `top_level`-relative `git_path` as a path relative to `project_root` ("/"-separated), or nullopt when it lies
// outside the project (both roots absolute and resolved).
std::optional<std::string> project_relative_git_path(const std::string& top_level, const std::string& project_root,
                                                     const std::string& git_path);

}  // namespace korvane::check
