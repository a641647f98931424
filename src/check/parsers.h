// Turns a diagnostic tool's combined output (standard output immediately followed by standard error) into ordered
// lists of errors and warnings. Output that cannot be read gives no issues; JSON of a shape the tool never prints
// (an object where an array belongs, say) throws std::runtime_error, since silently reading it as "no issues"
// would let a broken tool pass a check.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "check/diagnostics.h"

namespace korvane::check {

struct ParsedIssues {
  std::vector<DiagnosticIssue> errors;
  std::vector<DiagnosticIssue> warnings;
  int dropped = 0;  // issues the file filter rejected
};

// Whether an issue in the named file (as the tool printed it) is kept.
using FileFilter = std::function<bool(std::string_view file)>;

// tsc --pretty false: "file(line,col): error TS1234: message" lines; issues in rejected files are dropped.
ParsedIssues parse_tsc_output(std::string_view output, const FileFilter& keep_file);
// eslint --format json: an array of file results; no file filter (eslint was given the files).
ParsedIssues parse_eslint_output(std::string_view output);
// cargo check --message-format json: one JSON object per line; compiler messages in rejected files are dropped.
ParsedIssues parse_cargo_output(std::string_view output, const FileFilter& keep_file);
// pyright --outputjson: "generalDiagnostics"; every severity but "error" is a warning.
ParsedIssues parse_pyright_output(std::string_view output);
// ruff --output-format json: an array; every item is an error.
ParsedIssues parse_ruff_output(std::string_view output);
// go vet and go build: "file.go:line:col: message" lines, all errors. The "vet: " go vet puts before a compiler
// error is not part of the file.
ParsedIssues parse_go_output(std::string_view output);

}  // namespace korvane::check
