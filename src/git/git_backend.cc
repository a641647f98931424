/*
 * Runs git as a child process and turns what it prints into single strings, path lists or
 * per-commit groups. An operation builds its argument list and hands it to run_git; the output
 * then goes through trim for a single value, git_output_lines for a list, or group_log_output for
 * the history. A command that fails becomes nullopt or an empty container along the way.
 * GitBackend adds only a fixed project root and forwards to its SubprocessBackend.
 */
#include "git/git_backend.h"

#include <exception>
#include <utility>

#include "util/log.h"

namespace korvane {
namespace {

const Logger& log() { return get_logger("korvane.git_backend"); }

// ASCII white space as Python's str.strip() sees it (the information separators \x1c-\x1f included).
bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f'); }

// The ASCII line boundaries of Python's str.splitlines().
bool is_line_break(char c) { return c == '\n' || c == '\r' || c == '\v' || c == '\f' || (c >= '\x1c' && c <= '\x1e'); }

// The result is a view into the caller's text, so it must be copied before that text goes away.
// Text made only of blanks gives an empty view.
std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

// Trimming happens once, on the whole text, so blanks at the edges of inner lines survive. For
// "a\r\n\r\nb" the scan finds "a", steps over the pair to index 3, finds an empty line there,
// steps to 5 and finds "b": two lines come back.
std::vector<std::string> git_output_lines(std::string_view output) {
  std::string_view text = trim(output);
  std::vector<std::string> lines;
  size_t start = 0;
  // On the last line end equals text.size(), which compare accepts as a position; start then
  // becomes size + 1 and the loop stops.
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size() && !is_line_break(text[end])) ++end;
    // Each line is copied into its own string because lines_of passes text that is destroyed when
    // it returns.
    if (end > start) lines.emplace_back(text.substr(start, end - start));
    // "\r\n" is one boundary; any other break ends the line on its own.
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return lines;
}

// For "\na\nb\n\nc\n" the first empty line closes nothing, "a" and "b" form a group that the next
// empty line closes, and the empty rest after the last line feed closes the group of "c".
std::vector<std::vector<std::string>> group_log_output(std::string_view output) {
  std::vector<std::vector<std::string>> groups;
  std::vector<std::string> current;
  size_t start = 0;
  for (;;) {
    size_t end = output.find('\n', start);
    // Without a further line feed the count is npos, which takes the whole rest. After a final
    // line feed start equals output.size(), still a valid position for substr, and the line is
    // empty.
    std::string_view line = trim(output.substr(start, end == std::string_view::npos ? end : end - start));
    if (!line.empty()) {
      current.emplace_back(line);
    } else if (!current.empty()) {
      groups.push_back(std::move(current));
      // A moved-from vector has an unspecified content, so it is emptied before the next group is
      // collected in it.
      current.clear();
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Output that ends without a line feed leaves its last group open; it is closed here.
  if (!current.empty()) groups.push_back(std::move(current));
  return groups;
}

// ---- the command path ------------------------------------------------------------------------------------------

SubprocessBackend::SubprocessBackend(ProcessRunner* runner) : runner_(runner ? runner : &default_process_runner()) {}

// The arguments are taken by value so that their strings can be moved into the request. The output
// is returned untrimmed, since group_log_output needs its empty lines.
std::optional<std::string> SubprocessBackend::run_git(const std::string& root, std::vector<std::string> args,
                                                      double timeout) const {
  try {
    ProcessRequest request;
    request.argv.reserve(args.size() + 1);
    // Every argument is an element of its own, so one that contains a blank, such as
    // "HEAD@{30.days ago}", needs no quoting.
    request.argv.push_back("git");
    for (std::string& arg : args) request.argv.push_back(std::move(arg));
    request.cwd = root;
    request.timeout_seconds = timeout;
    ProcessResult result = runner_->run(request);
    // Both tests are needed: a child can run to its end and still report an error through its exit
    // status. Whatever it printed is dropped then.
    if (!result.ok() || result.exit_code != 0) return std::nullopt;
    // A member of a local object is not moved by a plain return, hence the explicit move.
    return std::move(result.stdout_text);
  } catch (const std::exception&) {
    return std::nullopt;  // git is evidence: a runner failure is an empty answer
  }
}

// A failed command and one that printed nothing both give an empty list, so callers cannot tell
// them apart.
std::vector<std::string> SubprocessBackend::lines_of(const std::string& root, std::vector<std::string> args,
                                                     double timeout) const {
  std::optional<std::string> out = run_git(root, std::move(args), timeout);
  return out ? git_output_lines(*out) : std::vector<std::string>{};
}

std::optional<std::string> SubprocessBackend::rev_parse_head(const std::string& root) const {
  std::optional<std::string> out = run_git(root, {"rev-parse", "HEAD"}, GIT_QUICK_TIMEOUT_SECONDS);
  if (!out) return std::nullopt;
  return std::string(trim(*out));
}

std::optional<std::string> SubprocessBackend::show_toplevel(const std::string& root) const {
  std::optional<std::string> out = run_git(root, {"rev-parse", "--show-toplevel"}, GIT_QUICK_TIMEOUT_SECONDS);
  if (!out) return std::nullopt;
  return std::string(trim(*out));
}

// The two commands run one after the other, each with its own 10-second limit, so the call can
// wait for about 20 seconds.
std::vector<std::string> SubprocessBackend::changed_files(const std::string& root) const {
  std::vector<std::string> paths = lines_of(root, {"diff", "--name-only", "HEAD"}, GIT_TIMEOUT_SECONDS);
  std::vector<std::string> untracked =
      lines_of(root, {"ls-files", "--others", "--exclude-standard"}, GIT_TIMEOUT_SECONDS);
  paths.insert(paths.end(), std::make_move_iterator(untracked.begin()), std::make_move_iterator(untracked.end()));
  return paths;
}

std::vector<std::string> SubprocessBackend::deleted_files(const std::string& root) const {
  return lines_of(root, {"diff", "--name-only", "--diff-filter=D", "HEAD"}, GIT_TIMEOUT_SECONDS);
}

std::vector<std::string> SubprocessBackend::diff_name_only(const std::string& root,
                                                           std::optional<std::string_view> since) const {
  if (!since) return lines_of(root, {"diff", "--name-only"}, GIT_TIMEOUT_SECONDS);
  // The emptiness test comes first because front() on an empty view is undefined.
  if (!since->empty() && since->front() == '-') return {};
  return lines_of(root, {"diff", "--name-only", std::string(*since), "HEAD"}, GIT_TIMEOUT_SECONDS);
}

std::vector<std::string> SubprocessBackend::diff_cached_name_only(const std::string& root) const {
  return lines_of(root, {"diff", "--cached", "--name-only"}, GIT_TIMEOUT_SECONDS);
}

std::vector<std::string> SubprocessBackend::status_porcelain(const std::string& root) const {
  return lines_of(root, {"status", "--porcelain"}, GIT_TIMEOUT_SECONDS);
}

// The "--" ends the revisions, so "." is read as a path; the child runs in the project root, which
// makes "." that directory.
std::vector<std::string> SubprocessBackend::diff_name_only_since(const std::string& root, int days) const {
  return lines_of(root, {"diff", "--name-only", "HEAD@{" + std::to_string(days) + ".days ago}", "HEAD", "--", "."},
                  GIT_TIMEOUT_SECONDS);
}

// Uses run_git directly: lines_of would drop the empty lines that separate one commit's paths from
// the next.
std::vector<std::vector<std::string>> SubprocessBackend::log_commits_grouped(const std::string& root,
                                                                             int since_days) const {
  std::optional<std::string> out = run_git(
      root,
      {"log", "--name-only", "--pretty=format:", "--since=" + std::to_string(since_days) + ".days.ago", "--", "."},
      GIT_LOG_TIMEOUT_SECONDS);
  return out ? group_log_output(*out) : std::vector<std::vector<std::string>>{};
}

// ---- GitBackend ------------------------------------------------------------------------------------------------

GitBackend::GitBackend(std::string project_root, ProcessRunner* runner)
    : project_root_(std::move(project_root)), backend_(runner) {
  // The message is built only when debug logging is on, and from the member, because the parameter
  // has already been moved from.
  if (log().enabled(LogLevel::kDebug)) log().debug("Using subprocess backend for " + project_root_);
}

std::optional<std::string> GitBackend::rev_parse_head() const { return backend_.rev_parse_head(project_root_); }
std::optional<std::string> GitBackend::show_toplevel() const { return backend_.show_toplevel(project_root_); }
std::vector<std::string> GitBackend::changed_files() const { return backend_.changed_files(project_root_); }
std::vector<std::string> GitBackend::deleted_files() const { return backend_.deleted_files(project_root_); }
std::vector<std::string> GitBackend::diff_name_only(std::optional<std::string_view> since) const {
  return backend_.diff_name_only(project_root_, since);
}
std::vector<std::string> GitBackend::diff_cached_name_only() const {
  return backend_.diff_cached_name_only(project_root_);
}
std::vector<std::string> GitBackend::status_porcelain() const { return backend_.status_porcelain(project_root_); }
std::vector<std::string> GitBackend::diff_name_only_since(int days) const {
  return backend_.diff_name_only_since(project_root_, days);
}
std::vector<std::vector<std::string>> GitBackend::log_commits_grouped(int since_days) const {
  return backend_.log_commits_grouped(project_root_, since_days);
}

}  // namespace korvane
