/*
 * Runs ruff and then eslint through one process runner and sorts what happened into applied fixes,
 * skipped tools and dry-run report lines. Both tools share the same launch and failure-text
 * helpers and append to one outcome, so ruff's lines come first and a problem with ruff does not
 * keep eslint from running. The eslint side first collects the files, then splits them into
 * batches that fit on a command line, and sums up all batches as one result.
 */
#include "check/fixers.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "check/runner.h"
#include "check/text_lines.h"
#include "util/fs.h"
#include "util/json.h"

namespace korvane::check {

namespace {

constexpr size_t kDryRunFilesShown = 10;

// The working directory must be the project root, because the eslint file names are relative to
// it.
ProcessResult run_fixer(ProcessRunner& runner, const std::string& root, std::vector<std::string> argv) {
  ProcessRequest request;
  request.argv = std::move(argv);
  request.cwd = root;
  request.timeout_seconds = FIXER_TIMEOUT_SECONDS;
  return runner.run(request);
}

// The text put in "(error: ...)" for a run that did not finish; empty for one that did.
std::string failure_text(const ProcessResult& result) {
  if (result.status == ProcessStatus::kTimeout) {
    return fmt::format("timed out after {}s", static_cast<int>(FIXER_TIMEOUT_SECONDS));
  }
  if (result.status == ProcessStatus::kFailedToStart) return result.error.empty() ? "failed to start" : result.error;
  return "";
}

void run_ruff(ProcessRunner& runner, const std::string& root, bool dry_run, FixOutcome& out) {
  if (!has_cmd("ruff")) {
    out.skipped.push_back("ruff (not installed)");
    return;
  }
  ProcessResult result = run_fixer(runner, root, {"ruff", "check", dry_run ? "--diff" : "--fix", root});
  if (std::string failure = failure_text(result); !failure.empty()) {
    out.skipped.push_back("ruff (error: " + failure + ")");
  } else if (dry_run) {
    // The diff text decides, not the exit code, since `ruff check --diff` exits non-zero when
    // there is something to change. `diff` is a view into `result`, which must live until the
    // lines are copied.
    std::string_view diff = trim(result.stdout_text);
    if (diff.empty()) {
      out.report.push_back("ruff --fix: nothing to fix");
    } else {
      out.report.push_back("ruff --fix would change:");
      for (std::string_view line : split_lines(diff)) out.report.emplace_back(line);
    }
  } else if (result.exit_code == 0) {
    // Listed only on exit 0; any other exit of a finished run adds no entry.
    out.applied.push_back("ruff --fix");
  }
}

// The files eslint's JSON report says it would rewrite (those whose result carries an "output").
std::vector<std::string> files_with_fixes(std::string_view json_text) {
  std::vector<std::string> files;
  try {
    Json doc = json_loads(json_text);
    if (!doc.is_array()) return files;
    for (const Json& result : doc) {
      // The null default makes an entry without "filePath" fail the string test instead of
      // throwing.
      if (result.is_object() && result.contains("output") && result.value("filePath", Json()).is_string()) {
        files.push_back(result["filePath"].get<std::string>());
      }
    }
  } catch (const JsonParseError&) {
  }
  return files;
}

void report_eslint_dry_run(const std::vector<std::string>& files, FixOutcome& out) {
  if (files.empty()) {
    out.report.push_back("eslint --fix: nothing to fix");
    return;
  }
  out.report.push_back(fmt::format("eslint --fix would change {} file(s):", files.size()));
  // With 13 files, the first 10 are named and the last line says "... 3 more".
  for (size_t i = 0; i < files.size() && i < kDryRunFilesShown; ++i) out.report.push_back("  - " + files[i]);
  if (files.size() > kDryRunFilesShown)
    out.report.push_back(fmt::format("  - ... {} more", files.size() - kDryRunFilesShown));
}

void run_eslint(ProcessRunner& runner, const std::string& root, bool dry_run, FixOutcome& out) {
  std::vector<std::string> files = eslint_fix_files(root);
  // Tested before looking for eslint, so a project without such files gets no "not installed"
  // note.
  if (files.empty()) return;
  if (!has_cmd("eslint")) {
    out.skipped.push_back("eslint (not installed)");
    return;
  }
  bool all_clean = true;
  std::vector<std::string> would_change;
  for (const std::vector<std::string>& batch : argument_batches(files, FIXER_ARGUMENT_BYTES)) {
    std::vector<std::string> argv = {"eslint"};
    if (dry_run) {
      argv.insert(argv.end(), {"--fix-dry-run", "--format", "json"});
    } else {
      argv.push_back("--fix");
    }
    // Ends the options, so a file name that begins with "-" is read as a path.
    argv.push_back("--");
    argv.insert(argv.end(), batch.begin(), batch.end());
    ProcessResult result = run_fixer(runner, root, std::move(argv));
    if (std::string failure = failure_text(result); !failure.empty()) {
      out.skipped.push_back("eslint (error: " + failure + ")");
      // One batch that does not finish ends the eslint step: later batches do not start, and
      // neither the dry-run report nor "applied" is written.
      return;
    }
    // One non-zero exit in any batch keeps "eslint --fix" out of `applied`.
    all_clean = all_clean && result.exit_code == 0;
    // Matters only for a dry run; without the JSON format the output does not parse as a report,
    // and the list is not used.
    for (std::string& file : files_with_fixes(result.stdout_text)) would_change.push_back(std::move(file));
  }
  if (dry_run) {
    report_eslint_dry_run(would_change, out);
  } else if (all_clean) {
    out.applied.push_back("eslint --fix");
  }
}

}  // namespace

std::vector<std::string> eslint_fix_files(const std::string& project_root) {
  std::vector<std::string> files;
  // One walk per suffix gives the pattern-by-pattern order. No file is listed twice, since a name
  // ending in ".tsx" does not end in ".ts".
  for (const char* suffix : {".js", ".ts", ".jsx", ".tsx"}) {
    walk_directory_tree(project_root, [&](WalkDirectory& dir) {
      // Removing a name from `subdirs` keeps the walk out of that folder.
      std::erase_if(dir.subdirs,
                    [](const std::string& name) { return name.starts_with('.') || name == "node_modules"; });
      for (const std::string& name : dir.files) {
        if (!name.starts_with('.') && name.ends_with(suffix)) files.push_back(join_path(dir.relative, name));
      }
    });
  }
  return files;
}

std::vector<std::vector<std::string>> argument_batches(const std::vector<std::string>& files, size_t max_bytes) {
  std::vector<std::vector<std::string>> batches;
  size_t used = 0;
  for (const std::string& file : files) {
    size_t cost = file.size() + 1;
    // With a limit of 10, names of 4, 4 and 3 bytes cost 5, 5 and 4: the first two fill a batch
    // exactly and the third opens a new one. A name over the limit is still added, and the next
    // name then starts another batch.
    if (batches.empty() || (used + cost > max_bytes && !batches.back().empty())) {
      batches.emplace_back();
      used = 0;
    }
    batches.back().push_back(file);
    used += cost;
  }
  return batches;
}

FixOutcome run_fixers(const std::string& project_root, bool dry_run, ProcessRunner* runner) {
  ProcessRunner& run = runner ? *runner : default_process_runner();
  FixOutcome out;
  run_ruff(run, project_root, dry_run, out);
  run_eslint(run, project_root, dry_run, out);
  return out;
}

}  // namespace korvane::check
