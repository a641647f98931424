// verify's evidence: porcelain paths, contract risks, the LSP payload and its shared session, the status rule and
// the Markdown report.
#include "check/verify.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/lsp_runs.h"
#include "report/verify_report.h"
#include "support/temp_project.h"

namespace korvane::check {
namespace {

using testing_support::TempProject;
using Strings = std::vector<std::string>;

// The input covers the awkward shapes of git's short status: the first line has lost its leading
// space, a rename keeps only the new name, and a blank line or a word without a path, such as
// `weird`, yields nothing. Spaces inside a name survive while trailing ones are trimmed, and
// results keep the input order.
TEST(Verify, PorcelainPaths) {
  EXPECT_EQ(parse_git_status_porcelain_paths("M src/a.py\n M src/b.py\nR  old.py -> new.py\n?? docs/x.md\n"
                                             "MM both.ts\n\nweird\nA  spaced name.py  \n"),
            (Strings{"src/a.py", "src/b.py", "new.py", "docs/x.md", "both.ts", "spaced name.py"}));
}

// A failed check or LSP pass decides the result by itself. Otherwise a lack of changes, missing
// evidence, a breaking change or a check warning lowers it to "warning". An "unknown" check passes
// only when the LSP pass did, whereas skipping both still counts as passed.
TEST(Verify, StatusRule) {
  // The three flags are, in order, whether there are changes, whether evidence is missing and
  // whether something breaks. A row initialises them by position, so reordering the fields would
  // silently change what the rows mean.
  struct Case {
    std::string check, lsp;
    bool changes, missing, breaking;
    std::string status;
  };
  const Case cases[] = {
      {"failed", "passed", true, false, false, "failed"},    {"passed", "failed", true, false, false, "failed"},
      {"passed", "passed", false, false, false, "warning"},  {"passed", "passed", true, true, false, "warning"},
      {"passed", "passed", true, false, true, "warning"},    {"warning", "passed", true, false, false, "warning"},
      {"unknown", "skipped", true, false, false, "warning"}, {"unknown", "passed", true, false, false, "passed"},
      {"skipped", "skipped", true, false, false, "passed"},  {"passed", "skipped", true, false, false, "passed"},
  };
  for (const Case& c : cases) {
    // The streamed inputs identify the failing row, since the loop gives the rows no names of
    // their own.
    EXPECT_EQ(overall_verify_status(c.check, c.lsp, c.changes, c.missing, c.breaking), c.status)
        << c.check << " " << c.lsp << " " << c.changes << c.missing << c.breaking;
  }
}

Symbol make_symbol(std::string file, std::string name, int line, std::string kind, std::string visibility) {
  Symbol s;
  s.file = std::move(file);
  s.name = std::move(name);
  s.line = line;
  s.kind = std::move(kind);
  s.visibility = std::move(visibility);
  // The id is built from the struct's own fields because the parameters have been moved from by
  // now. Its shape, for example `src/api.py::handler::1`, must match the literal ids that the
  // tests pass to `add_edge`.
  s.id = s.file + "::" + s.name + "::" + std::to_string(line);
  return s;
}

// The graph is filled by hand instead of by a scan, so the reference counts are exact: `handler`
// gets 3 callers from other files, `helper` 10, `almost` 9 and `Model` 1. Being private functions,
// `helper` and `almost` differ only in that count, which pins the reporting limit: 10 is reported
// and 9 is not.
TEST(Verify, ContractRisks) {
  TempProject project;
  KorvaneEngine engine(project.root());
  RepoGraph& g = engine.graph;
  std::vector<Symbol> symbols = {make_symbol("src/api.py", "handler", 1, "function", "exported"),
                                 make_symbol("src/api.py", "helper", 9, "function", "private"),
                                 make_symbol("src/api.py", "almost", 20, "function", "private"),
                                 make_symbol("src/api.py", "Model", 30, "class", "private")};
  // Each caller lives in a file of its own, so its edges into `src/api.py` count as cross-file.
  for (int i = 0; i < 10; ++i)
    symbols.push_back(make_symbol("src/c" + std::to_string(i) + ".py", "c", 1, "function", "private"));
  // A symbol goes into both the symbol table and its file's list of ids; the ids are appended in
  // declaration order, which is also the order of the symbol messages expected below.
  for (const Symbol& s : symbols) {
    g.symbols.insert_or_assign(s);
    g.file_symbols.at(s.file).push_back(s.id);
  }
  for (int i = 0; i < 10; ++i) {
    std::string caller = "src/c" + std::to_string(i) + ".py::c::1";
    if (i < 3) g.add_edge(caller, "src/api.py::handler::1", 0.5, "call");
    g.add_edge(caller, "src/api.py::helper::9", 0.5, "call");
    if (i < 9) g.add_edge(caller, "src/api.py::almost::20", 0.5, "call");
  }
  // An import edge is enough to count as a reference to the type. With the same-file call on the
  // next line left out, `Model` is reported with 1 reference and not 2.
  g.add_edge("src/c0.py::c::1", "src/api.py::Model::30", 0.35, "import");
  g.add_edge("src/api.py::helper::9", "src/api.py::Model::30", 0.5, "call");  // same file: not cross-file
  engine.routes.push_back(HttpRoute{"GET", "/users", "handler", "src/api.py", 1, "fastapi"});
  // `docs/MAKEFILE.md` and `.env.local` are near misses for the config rule: neither appears in
  // its message. Of the six paths, five are counted as implementation files.
  Json risks = detect_contract_risks(
      engine, {"src/api.py", "Dockerfile", "docs/MAKEFILE.md", "db/migration_1.sql", "config/app.yaml", ".env.local"});
  Strings messages;
  for (const Json& r : risks)
    messages.push_back(r["level"].get<std::string>() + ": " + r["message"].get<std::string>());
  // The whole list is compared, so the order of the rules is pinned along with the wording: route,
  // symbols, missing tests, then config files.
  EXPECT_EQ(messages,
            (Strings{
                "MED: Route `GET /users` (handler in `src/api.py`) changed; review consumers and related tests.",
                "MED: Exported symbol `handler` in `src/api.py` has 3 cross-file references.",
                "MED: Heavily referenced symbol `helper` `(function)` in `src/api.py` changed; 10 cross-file "
                "references.",
                "MED: Type `Model` `(class)` in `src/api.py` changed; 1 cross-file references.",
                "MED: Implementation file(s) changed (5 file(s)) without related tests.",
                "MED: Config/runtime files changed: `Dockerfile`, `db/migration_1.sql`, `config/app.yaml`.",
            }));
  // The same engine is reused with its graph and route still loaded, yet a change that touches
  // only a test file leads with the LOW note. Only the first entry is checked.
  Json tests_only = detect_contract_risks(engine, {"tests/test_api.py"});
  EXPECT_EQ(tests_only[0], Json({{"level", "LOW"},
                                 {"message", "Only test files changed (1 file(s)); verify tests are intentional."}}));
}

// Makes one diagnostic per severity, all at the same place with the same code. Status and
// severities are independent, so a run can be "ok" as a process and still carry errors.
LspRunResult lsp_run(std::string status, std::vector<std::string> severities, std::string reason = "") {
  LspRunResult run;
  run.server = "pyright-langserver";
  run.language = "python";
  run.status = std::move(status);
  run.reason = std::move(reason);
  run.command = {"pyright-langserver", "--stdio"};
  for (std::string& severity : severities) {
    LspDiagnostic d;
    d.file = "a.py";
    d.line = 3;
    d.severity = std::move(severity);
    d.code = "reportUndefinedVariable";
    run.diagnostics.push_back(std::move(d));
  }
  return run;
}

TEST(Verify, LspPayloadAndCheckRuns) {
  // Info diagnostics count as warnings, hence 2 warnings from one of each. The payload fails
  // because of the error although no run failed, and the skipped run is merely counted.
  Json ok = lsp_payload_from_runs({lsp_run("ok", {"error", "warning", "info"}), lsp_run("skipped", {})});
  EXPECT_EQ(ok["status"], "failed");
  EXPECT_EQ(ok["summary"], Json({{"totalErrors", 1}, {"totalWarnings", 2}, {"failedRuns", 0}, {"skippedRuns", 1}}));
  // The helper leaves the workspace root unset, and the payload must still carry it as an empty
  // string; a missing key would read as null and not match.
  EXPECT_EQ(ok["runs"][0]["workspaceRoot"], "");
  EXPECT_EQ(lsp_payload_from_runs({lsp_run("ok", {"warning"})})["status"], "passed");
  // A timeout fails the payload even with no diagnostics, so silence from a server is not taken as
  // a pass.
  EXPECT_EQ(lsp_payload_from_runs({lsp_run("timeout", {})})["status"], "failed");
  EXPECT_EQ(lsp_payload_from_runs({lsp_run("skipped", {}), lsp_run("skipped", {})})["status"], "skipped");

  // A run that broke down has no diagnostics to show, so its reason becomes the raw excerpt and
  // its exit code is 1. A skipped run, further down, puts the reason in `skip_reason` and leaves
  // the excerpt empty.
  DiagnosticResult timed_out = lsp_run_as_diagnostic_result(lsp_run("timeout", {}, "request timed out"));
  EXPECT_EQ(timed_out.tool, "lsp:pyright-langserver");
  EXPECT_EQ(timed_out.command, "pyright-langserver --stdio");
  EXPECT_EQ(timed_out.exit_code, 1);
  EXPECT_EQ(timed_out.raw_excerpt, Strings{"request timed out"});
  EXPECT_TRUE(is_failed_run(timed_out));
  DiagnosticResult found = lsp_run_as_diagnostic_result(lsp_run("ok", {"error", "info"}));
  EXPECT_EQ(found.errors.size(), 1u);
  EXPECT_EQ(found.warnings.size(), 1u);
  EXPECT_EQ(found.errors[0].tool, "lsp:pyright-langserver");
  DiagnosticResult skipped = lsp_run_as_diagnostic_result(lsp_run("skipped", {}, "pyright-langserver not found"));
  EXPECT_TRUE(skipped.skipped);
  EXPECT_EQ(skipped.skip_reason, "pyright-langserver not found");
  EXPECT_TRUE(skipped.raw_excerpt.empty());
}

// The fake collector counts its calls. Asking through the check source and then through `collect`
// with equal arguments must cost one collection, and a different file list must start a second.
TEST(Verify, OneLanguageServerSessionServesCheckAndVerify) {
  int collections = 0;
  SharedLspDiagnostics lsp("/p", [&](const std::string&, const Strings&, double, int) {
    ++collections;
    return std::vector<LspRunResult>{lsp_run("ok", {"error"})};
  });
  LspRunsSource source = lsp.as_check_source();
  EXPECT_EQ(source({"a.py"}, 8.0, 20).size(), 1u);
  EXPECT_EQ(lsp.collect({"a.py"}, 8.0, 20).size(), 1u);
  EXPECT_EQ(collections, 1);
  lsp.collect({"b.py"}, 8.0, 20);
  EXPECT_EQ(collections, 2);

  // The return type has to be spelled out: the body only throws, so the lambda would otherwise
  // deduce void.
  SharedLspDiagnostics broken("/p", [](const std::string&, const Strings&, double, int) -> std::vector<LspRunResult> {
    throw std::runtime_error("npm registry lookup failed");
  });
  // The check side turns the exception into a single failed run that carries its message, while
  // `collect` lets the exception through to its caller.
  std::vector<DiagnosticResult> runs = broken.as_check_source()({"a.py"}, 8.0, 20);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(is_failed_run(runs[0]));
  EXPECT_EQ(runs[0].raw_excerpt, Strings{"npm registry lookup failed"});
  EXPECT_THROW(broken.collect({"a.py"}, 8.0, 20), std::runtime_error);  // verify's pass turns this into "failed"
}

Json payload_with(Json result) { return Json{{"schema_version", "1.0"}, {"result", std::move(result)}}; }

// Commands keep first-seen order and are deduplicated: `tests/test_x.py` matches two sources but
// is run once, so seven matches give six commands. Go tests run by directory, `./.` for a file at
// the root, and a file with no known runner becomes a shell comment.
TEST(VerifyReport, TestCommands) {
  std::vector<TestMatch> tests = {{"a_test.go", "a.go", "high", "r"},         {"tests/test_x.py", "x.py", "high", "r"},
                                  {"tests/test_x.py", "y.py", "medium", "r"}, {"web/a.test.ts", "a.ts", "high", "r"},
                                  {"pkg/b_test.go", "b.go", "high", "r"},     {"tests/it.rs", "lib.rs", "high", "r"},
                                  {"spec/x.rb", "x.rb", "high", "r"}};
  EXPECT_EQ(test_commands_for_files(tests),
            (Strings{"go test ./.", "python -m pytest tests/test_x.py -v", "npx vitest run web/a.test.ts",
                     "go test ./pkg", "cargo test -- tests/it.rs", "# run tests in spec/x.rb"}));
}

TEST(VerifyReport, QuickWarningReport) {
  // Empty lists are written as `Json::array()` because an empty brace list cannot express an empty
  // JSON array.
  Json result = {
      {"status", "warning"},
      {"changedFiles", {"README.md", "src/main.rs"}},
      {"risk", {{"level", "low"}, {"reasons", Json::array()}, {"missingChecks", Json::array()}}},
      {"tests", Json::array()},
      {"untestedSymbols", Json::array()},
      {"check", {{"status", "skipped"}, {"summary", Json::object()}, {"runs", Json::array()}}},
      {"lsp", {{"enabled", false}, {"status", "skipped"}, {"reason", "verify --quick"}, {"summary", Json::object()}}},
      {"graphDiff",
       {{"enabled", true},
        {"status", "skipped"},
        {"summary", Json::object()},
        {"reason", "No cache found. Run cache save first."}}},
      {"contractRisks", Json::array()}};
  // The full text is compared, including the absence of a final newline. Empty untested symbols
  // and contract risks produce no heading, while an empty test list keeps its section and suggests
  // a command instead.
  EXPECT_EQ(render_verify_report(payload_with(result)),
            "# Verify Report\n\n## Overall Status\n\n**WARNING**\n"
            "- Do not claim full confidence yet; review the warnings and missing evidence below.\n\n"
            "## Changed Files\n\n- `README.md` (other)\n- `src/main.rs` (other)\n\n"
            "## Risk Summary\n\n- Level: **LOW**\n\n"
            "## Suggested Tests\n\n- No test files matched for changed files.\n- Suggestion: run `cargo test`\n\n"
            "## Check Result\n\n- Status: **SKIPPED**\n\n"
            "## LSP Diagnostics\n\n- Status: **SKIPPED**\n- Reason: verify --quick\n\n"
            "## Graph Diff\n\n- Status: **SKIPPED**\n- Reason: No cache found. Run cache save first.\n\n"
            "## Final Evidence Checklist\n\n"
            "- [ ] Address failed/warning sections above.\n"
            "- [ ] LSP evidence was skipped; use `--with-lsp` if exact local diagnostics are needed.\n"
            "- [ ] Graph diff was skipped; use `--with-diff` after `cache save` for contract change evidence.");
}

TEST(VerifyReport, PassedSectionsAndLimits) {
  // One more file than the list shows: `f0` to `f29` are printed and `f30` is folded into "... 1
  // more".
  Json changed = Json::array();
  for (int i = 0; i < 31; ++i) changed.push_back("src/f" + std::to_string(i) + ".py");
  // The extra pair of braces around a single entry, as in `untestedSymbols` and `contractRisks`,
  // makes it a list holding one object; without it the value would be the object itself. Several
  // keys are left out on purpose to exercise the defaults.
  Json result = {{"status", "passed"},
                 {"changedFiles", changed},
                 {"untestedSymbols",
                  {{{"symbol", "load"},
                    {"kind", "function"},
                    {"file", "a.py"},
                    {"line", 3},
                    {"incoming_calls", 4},
                    {"risk_score", 10.0}}}},
                 {"check",
                  {{"status", "passed"},
                   {"summary", {{"total_errors", 0}}},
                   {"runs", {{{"tool", "ruff"}, {"skipped", true}}, {{"tool", "pyright"}, {"exit_code", 0}}}}}},
                 {"lsp", {{"status", "passed"}}},
                 {"graphDiff",
                  {{"status", "changed"},
                   {"summary", {{"added", 1}, {"modified", 2}}},
                   {"breakingChanges",
                    {{{"name", "load"},
                      {"kind", "function"},
                      {"file", "a.py"},
                      {"risk", "HIGH"},
                      {"old_signature", "def load()"},
                      {"new_signature", "def load(x)"},
                      {"affected_caller_count", 2}}}}}},
                 {"contractRisks", {{{"message", "Route changed"}}}}};
  // A limit of 0 turns truncation off, so the assertions below can look at the complete text.
  std::string report = render_verify_report(payload_with(result), 0);
  EXPECT_NE(report.find("- `src/f29.py` (other)\n- ... 1 more\n"), std::string::npos);
  EXPECT_EQ(report.find("src/f30.py"), std::string::npos);
  EXPECT_NE(report.find("| `load` | function | `a.py:3` | 4 | HIGH |"), std::string::npos);
  // Only `total_errors` is supplied, so the other two counts fall back to 0.
  EXPECT_NE(report.find("- Errors: 0 | Warnings: 0 | Tool failures: 0\n- ruff: skipped\n- pyright: exit=0\n"),
            std::string::npos);
  EXPECT_NE(report.find("- 🔴 **load** `(function)` in `a.py` [HIGH]\n  - Old: `def load()`\n  - New: `def load(x)`\n"
                        "  - 2 callers affected\n"),
            std::string::npos);
  // The risk has no level in the payload and is printed as MED.
  EXPECT_NE(report.find("- MED: Route changed\n"), std::string::npos);
  // Absent counters print as 0, here the removed symbols and both edge counts.
  EXPECT_NE(report.find("- Symbols +1 / -0 / modified 2; edges +0 / -0\n"), std::string::npos);
  EXPECT_TRUE(
      report.ends_with("## Final Evidence Checklist\n\n- [x] No unresolved verification gaps reported by this "
                       "command."));
  std::string cut = render_verify_report(payload_with(result));
  EXPECT_EQ(cut, report);  // short enough for the limit
  // A report over the limit must end with the marker, so a reader can tell that it was cut.
  std::string tiny = render_verify_report(payload_with(result), 100);
  EXPECT_TRUE(tiny.ends_with("\n\n[output truncated]"));
}

}  // namespace
}  // namespace korvane::check
