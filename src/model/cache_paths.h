// Where each project's cache files live: ~/.cache/korvane/<project name>_<8 hex digits of MD5(canonical path)>.
// Every accessor creates the directory (and its parents) when missing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace korvane {

inline constexpr const char* SESSION_FILE_NAME = "session_scan.json";
inline constexpr const char* INCREMENTAL_FILE_NAME = "incremental.json";

// ~/.cache/korvane (home directory read at each call).
std::string cache_root_dir();

// The project path with "~" expanded, made absolute, links resolved (a missing tail stays as written).
std::string canonical_project_path(std::string_view project_path);

// Creates and returns the project's cache directory. Throws std::runtime_error when it cannot be created.
std::string get_project_cache_dir(std::string_view project_path);

// The project's cache directory, created when missing, when it can be used; nullopt when it cannot be created or
// written (HOME is a file or cannot be written, say). The caches that only save work (the session file, its
// binary copy, the incremental cache) are then done without: the first such folder of the process is reported
// on standard error as a warning of the logger "src.cli.handlers", and the command answers all the same.
std::optional<std::string> usable_project_cache_dir(std::string_view project_path);

// (symbols.json, last_snapshot.json)
std::pair<std::string, std::string> get_cache_paths(std::string_view project_path);
std::string get_session_cache_path(std::string_view project_path);
std::string get_incremental_cache_path(std::string_view project_path);

}  // namespace korvane
