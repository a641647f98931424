/*
 * Expands a leading "~" and turns a path into an absolute one without ".", ".." or repeated
 * slashes, following symbolic links as it goes. Resolution works component by component on two
 * stacks, one still to visit and one done, and does not require the path to exist.
 */
#include "util/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

namespace korvane {
namespace {

// Empty parts are dropped, so "/a//b/" gives "a" and "b".
std::vector<std::string> split_components(std::string_view path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > i) parts.emplace_back(path.substr(i, slash - i));
    i = slash + 1;
  }
  return parts;
}

std::string current_directory() {
  char buf[PATH_MAX];
  if (getcwd(buf, sizeof buf)) return buf;
  const char* pwd = std::getenv("PWD");
  return pwd ? pwd : "/";
}

}  // namespace

std::string home_directory() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "/";
}

// Handles "~" and "~/..." alone; a form such as "~name/x" comes back unchanged.
std::string expand_user(std::string_view path) {
  if (path == "~") return home_directory();
  if (path.size() >= 2 && path[0] == '~' && path[1] == '/') return home_directory() + std::string(path.substr(1));
  return std::string(path);
}

std::string resolve_path(std::string_view input) {
  std::string start = input.empty() || input[0] != '/' ? current_directory() + "/" + std::string(input)
                                                       : std::string(input);
  // Components still to visit, consumed from the back.
  std::vector<std::string> pending = split_components(start);
  std::vector<std::string> todo(pending.rbegin(), pending.rend());
  std::vector<std::string> done;
  int links_followed = 0;
  bool tail_missing = false;
  while (!todo.empty()) {
    std::string part = std::move(todo.back());
    todo.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      // Since links before this point have already been replaced, ".." removes the real parent; at
      // the root it does nothing.
      if (!done.empty()) done.pop_back();
      continue;
    }
    done.push_back(part);
    // Once a component is missing, or more than 40 links were followed, the rest is added without
    // looking at the disk. The limit also ends link cycles.
    if (tail_missing || links_followed > 40) continue;
    std::string current;
    for (const std::string& p : done) current += "/" + p;
    char target[PATH_MAX];
    ssize_t n = readlink(current.c_str(), target, sizeof target - 1);
    // readlink also fails on ordinary files and directories, so access tells those from a missing
    // entry.
    if (n < 0) {
      if (access(current.c_str(), F_OK) != 0) tail_missing = true;
      continue;
    }
    ++links_followed;
    target[n] = '\0';
    // The link's own name gives way to its target: if /a/l points to "../b", "l" is dropped and
    // "..", "b" are visited next from /a, giving /b. An absolute target starts again from the
    // root.
    done.pop_back();
    if (target[0] == '/') done.clear();
    std::vector<std::string> link_parts = split_components(target);
    // Pushed in reverse because the next component is taken from the back.
    for (auto it = link_parts.rbegin(); it != link_parts.rend(); ++it) todo.push_back(*it);
  }
  std::string out;
  for (const std::string& p : done) out += "/" + p;
  return out.empty() ? "/" : out;
}

}  // namespace korvane
