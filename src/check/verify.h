// The evidence verify folds into one status: the git changes of the project, the files and tests they reach, the
// change risk, contract risks, the language-server pass, the graph diff against the saved baseline, and the rule
// that turns all of it (with the check report) into "passed", "warning" or "failed".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "lsp/records.h"
#include "topic/related.h"
#include "util/json.h"

namespace korvane::check {

// The paths of `git status --porcelain` lines: the path starts at the fourth character when the third is a blank,
// else at the third when the second is (a first line whose leading blank was trimmed away); a rename keeps its
// new name; paths are trimmed and empty ones skipped.
std::vector<std::string> parse_git_status_porcelain_paths(std::string_view text);

// The child directories of `project_path` that hold a ".git" entry, by lower-cased name, resolved, at most `limit`.
std::vector<std::string> child_git_project_candidates(const std::string& project_path, size_t limit = 8);

struct ChangedFiles {
  std::vector<std::string> files;    // project-relative, in git's status order, duplicates kept
  std::optional<std::string> error;  // set when the project is not in a git repository
};
// The working tree's changes inside `project_root` (resolved), from git's porcelain status.
ChangedFiles collect_changed_files(const std::string& project_root, ProcessRunner* runner = nullptr);

struct AffectedFile {
  std::string file;
  std::string why;
  std::string confidence;
};

struct DiffRiskEvidence {
  std::vector<AffectedFile> affected;  // sorted by file
  std::vector<TestMatch> tests;
  std::string risk_level;
  std::vector<std::string> risk_reasons;
  std::vector<std::string> missing_checks;
};
DiffRiskEvidence diff_risk_evidence(KorvaneEngine& engine, const std::vector<std::string>& changed);

// {"level", "message"} for routes, exported, heavily referenced and type symbols in changed files, test-only or
// test-less changes, and configuration files.
Json detect_contract_risks(const KorvaneEngine& engine, const std::vector<std::string>& changed);

// The verify "lsp" object from collector runs: summary counts and status ("failed", "passed", or "skipped" when
// every run was skipped).
Json lsp_payload_from_runs(const std::vector<LspRunResult>& runs);

// The verify "graphDiff" object after --with-diff: skipped with a reason without a usable baseline, else the diff
// of a fresh baseline scan (callers from `engine`) with "breakingChanges" and "status".
Json verify_graph_diff_payload(const std::string& project_root, const KorvaneEngine& engine);

// The verify status from the check status, the LSP status and what else the evidence shows.
std::string overall_verify_status(std::string_view check_status, std::string_view lsp_status, bool has_changes,
                                  bool has_missing_checks, bool has_breaking_changes);

// The "Potentially missed files" section (lines without their final line feed): callers outside the changes and
// the changed files' co-change neighbours.
std::vector<std::string> missed_files_section(const KorvaneEngine& engine, const std::vector<std::string>& changed,
                                              ProcessRunner* runner = nullptr);

}  // namespace korvane::check
