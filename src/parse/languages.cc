/*
 * Maps a path to a language id in two steps: cut off and lower-case the file name's last suffix,
 * then find it in EXT_TO_LANG by exact match.
 */
#include "parse/languages.h"

#include <string>

namespace korvane {

std::string file_extension(std::string_view path) {
  size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Searching the name and not the path ignores dots in directories: `v1.2/Makefile` gives "".
  size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string ext(name.substr(dot));
  // Extensions in the table are ASCII; lower-casing ASCII letters is enough to find them.
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

std::optional<std::string_view> language_for_extension(std::string_view extension) {
  for (const auto& [ext, lang] : EXT_TO_LANG) {
    if (ext == extension) return lang;
  }
  return std::nullopt;
}

std::optional<std::string_view> language_for_path(std::string_view path) {
  return language_for_extension(file_extension(path));
}

}  // namespace korvane
