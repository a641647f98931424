/*
 * Runs the compilers and linters that fit a project's types and shapes each run into a
 * DiagnosticResult. run_all picks the tools; each run_ method fills a Tool with its command line,
 * display form and parser, and run_tool does the rest: it checks the PATH, narrows the files, runs
 * the command through run_command, parses the output and cuts the lists to the item limit. Tools
 * that need the whole project get no file list and filter their issues afterwards instead. A
 * parser's exception is not caught here and passes out of run_all.
 */
#include "check/runner.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "check/parsers.h"
#include "check/text_lines.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/text.h"

namespace korvane::check {

namespace {

constexpr const char* kEslintExtensions = ".js,.jsx,.mjs,.cjs,.ts,.tsx";
constexpr const char* kFlatEslintConfigs[] = {"eslint.config.js", "eslint.config.mjs", "eslint.config.cjs"};
constexpr const char* kLegacyEslintConfigs[] = {".eslintrc", ".eslintrc.js", ".eslintrc.cjs", ".eslintrc.json"};

// For display in results only: arguments are not quoted, so one with a space cannot be told from
// two. The process itself gets the argument list.
std::string joined(const std::vector<std::string>& argv) { return fmt::format("{}", fmt::join(argv, " ")); }

// The first `keep` arguments and a mark that more were left out, as the reports show long file lists.
std::string shortened(const std::vector<std::string>& argv, size_t keep, std::string_view mark) {
  if (argv.size() <= keep) return joined(argv);
  std::vector<std::string> head(argv.begin(), argv.begin() + static_cast<std::ptrdiff_t>(keep));
  return joined(head) + std::string(mark);
}

// The "--" ends the options, so that a file name beginning with "-" is not read as one.
std::vector<std::string> with_files(std::vector<std::string> argv, const std::vector<std::string>& files) {
  argv.push_back("--");
  argv.insert(argv.end(), files.begin(), files.end());
  return argv;
}

DiagnosticResult skipped_result(std::string tool, std::string command, std::string reason) {
  DiagnosticResult result;
  result.tool = std::move(tool);
  result.command = std::move(command);
  result.skipped = true;
  result.skip_reason = std::move(reason);
  return result;
}

// Limits the excerpt both ways, by number of lines and by length of each line.
std::vector<std::string> excerpt_of(std::string_view output, size_t max_lines) {
  std::vector<std::string> lines;
  for (std::string_view line : split_lines(output)) {
    if (lines.size() == max_lines) break;
    lines.emplace_back(utf8_prefix(line, EXCERPT_LINE_MAX_CHARS));
  }
  return lines;
}

template <typename T>
void keep_first(std::vector<T>& items, size_t limit) {
  // The test is needed because resize would also lengthen a short list, filling it with blank
  // issues.
  if (items.size() > limit) items.resize(limit);
}

}  // namespace

bool has_flat_eslint_config(const std::string& project_root) {
  return std::any_of(std::begin(kFlatEslintConfigs), std::end(kFlatEslintConfigs),
                     [&](const char* name) { return file_status(join_path(project_root, name)).has_value(); });
}

bool has_eslint_config(const std::string& project_root) {
  return has_flat_eslint_config(project_root) ||
         std::any_of(std::begin(kLegacyEslintConfigs), std::end(kLegacyEslintConfigs),
                     [&](const char* name) { return file_status(join_path(project_root, name)).has_value(); });
}

bool has_cmd(const std::string& name) {
  const char* path = std::getenv("PATH");
  // An unset PATH is searched as an empty one, since a string cannot be built from a null pointer.
  return find_executable(name, path ? path : "").has_value();
}

std::vector<std::string> go_packages(const std::vector<std::string>& files) {
  std::vector<std::string> packages;
  for (const std::string& file : files) {
    size_t slash = file.rfind('/');
    // The leading "./" makes go read the name as a directory and not as an import path: "a/b/c.go"
    // gives "./a/b" and "main.go" gives ".".
    packages.push_back(slash == std::string::npos ? "." : "./" + file.substr(0, slash));
  }
  // Several files of one directory give the same package; sorting puts the repeats side by side,
  // where std::unique can remove them.
  std::sort(packages.begin(), packages.end());
  packages.erase(std::unique(packages.begin(), packages.end()), packages.end());
  return packages;
}

// How one tool is run: its names, its command lines and how its output is read.
struct DiagnosticRunner::Tool {
  // The name the result is reported under, which may differ from the executable: "cargo-check"
  // runs "cargo".
  std::string run_name;
  std::string executable;
  std::string missing_command;             // shown when the executable is not on the PATH
  std::vector<std::string_view> suffixes;  // empty: the tool always checks the whole project
  // The skip reason when an incremental check has no file with one of the suffixes.
  std::string no_files_reason;
  // The command for the narrowed files; an empty list means the whole project.
  std::function<std::vector<std::string>(const std::vector<std::string>& files)> argv;
  std::function<std::string(const std::vector<std::string>& argv)> shown = joined;
  size_t excerpt_lines = 30;
  bool warnings_truncate = true;  // whether too many warnings also set "truncated"
  // Gets standard output and standard error as one text, or just the error text when the command
  // timed out or did not start.
  std::function<ParsedIssues(std::string_view output)> parse;
};

namespace {

// Leaves `argv` and `parse` empty. run_tool calls both without a test, and an empty std::function
// throws, so each run_ method must set them.
DiagnosticRunner::Tool make_tool(std::string run_name, std::string executable, std::string missing_command) {
  DiagnosticRunner::Tool tool;
  tool.run_name = std::move(run_name);
  tool.executable = std::move(executable);
  tool.missing_command = std::move(missing_command);
  return tool;
}

}  // namespace

// `files_` is built from `root_`, so `root_` must stay declared before it in the class. A negative
// `max_items` becomes 0, which keeps no issues but still marks a result with errors as truncated.
DiagnosticRunner::DiagnosticRunner(std::string_view project_root, int max_items,
                                   const std::optional<std::vector<std::string>>& modified_files, ProcessRunner* runner)
    : root_(resolve_path(project_root)),
      max_items_(std::max(0, max_items)),
      files_(root_, modified_files),
      runner_(runner ? runner : &default_process_runner()) {}

CommandOutcome DiagnosticRunner::run_command(const std::vector<std::string>& argv) const {
  ProcessRequest request;
  request.argv = argv;
  request.cwd = root_;
  request.timeout_seconds = time_limit_;
  request.max_output_bytes = DIAGNOSTIC_OUTPUT_CAP_BYTES;
  // The steady clock is used because it does not jump when the system time is set.
  auto start = std::chrono::steady_clock::now();
  ProcessResult result = runner_->run(request);
  CommandOutcome outcome;
  outcome.duration_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  // In this branch and the next the exit code stays at its default of -1, and whatever the tool
  // had printed is replaced by the message. The limit is shown in whole seconds, so 1.5 reads
  // "Timeout after 1s".
  if (result.status == ProcessStatus::kTimeout) {
    outcome.output = fmt::format("Timeout after {}s", static_cast<int64_t>(time_limit_));
  } else if (result.status == ProcessStatus::kFailedToStart) {
    outcome.output = result.error.empty() ? "failed to start " + argv.front() : result.error;
  } else {
    outcome.exit_code = result.exit_code;
    // The two streams are joined with nothing between them, standard output first, and invalid
    // bytes are replaced before the parsers see the text.
    outcome.output = utf8_decode_replace(result.stdout_text + result.stderr_text);
    outcome.output_cut = result.output_truncated;
  }
  return outcome;
}

DiagnosticResult DiagnosticRunner::run_tool(const Tool& tool) const {
  // Checked before anything else, so a missing tool is reported as skipped and not as a failed
  // start.
  if (!has_cmd(tool.executable)) {
    return skipped_result(tool.run_name, tool.missing_command, tool.executable + " not found");
  }
  std::vector<std::string> files;
  if (!tool.suffixes.empty() && files_.narrowed()) {
    files = files_.safe_modified_files(tool.suffixes);
    // This return is essential: `argv` takes an empty list to mean the whole project, so going on
    // would turn an incremental check with nothing to do into a full one.
    if (files.empty()) return skipped_result(tool.run_name, "skip (no matching files)", tool.no_files_reason);
  }
  std::vector<std::string> argv = tool.argv(files);
  CommandOutcome outcome = run_command(argv);
  // After a time-out this parses text like "Timeout after 120s", which yields no issues; the
  // failure then shows only in the exit code of -1 and the excerpt.
  ParsedIssues parsed = tool.parse(outcome.output);
  DiagnosticResult result;
  result.tool = tool.run_name;
  result.command = tool.shown(argv);
  result.exit_code = outcome.exit_code;
  result.duration_ms = outcome.duration_ms;
  size_t limit = static_cast<size_t>(max_items_);
  // Must be worked out before the lists are cut below, as afterwards neither can be longer than
  // the limit. With a limit of 100, exactly 100 errors are not truncated and 101 are.
  result.truncated = parsed.errors.size() > limit || (tool.warnings_truncate && parsed.warnings.size() > limit);
  keep_first(parsed.errors, limit);
  keep_first(parsed.warnings, limit);
  result.errors = std::move(parsed.errors);
  result.warnings = std::move(parsed.warnings);
  result.issues_outside_files = parsed.dropped;
  result.raw_excerpt = excerpt_of(outcome.output, tool.excerpt_lines);
  // The issues found so far are kept and the result is marked incomplete. Shifting the cap right
  // by 20 bits turns bytes into megabytes, here 64.
  if (outcome.output_cut) {
    result.incomplete_reason = fmt::format("Tool output exceeded {} MB and was cut; its issues may be incomplete",
                                           DIAGNOSTIC_OUTPUT_CAP_BYTES >> 20);
  }
  return result;
}

DiagnosticResult DiagnosticRunner::run_tsc() const {
  Tool tool = make_tool("tsc", "tsc", "tsc --noEmit --pretty false");
  // The file list is ignored because tsc does not read tsconfig.json when files are named on its
  // command line. The whole project is checked and the parser drops issues in files that are not
  // wanted.
  tool.argv = [](const std::vector<std::string>&) {
    return std::vector<std::string>{"tsc", "--noEmit", "--pretty", "false"};
  };
  tool.parse = [this](std::string_view output) {
    return parse_tsc_output(output, [this](std::string_view file) { return files_.should_check_file(file); });
  };
  return run_tool(tool);
}

DiagnosticResult DiagnosticRunner::run_eslint() const {
  std::vector<std::string> whole = {"eslint", "."};
  // Without a flat configuration, eslint has to be told which extensions to look for in a
  // directory. The list names the same six as `suffixes` below; keep the two in step.
  if (!has_flat_eslint_config(root_)) whole.insert(whole.end(), {"--ext", kEslintExtensions});
  whole.insert(whole.end(), {"--format", "json"});
  Tool tool = make_tool("eslint", "eslint", joined(whole));
  tool.suffixes = {".js", ".jsx", ".mjs", ".cjs", ".ts", ".tsx"};
  tool.no_files_reason = "no modified JS/TS files";
  tool.argv = [whole](const std::vector<std::string>& files) {
    // Named files need no --ext, so this command is the same for both kinds of configuration.
    return files.empty() ? whole : with_files({"eslint", "--format", "json"}, files);
  };
  // Six arguments are the four fixed ones and two files. The longest whole-project command also
  // has six, so it is shown uncut.
  tool.shown = [](const std::vector<std::string>& argv) { return shortened(argv, 6, "..."); };
  tool.excerpt_lines = 20;
  tool.parse = parse_eslint_output;
  return run_tool(tool);
}

DiagnosticResult DiagnosticRunner::run_cargo() const {
  Tool tool = make_tool("cargo-check", "cargo", "cargo check --message-format json");
  tool.argv = [](const std::vector<std::string>&) {
    return std::vector<std::string>{"cargo", "check", "--message-format", "json"};
  };
  tool.parse = [this](std::string_view output) {
    return parse_cargo_output(output, [this](std::string_view file) { return files_.should_check_file(file); });
  };
  // Lets run_tool make the skipped result without first announcing a run that will not happen.
  if (!has_cmd(tool.executable)) return run_tool(tool);
  // Progress goes to standard error, which keeps it out of anything written to standard output.
  std::fprintf(stderr, "[%s] Running cargo check (may take a minute for large projects)...\n", tool.run_name.c_str());
  DiagnosticResult result = run_tool(tool);
  std::fprintf(stderr, "[%s] Completed in %lldms\n", tool.run_name.c_str(), static_cast<long long>(result.duration_ms));
  return result;
}

// pyright reads "--" as a file name and fails, so its files follow the options directly; they are safe paths,
// none of which begins with "-".
DiagnosticResult DiagnosticRunner::run_pyright() const {
  Tool tool = make_tool("pyright", "pyright", "pyright . --outputjson");
  tool.suffixes = {".py"};
  tool.no_files_reason = "no modified Python files";
  tool.argv = [](const std::vector<std::string>& files) {
    if (files.empty()) return std::vector<std::string>{"pyright", ".", "--outputjson"};
    std::vector<std::string> argv = {"pyright", "--outputjson"};
    argv.insert(argv.end(), files.begin(), files.end());
    return argv;
  };
  // Two fixed arguments leave room for three files before the mark.
  tool.shown = [](const std::vector<std::string>& argv) { return shortened(argv, 5, " ..."); };
  tool.parse = parse_pyright_output;
  return run_tool(tool);
}

DiagnosticResult DiagnosticRunner::run_ruff() const {
  Tool tool = make_tool("ruff", "ruff", "ruff check . --output-format json");
  tool.suffixes = {".py"};
  tool.no_files_reason = "no modified Python files";
  tool.argv = [](const std::vector<std::string>& files) {
    return files.empty() ? std::vector<std::string>{"ruff", "check", ".", "--output-format", "json"}
                         : with_files({"ruff", "check", "--output-format", "json"}, files);
  };
  // The command with files has five fixed arguments, counting "--", so the files themselves are
  // not shown, only the mark.
  tool.shown = [](const std::vector<std::string>& argv) { return shortened(argv, 5, " ..."); };
  tool.excerpt_lines = 20;
  // Has no effect on the result while parse_ruff_output puts everything among the errors; the same
  // holds for go.
  tool.warnings_truncate = false;
  tool.parse = parse_ruff_output;
  return run_tool(tool);
}

// go vet takes the same packages as go build: given files, it insists that they share one directory.
DiagnosticResult DiagnosticRunner::run_go(bool build) const {
  std::string verb = build ? "build" : "vet";
  Tool tool = make_tool("go-" + verb, "go", "go " + verb + " ./...");
  tool.suffixes = {".go"};
  tool.no_files_reason = "no modified Go files";
  tool.argv = [verb](const std::vector<std::string>& files) {
    std::vector<std::string> argv = {"go", verb};
    if (files.empty()) {
      argv.push_back("./...");
    } else {
      // Files are turned into their packages, so one changed file has its whole directory checked,
      // and issues in unchanged files there are reported too.
      for (std::string& package : go_packages(files)) argv.push_back(std::move(package));
    }
    return argv;
  };
  tool.warnings_truncate = false;
  tool.parse = parse_go_output;
  return run_tool(tool);
}

std::vector<DiagnosticResult> DiagnosticRunner::run_all(const std::vector<std::string>& types) {
  // Types are looked up by name, so neither their order nor repeats in `types` change which tools
  // run or in what order.
  auto has = [&](std::string_view type) { return std::find(types.begin(), types.end(), type) != types.end(); };
  std::vector<DiagnosticResult> results;
  if (has("typescript")) {
    results.push_back(run_tsc());
    if (has_eslint_config(root_)) results.push_back(run_eslint());
  }
  // The second test keeps eslint from running twice when both types are given. Here a missing
  // configuration is reported as a skipped run, while for "typescript" it adds nothing, since tsc
  // has already given a result.
  if (has("javascript") && !has("typescript")) {
    results.push_back(has_eslint_config(root_)
                          ? run_eslint()
                          : skipped_result("eslint", "skip (no eslint config)", "eslint config not found"));
  }
  if (has("rust")) results.push_back(run_cargo());
  if (has("python")) {
    results.push_back(run_pyright());
    results.push_back(run_ruff());
  }
  if (has("go")) {
    results.push_back(run_go(false));
    results.push_back(run_go(true));
  }
  return results;
}

}  // namespace korvane::check
