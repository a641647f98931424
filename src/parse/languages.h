// The language registry: which files are source files and which grammar reads each one.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace korvane {

// Every language id the program knows, in the order queries are prepared.
inline constexpr std::array<std::string_view, 17> kLanguageIds = {
    "python", "javascript", "typescript", "go",   "rust", "c",   "java", "kotlin", "swift",
    "cpp",    "c_sharp",    "php",        "ruby", "html", "css", "json", "tsx"};

// Lower-cased extension (with its dot) -> language id. Exactly these entries; the only mapping from a file to
// its language.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 31> EXT_TO_LANG = {{
    {".py", "python"},
    {".pyi", "python"},
    {".js", "javascript"},
    {".jsx", "javascript"},
    {".mjs", "javascript"},
    {".cjs", "javascript"},
    {".ts", "typescript"},
    {".tsx", "tsx"},
    {".mts", "typescript"},
    {".cts", "typescript"},
    {".go", "go"},
    {".rs", "rust"},
    {".html", "html"},
    {".htm", "html"},
    {".css", "css"},
    {".json", "json"},
    {".c", "c"},
    {".h", "c"},
    {".cpp", "cpp"},
    {".cc", "cpp"},
    {".cxx", "cpp"},
    {".hpp", "cpp"},
    {".hh", "cpp"},
    {".java", "java"},
    {".kt", "kotlin"},
    {".kts", "kotlin"},
    {".swift", "swift"},
    {".cs", "c_sharp"},
    {".php", "php"},
    {".phtml", "php"},
    {".rb", "ruby"},
}};

// Position of `lang` in kLanguageIds, or nullopt for an unknown id.
constexpr std::optional<size_t> language_index(std::string_view lang) {
  for (size_t i = 0; i < kLanguageIds.size(); ++i) {
    if (kLanguageIds[i] == lang) return i;
  }
  return std::nullopt;
}

// The lower-cased last dot-separated suffix of the file name of `path`, with its dot ("" when none). A name that
// begins with a dot and has no other dot (".bashrc") has no extension.
std::string file_extension(std::string_view path);

// The language id for an extension as returned by file_extension, or nullopt.
std::optional<std::string_view> language_for_extension(std::string_view extension);

// language_for_extension(file_extension(path)).
std::optional<std::string_view> language_for_path(std::string_view path);

}  // namespace korvane
