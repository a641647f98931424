// The Markdown report verify prints without --json: whether the agent may claim completion, what changed, the
// risk, the tests to run, coverage gaps, each evidence source's status and a checklist of what is still open.
#pragma once

#include <string>
#include <vector>

#include "topic/related.h"
#include "util/json.h"

namespace korvane {

inline constexpr int VERIFY_REPORT_MAX_CHARS = 10000;

// One ready-to-run command per distinct test file, in order, at most 10: vitest for .ts/.tsx/.js/.jsx, pytest for
// .py, `go test ./<dir>` for .go, `cargo test -- <file>` for .rs, else a comment naming the file.
std::vector<std::string> test_commands_for_files(const std::vector<TestMatch>& tests);

// The report for a verify payload (only its "result" is read; every key may be missing), cut to `max_chars`.
std::string render_verify_report(const Json& payload, int max_chars = VERIFY_REPORT_MAX_CHARS);

}  // namespace korvane
