#include "engine/discovery.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include "parse/languages.h"
#include "util/fs.h"

namespace korvane {
namespace {

constexpr std::string_view kBlanks = " \t\n\r\v\f\x1c\x1d\x1e\x1f";

std::string_view trim_blanks(std::string_view s) {
  size_t begin = s.find_first_not_of(kBlanks);
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(kBlanks) - begin + 1);
}

// Calls `take` with each non-empty line of the whole output, trimmed as a whole first.
void for_each_output_line(std::string_view output, const std::function<void(std::string_view)>& take) {
  output = trim_blanks(output);
  size_t start = 0;
  for (size_t i = 0; i <= output.size(); ++i) {
    if (i < output.size() && output[i] != '\n' && output[i] != '\r') continue;
    if (i > start) take(output.substr(start, i - start));
    if (i < output.size() && output[i] == '\r' && i + 1 < output.size() && output[i + 1] == '\n') ++i;
    start = i + 1;
  }
}

template <size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool is_source_path(std::string_view path) { return language_for_path(path).has_value(); }

// Runs the lister in the root and hands each line of its output to `take`; false, with nothing handed over, when
// it could not run: it did not start, ran out of time, was ended by a signal (the out-of-memory killer, say)
// with its output cut short, or failed with no output at all. Callers keep only the lines they need: a large
// project lists tens of thousands.
bool run_lister(const std::string& project_root, std::vector<std::string> argv, ProcessRunner& runner,
                const std::function<void(std::string_view)>& take) {
  ProcessRequest request;
  request.argv = std::move(argv);
  request.cwd = project_root;
  request.timeout_seconds = LISTER_TIMEOUT_SECONDS;
  ProcessResult result = runner.run(request);
  if (result.status != ProcessStatus::kOk || result.exit_code < 0) return false;
  if (result.exit_code != 0 && trim_blanks(result.stdout_text).empty()) return false;
  for_each_output_line(result.stdout_text, take);
  return true;
}

// The walk that stands in for the lister; `read_root` tells whether it could open the root at all.
std::vector<std::string> walk_source_files(const std::string& project_root, bool& read_root) {
  std::vector<std::string> files;
  read_root = false;
  walk_directory_tree(project_root, [&](WalkDirectory& dir) {
    if (dir.relative.empty()) read_root = true;
    std::erase_if(dir.subdirs, [](const std::string& name) { return contains(FALLBACK_SKIP_DIRS, name); });
    for (const std::string& name : dir.files) {
      if (is_source_path(name) && !contains(FALLBACK_SKIP_DIRS, name)) files.push_back(join_path(dir.relative, name));
    }
  });
  return files;
}

// Every regular file below the root. Directories the matcher ignores are not entered: their files would all be
// dropped as ignored anyway.
std::vector<std::string> walk_all_files(const std::string& project_root, const GitignoreParser& gitignore) {
  std::vector<std::string> files;
  walk_directory_tree(project_root, [&](WalkDirectory& dir) {
    std::erase_if(dir.subdirs,
                  [&](const std::string& name) { return gitignore.is_ignored_dir(join_path(dir.relative, name)); });
    for (const std::string& name : dir.files) files.push_back(join_path(dir.relative, name));
  });
  return files;
}

std::optional<int64_t> parse_whole_number(std::string_view text) {
  text = trim_blanks(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t value = 0;
  bool previous_digit = false;
  for (char c : text) {
    if (c == '_') {  // a single "_" between digits groups them, as in "1_000"
      if (!previous_digit) return std::nullopt;
      previous_digit = false;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    previous_digit = true;
    int digit = c - '0';
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  if (!previous_digit) return std::nullopt;
  return negative ? -value : value;
}

// Lower-cases ASCII letters, and the Kelvin sign, the one non-ASCII character whose lower case is an ASCII
// letter, so that the name tests below see what a Unicode lower-casing would give.
std::string lower_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (name.compare(i, 3, "\xE2\x84\xAA") == 0) {
      out.push_back('k');
      i += 2;
    } else {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
  }
  return out;
}

std::string_view base_name(std::string_view path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool is_sensitive(std::string_view name) {
  if (contains(SENSITIVE_SUPPORTING_FILE_NAMES, name)) return true;
  std::string lower = lower_name(name);
  if (lower.starts_with(".env.")) return true;
  for (std::string_view ext : {".pem", ".key", ".p12", ".pfx"}) {
    if (lower.ends_with(ext)) return true;
  }
  return false;
}

struct Classification {
  int priority;
  std::string_view role;
  std::string_view reason;
};

std::optional<Classification> classify_supporting_file(std::string_view path) {
  std::string_view name = base_name(path);
  std::string lower = lower_name(name);
  std::string ext = file_extension(name);
  size_t depth = static_cast<size_t>(std::count(path.begin(), path.end(), '/')) + 1;
  std::string_view first = path.substr(0, path.find('/'));
  if (name == "AGENTS.md" || name == "CLAUDE.md") {
    return Classification{0, "agent-context", "Injected project structure, rules, and workflow context"};
  }
  if (name == "SKILL.md")
    return Classification{1, "skill-doc", "Skill entrypoint, typically the skill repository core"};
  if (name == "README.md") return Classification{2, "readme", "User/project entrypoint"};
  if (name == "go.mod" || name == "Cargo.toml" || name == "package.json" || name == "pyproject.toml" ||
      name == "requirements.txt") {
    return Classification{3, "manifest", "Dependencies, scripts, or package metadata"};
  }
  if (name.starts_with("tsconfig") && ext == ".json") {
    return Classification{4, "tooling-config", "TypeScript compilation config"};
  }
  if (lower.starts_with("vite.config") || lower.starts_with("vitest.config") || lower.starts_with("eslint.config")) {
    return Classification{4, "tooling-config", "Build, test, or lint configuration"};
  }
  if (name == "Makefile" || name == "Dockerfile" || name == "compose.yml" || name == "docker-compose.yml") {
    return Classification{5, "automation", "Build, container, or automation entrypoint"};
  }
  if (ext == ".service") return Classification{5, "service", "Service deployment/startup configuration"};
  if (ext == ".sh" && (depth <= 2 || first == "bin" || first == "scripts")) {
    return Classification{6, "script", "Startup, verification, or maintenance script"};
  }
  if (ext == ".md" && (depth <= 2 || first == "docs" || first == "references")) {
    return Classification{7, "docs", "Supplementary documentation or reference"};
  }
  if (contains(SUPPORTING_FILE_NAMES, name)) return Classification{8, "supporting", "Project supporting file"};
  return std::nullopt;
}

}  // namespace

std::vector<std::string> source_lister_argv() {
  std::vector<std::string_view> extensions;
  for (const auto& [ext, lang] : EXT_TO_LANG) extensions.push_back(ext);
  std::sort(extensions.begin(), extensions.end());
  std::vector<std::string> argv = {"rg", "--files", "--hidden", "-g", "!**/*.min.js"};
  for (std::string_view ext : extensions) {
    argv.push_back("-g");
    argv.push_back("**/*" + std::string(ext));
  }
  return argv;
}

SourceListing list_source_files(const std::string& project_root, int64_t max_files, const GitignoreParser& gitignore,
                                ProcessRunner& runner) {
  std::vector<std::string> candidates;
  const bool listed = run_lister(project_root, source_lister_argv(), runner, [&](std::string_view line) {
    if (is_source_path(line)) candidates.emplace_back(line);
  });
  bool read_root = true;
  if (!listed) candidates = walk_source_files(project_root, read_root);
  std::sort(candidates.begin(), candidates.end());

  SourceListing listing;
  listing.complete = read_root;
  listing.listed_source_files = static_cast<int64_t>(candidates.size());
  for (std::string& path : candidates) {
    if (gitignore.is_ignored(path)) {
      ++listing.filtered_path_files;
    } else {
      listing.files.push_back(std::move(path));
    }
  }
  auto limit = static_cast<size_t>(std::max<int64_t>(max_files, 0));
  if (listing.files.size() > limit) {
    listing.truncated_files = static_cast<int64_t>(listing.files.size() - limit);
    listing.files.resize(limit);
  }
  listing.selected_source_files = static_cast<int64_t>(listing.files.size());
  return listing;
}

int64_t max_file_bytes_from_env() {
  const char* raw = std::getenv("KORVANE_MAX_FILE_BYTES");
  std::optional<int64_t> value = raw ? parse_whole_number(raw) : std::nullopt;
  if (!value) return DEFAULT_MAX_FILE_BYTES;
  return std::max<int64_t>(*value, 1);
}

bool large_files_allowed() {
  const char* switch_off = std::getenv("KORVANE_SCAN_LARGE_FILES");
  return switch_off && std::string_view(switch_off) == "1";
}

bool should_skip_large_file(const std::string& path, int64_t max_file_bytes) {
  if (large_files_allowed()) return false;
  std::optional<FileStatus> status = file_status(path);
  return !status || status->size > max_file_bytes;
}

bool mtime_matches(double a, double b, double tolerance) { return std::fabs(a - b) <= tolerance; }

std::vector<SupportingFile> supporting_files(const std::string& project_root, const GitignoreParser& gitignore,
                                             ProcessRunner& runner, int limit) {
  return supporting_files(
      project_root, [&]() -> const GitignoreParser& { return gitignore; }, runner, limit);
}

std::vector<SupportingFile> supporting_files(const std::string& project_root,
                                             const std::function<const GitignoreParser&()>& gitignore,
                                             ProcessRunner& runner, int limit) {
  std::vector<std::string> candidates;
  // One thread: the list is sorted below, so the thread count changes nothing in it, and `overview` runs this
  // beside its own work on the session file, which more threads of ripgrep only slow down.
  // Only files with a role can make a row, so only they are kept (classifying looks at the name alone).
  const bool listed = run_lister(project_root, {"rg", "--threads", "1", "--files", "--hidden", "-g", "!**/*.min.js"},
                                 runner, [&](std::string_view line) {
                                   if (classify_supporting_file(line)) candidates.emplace_back(line);
                                 });
  if (!listed) candidates = walk_all_files(project_root, gitignore());
  for (const char* name : {"AGENTS.md", "CLAUDE.md", "README.md", "SKILL.md"}) {
    if (is_regular_file(join_path(project_root, name))) candidates.emplace_back(name);
  }
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

  struct Row {
    Classification kind;
    std::string path;
  };
  std::vector<Row> rows;
  for (std::string& path : candidates) {
    // Classifying looks at the name only, so it goes first: few candidates have a role, and only those need the
    // ignore matcher.
    std::optional<Classification> kind = classify_supporting_file(path);
    if (!kind || is_sensitive(base_name(path)) || gitignore().is_ignored(path)) continue;
    rows.push_back({*kind, std::move(path)});
  }
  // Candidates are already in path order, so a stable sort by priority gives (priority, path).
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return a.kind.priority < b.kind.priority; });
  std::vector<SupportingFile> out;
  for (size_t i = 0; i < rows.size() && static_cast<int64_t>(i) < limit; ++i) {
    out.push_back({std::move(rows[i].path), std::string(rows[i].kind.role), std::string(rows[i].kind.reason)});
  }
  return out;
}

}  // namespace korvane
