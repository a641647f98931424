/*
 * Turns a project path into a directory of its own below the cache root, and into the cache file
 * paths inside it. The path is made canonical first, so that different spellings of one project
 * meet in one directory. Path accessors create that directory as a side effect and throw when they
 * cannot; usable_project_cache_dir turns the failure into nullopt for callers that can work
 * without a cache.
 */
#include "model/cache_paths.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "util/hash.h"
#include "util/log.h"
#include "util/paths.h"

namespace korvane {
namespace {

void make_directories(const std::string& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  // An error is ignored when the directory is there all the same.
  if (error && !std::filesystem::is_directory(dir)) {
    throw std::runtime_error("cannot create cache directory " + dir + ": " + error.message());
  }
}

}  // namespace

std::string cache_root_dir() { return home_directory() + "/.cache/korvane"; }

std::string canonical_project_path(std::string_view project_path) { return resolve_path(expand_user(project_path)); }

std::string get_project_cache_dir(std::string_view project_path) {
  std::string canonical = canonical_project_path(project_path);
  // Hashing the whole path keeps projects with equal last components apart; another key would
  // leave existing caches unfound.
  std::string key = md5_hex(canonical).substr(0, 8);
  size_t slash = canonical.find_last_of('/');
  // "/work/app" gives "app_" plus the key; for "/" the name is empty and the directory starts with
  // "_".
  std::string name = slash == std::string::npos ? canonical : canonical.substr(slash + 1);
  std::string dir = cache_root_dir() + "/" + name + "_" + key;
  make_directories(dir);
  return dir;
}

std::optional<std::string> usable_project_cache_dir(std::string_view project_path) {
  std::string problem;
  try {
    std::string dir = get_project_cache_dir(project_path);
    if (::access(dir.c_str(), W_OK | X_OK) == 0) return dir;
    problem = "cannot write cache directory " + dir + ": " + std::strerror(errno);
  } catch (const std::exception& error) {
    problem = error.what();
  }
  static std::atomic<bool> reported{false};
  // The exchange tests and sets in one step, so of several threads failing together only one logs.
  if (!reported.exchange(true)) get_logger("src.cli.handlers").warning(problem + "; answering without a cache");
  return std::nullopt;
}

std::pair<std::string, std::string> get_cache_paths(std::string_view project_path) {
  std::string dir = get_project_cache_dir(project_path);
  return {dir + "/symbols.json", dir + "/last_snapshot.json"};
}

std::string get_session_cache_path(std::string_view project_path) {
  return get_project_cache_dir(project_path) + "/" + SESSION_FILE_NAME;
}

std::string get_incremental_cache_path(std::string_view project_path) {
  return get_project_cache_dir(project_path) + "/" + INCREMENTAL_FILE_NAME;
}

}  // namespace korvane
