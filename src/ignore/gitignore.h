// Ignore rules of a project: built-in patterns plus every .gitignore file below the root, with git's pattern
// language.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvane {

class DirectoryListings;

namespace detail {
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
}  // namespace detail

// A .gitignore larger than this is not read: real ones hold a few kilobytes, and a huge one (a sparse file, say)
// would cost its size in memory and minutes of pattern parsing.
inline constexpr int64_t MAX_GITIGNORE_BYTES = 8 * 1024 * 1024;

// Always in force, before any .gitignore file.
inline constexpr std::array<std::string_view, 46> BUILTIN_IGNORE_PATTERNS = {
    ".git/",
    ".hg/",
    ".svn/",
    "node_modules/",
    ".venv/",
    "venv/",
    "env/",
    "ENV/",
    "site-packages/",
    "__pypackages__/",
    ".yarn/",
    ".pnpm-store/",
    "__pycache__/",
    "*.py[cod]",
    ".cache/",
    ".mypy_cache/",
    ".pytest_cache/",
    ".ruff_cache/",
    ".nox/",
    ".tox/",
    ".next/",
    ".nuxt/",
    ".svelte-kit/",
    ".turbo/",
    ".parcel-cache/",
    ".idea/",
    ".vscode/",
    "build/",
    "coverage/",
    "dist/",
    "target/",
    "monaco-editor/",
    "monaco/",
    "vendor/",
    "third_party/",
    "third-party/",
    "libs/",
    "external/",
    "package-lock.json",
    "npm-shrinkwrap.json",
    "bun.lock",
    "bun.lockb",
    "yarn.lock",
    "pnpm-lock.yaml",
    "Cargo.lock",
    "*.min.js",
};

// The compiled lines of one ignore file, evaluated the way git does:
//  - blank lines and lines starting with "#" are skipped; "\" escapes the next character ("\#", "\!", "\ ");
//    trailing spaces are dropped unless escaped;
//  - "!" negates (re-includes); a trailing "/" matches directories only;
//  - a "/" at the start or in the middle anchors the pattern to the file's directory, otherwise it matches a
//    name at any depth;
//  - "*" and "?" never match "/", "[...]" is a character class ("!" or "^" negates, "a-z" ranges, "[:alpha:]"
//    classes); "**/" at the start matches any leading directories, "/**" at the end everything inside, "/**/"
//    zero or more directories;
//  - the last pattern that matches a path decides, and a path inside an ignored directory is ignored whatever
//    later patterns say about the path itself.
// Matching is byte-exact and case-sensitive; "?" and classes consume one UTF-8 character. Immutable after
// construction; safe to share between threads.
class GitignoreMatcher {
 public:
  GitignoreMatcher() = default;
  explicit GitignoreMatcher(const std::vector<std::string>& lines);
  ~GitignoreMatcher();
  GitignoreMatcher(GitignoreMatcher&&) noexcept;
  GitignoreMatcher& operator=(GitignoreMatcher&&) noexcept;

  // `path` is "/"-separated and relative to the ignore file's directory, without "./", empty components or a
  // trailing "/". `is_dir` says whether the path itself is a directory (directory-only patterns then apply).
  bool matches(std::string_view path, bool is_dir = false) const;

  // matches() for a path none of whose leading directories matches: only the path itself is tested.
  bool matches_entry(std::string_view path, bool is_dir = false) const;

  size_t pattern_count() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The ignore matcher of one project root: the base matcher (built-in patterns, then any extra patterns) and one
// matcher per non-empty .gitignore file found below the root. Built once; never re-reads the files. Immutable
// after construction; safe to share between threads.
class GitignoreParser {
 public:
  // Resolves `project_root` (absolute, symbolic links resolved) and loads the .gitignore files: the search does
  // not enter ".git", directories the base matcher ignores, links to directories, or directories it may not
  // list. A .gitignore that cannot be read, or is not a regular file, is skipped; one larger than
  // MAX_GITIGNORE_BYTES is skipped with a warning, unread. Its bytes are used as they are, whatever their
  // encoding.
  // With `listings`, the directory listings the search read are stored there, for a walk that follows.
  explicit GitignoreParser(std::string_view project_root, const std::vector<std::string>& extra_patterns = {},
                           DirectoryListings* listings = nullptr);

  // True when the project-relative `path` is ignored: by the base matcher, or by a .gitignore whose directory
  // is the root or a leading run of the path's directories (tested with the path relative to that directory).
  // A match anywhere is final: a negation in one file never undoes a match of another. "./" prefixes, empty
  // components and a trailing "/" are dropped first; an absolute path below the root is made relative; "" and
  // "." are never ignored.
  bool is_ignored(std::string_view path) const;

  // Like is_ignored, for a path known to be a directory (directory-only patterns such as "build/" apply to it).
  // Every file below a directory for which this is true is ignored, so walks may skip such directories.
  bool is_ignored_dir(std::string_view path) const;

  // is_ignored (`is_dir` false) or is_ignored_dir (true) for an entry met by a walk that keeps out of ignored
  // directories: `path` is relative and normal, and its parent is the root or a directory for which
  // is_ignored_dir is false. The leading directories are then not tested again, which is most of the cost.
  bool is_ignored_entry(std::string_view path, bool is_dir) const;

  const std::string& project_root() const { return project_root_; }

  // Directories ("." for the root) of the loaded .gitignore files, in the order they were found.
  std::vector<std::string> gitignore_dirs() const;

 private:
  bool ignored(std::string_view path, bool is_dir) const;
  // The base matcher, then each .gitignore whose directory leads the normal relative `path`; with `entry_only`,
  // only the path itself is tested, not its leading directories.
  bool matched(std::string_view path, bool is_dir, bool entry_only) const;
  void load_gitignore_files(DirectoryListings* listings);
  void load_gitignore(const std::string& dir);

  std::string project_root_;
  GitignoreMatcher base_;
  std::vector<std::pair<std::string, GitignoreMatcher>> nested_;
  std::unordered_map<std::string, size_t, detail::StringHash, std::equal_to<>>
      nested_by_dir_;  // directory ("" for the root) -> index in nested_
};

// The shared matcher of `project_root` (resolved) and `extra_patterns`, built on first request. The process
// keeps the 128 most recently used matchers. Thread-safe: a request for a matcher that another thread is building
// waits for that one. When this call builds the matcher and `listings` is given, the directory listings its
// .gitignore search read are handed over there (the table keeps none), so a walk of the project that follows can
// replay them; otherwise `listings` is not touched.
std::shared_ptr<const GitignoreParser> get_gitignore(std::string_view project_root,
                                                     const std::vector<std::string>& extra_patterns = {},
                                                     DirectoryListings* listings = nullptr);

}  // namespace korvane
