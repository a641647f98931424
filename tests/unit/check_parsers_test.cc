// The six tool output parsers, on output captured from the real tools and on the edge cases that matter.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "check/parsers.h"
#include "support/fake_tools.h"

namespace korvane::check {
namespace {

using testing_support::tool_output_fixture;

// Accepts any path, for the two parsers that take a filter here, tsc and cargo, so these tests see
// the issues unfiltered.
const FileFilter kKeepAll = [](std::string_view) { return true; };

// The message, the tool name and the suggested fix are left out here; the tests that care about
// them check them on single issues.
struct Expected {
  std::string file;
  int line;
  int col;
  std::string severity;
  std::string code;
};

// Compares by index, so the expected list must follow the order in which the parser emits issues.
// The ASSERT on the size returns from this helper only: it keeps the loop from reading past the
// end of a shorter list, but the calling test carries on. The last two checks pin the parsers'
// contract that an issue leaves them without a symbol and with confidence "none".
void expect_issues(const std::vector<DiagnosticIssue>& issues, const std::vector<Expected>& expected) {
  ASSERT_EQ(issues.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(issues[i].file, expected[i].file);
    EXPECT_EQ(issues[i].line, expected[i].line);
    EXPECT_EQ(issues[i].col, expected[i].col);
    EXPECT_EQ(issues[i].severity, expected[i].severity);
    EXPECT_EQ(issues[i].code, expected[i].code);
    EXPECT_EQ(issues[i].symbol, std::nullopt);
    EXPECT_EQ(issues[i].symbol_confidence, "none");
  }
}

TEST(ToolOutputParsers, CapturedRealOutputs) {
  ParsedIssues tsc = parse_tsc_output(tool_output_fixture("tsc.txt"), kKeepAll);
  expect_issues(tsc.errors, {{"src/a.ts", 2, 9, "error", "TS2322"}, {"src/a.ts", 3, 3, "error", "TS2322"}});
  EXPECT_EQ(tsc.errors[0].tool, "tsc");
  EXPECT_EQ(tsc.errors[0].message, "Type 'number' is not assignable to type 'string'.");

  ParsedIssues eslint = parse_eslint_output(tool_output_fixture("eslint.json"));
  expect_issues(eslint.errors, {{"/tmp/evidence-js/app.js", 2, 10, "error", "no-unused-vars"},
                                {"/tmp/evidence-js/app.js", 2, 12, "error", "no-unused-vars"},
                                {"/tmp/evidence-js/app.js", 3, 10, "error", "no-undef"},
                                {"/tmp/evidence-js/broken.js", 1, 7, "error", "eslint"}});
  expect_issues(eslint.warnings, {{"/tmp/evidence-js/app.js", 1, 5, "warning", "prefer-const"}});
  EXPECT_EQ(eslint.warnings[0].suggested_fix, "const x = 1;");
  EXPECT_EQ(eslint.errors[0].suggested_fix, std::nullopt);  // suggestions are not fixes

  ParsedIssues cargo = parse_cargo_output(tool_output_fixture("cargo_check.jsonl"), kKeepAll);
  expect_issues(cargo.errors, {{"src/main.rs", 7, 21, "error", "E0308"}});
  expect_issues(cargo.warnings, {{"src/main.rs", 2, 9, "warning", "unused_variables"}});
  // For cargo the fix text comes from a help note attached to the message, so it is advice in
  // words and not replacement code as with eslint.
  EXPECT_EQ(cargo.errors[0].suggested_fix, "try using a conversion method");
  EXPECT_EQ(cargo.errors[0].message, "mismatched types");

  ParsedIssues pyright = parse_pyright_output(tool_output_fixture("pyright.json"));
  expect_issues(pyright.errors, {{"/tmp/evidence-py/m.py", 6, 12, "error", "reportReturnType"},
                                 {"/tmp/evidence-py/m.py", 6, 19, "error", "reportArgumentType"}});

  ParsedIssues vet = parse_go_output(tool_output_fixture("go_vet.txt"));
  // Vet and build output go through the same parser. It has no rule code or severity to read, so
  // each issue is an error with code "go", and a leading "./" stays in the file name.
  expect_issues(vet.errors, {{"pkg/x.go", 4, 9, "error", "go"}, {"./main.go", 7, 6, "error", "go"}});
  ParsedIssues build = parse_go_output(tool_output_fixture("go_build.txt"));
  expect_issues(build.errors, {{"pkg/x.go", 4, 9, "error", "go"}, {"./main.go", 7, 6, "error", "go"}});
  EXPECT_EQ(build.errors[1].message, "unused declared but not used");
}

TEST(ToolOutputParsers, TscLines) {
  // Of the five lines only the first two become issues. Leading spaces before a path are dropped,
  // so src/b.ts is still found; the indented explanation and the summary do not match the pattern,
  // and src/c.ts(4) is ignored because it has no column.
  ParsedIssues out = parse_tsc_output(
      "src/a.ts(3,7): error TS2304: Cannot find name 'x'.\n"
      "   src/b.ts(1,1): warning TS6133: 'y' is declared but never read.\n"
      "  Type 'string' is not assignable.\n"
      "Found 2 errors.\n"
      "src/c.ts(4): error TS1005: no column\n",
      kKeepAll);
  expect_issues(out.errors, {{"src/a.ts", 3, 7, "error", "TS2304"}});
  expect_issues(out.warnings, {{"src/b.ts", 1, 1, "warning", "TS6133"}});
  // The filter sees the path as the tool wrote it. Here src/a.ts is refused and src/b.ts kept, so
  // one issue is returned and one is counted in dropped; the count lets a caller tell "no
  // problems" from "problems elsewhere".
  ParsedIssues filtered = parse_tsc_output("src/a.ts(3,7): error TS2304: x\nsrc/b.ts(1,1): error TS2304: y\n",
                                           [](std::string_view file) { return file == "src/b.ts"; });
  expect_issues(filtered.errors, {{"src/b.ts", 1, 1, "error", "TS2304"}});
  EXPECT_EQ(filtered.dropped, 1);
}

TEST(ToolOutputParsers, EslintEdgeCases) {
  // Severity 2 goes to errors and 1 to warnings, while 0 or a missing severity yields nothing, so
  // two of the four messages for a.js remain. A null or empty ruleId becomes "eslint" and a
  // missing position becomes 0. The second entry has no filePath, yet its message is kept with an
  // empty file name.
  ParsedIssues out = parse_eslint_output(R"([{"filePath": "/p/a.js", "messages": [
      {"severity": 0, "line": 1, "message": "off"},
      {"line": 2, "message": "no severity"},
      {"severity": 2, "ruleId": null, "line": 3, "column": 4, "message": "Parsing error"},
      {"severity": 1, "ruleId": "", "message": "no position", "fix": {"range": [0, 1], "text": ""}}]},
    {"messages": [{"severity": 2, "ruleId": "semi", "message": "m"}]}])");
  expect_issues(out.errors, {{"/p/a.js", 3, 4, "error", "eslint"}, {"", 0, 0, "error", "semi"}});
  expect_issues(out.warnings, {{"/p/a.js", 0, 0, "warning", "eslint"}});
  // The fix exists but its text is empty, and that is reported as no fix rather than as an empty
  // suggestion.
  EXPECT_EQ(out.warnings[0].suggested_fix, std::nullopt);
}

TEST(ToolOutputParsers, CargoEdgeCases) {
  std::string long_help(300, 'h');
  // Cargo output is read line by line: the progress text, the artifact record and the cut-off last
  // line are passed over without spoiling the rest. The note and failure-note have no file either,
  // yet dropped ends at 1, so their levels are discarded before the filter is asked.
  ParsedIssues out = parse_cargo_output(
      "   Compiling demo v0.1.0\n"
      "{\"reason\": \"compiler-artifact\"}\n"
      "{\"reason\": \"compiler-message\", \"message\": {\"level\": \"note\", \"message\": \"n\", \"spans\": []}}\n"
      "{\"reason\": \"compiler-message\", \"message\": {\"level\": \"failure-note\", \"message\": \"f\"}}\n"
      "{\"reason\": \"compiler-message\", \"message\": {\"level\": \"error\", \"message\": \"aborting\", \"spans\": "
      "[]}}\n"
      "{\"reason\": \"compiler-message\", \"message\": {\"level\": \"warning\", \"message\": \"w\", \"code\": null,"
      " \"spans\": [{\"file_name\": \"src/a.rs\", \"line_start\": 3, \"column_start\": 5, \"is_primary\": false},"
      " {\"file_name\": \"src/b.rs\", \"line_start\": 9, \"column_start\": 1, \"is_primary\": true}],"
      " \"children\": [{\"level\": \"note\", \"message\": \"x\"}, {\"level\": \"help\", \"message\": \"\"},"
      " {\"level\": \"help\", \"message\": \"later\"}]}}\n"
      "{\"reason\": \"compiler-message\", \"message\": {\"level\": \"error\", \"message\": \"e\","
      " \"code\": {\"code\": \"E0425\"}, \"spans\": [{\"file_name\": \"src/c.rs\", \"line_start\": 1}],"
      " \"children\": [{\"level\": \"help\", \"message\": \"" +
          long_help +
          "\"}]}}\n"
          "{\"reason\": \"compiler-message\", \"message\": {\"level\": \"err",
      [](std::string_view file) { return !file.empty(); });
  // The primary span gives the position even when it is not the first: src/b.rs 9:1 is taken, not
  // src/a.rs 3:5. A null code gives an empty string, unlike the other parsers, which put in the
  // tool name.
  expect_issues(out.warnings, {{"src/b.rs", 9, 1, "warning", ""}});
  // The first help child decides, even with an empty message; "later" is not used in its place.
  EXPECT_EQ(out.warnings[0].suggested_fix, "");
  // No span is marked primary here, so the one present is used, and its missing column reads as 0.
  expect_issues(out.errors, {{"src/c.rs", 1, 0, "error", "E0425"}});
  // Help text is cut to 200 characters; the input had 300.
  EXPECT_EQ(out.errors[0].suggested_fix, std::string(200, 'h'));
  EXPECT_EQ(out.dropped, 1);  // the spanless summary error, whose empty file is never safe
}

TEST(ToolOutputParsers, PyrightRuffAndGoEdgeCases) {
  // Pyright counts lines and characters from 0 and issues count from 1, so 0:0 becomes 1:1. A
  // missing range gives 1:1 too. A missing severity means error, while "information" is filed
  // under warnings but keeps its own word.
  ParsedIssues pyright = parse_pyright_output(R"({"generalDiagnostics": [
      {"file": "a.py", "severity": "information", "message": "i", "range": {"start": {"line": 0, "character": 0}}},
      {"file": "b.py", "message": "no severity, no range"}]})");
  expect_issues(pyright.errors, {{"b.py", 1, 1, "error", "pyright"}});
  expect_issues(pyright.warnings, {{"a.py", 1, 1, "information", "pyright"}});

  // Ruff findings all land in errors, even the one whose severity says "warning". The fix is taken
  // from content, not from the fix's message, so the first finding has none although its message
  // is "Remove".
  ParsedIssues ruff = parse_ruff_output(R"([
      {"filename": "/p/m.py", "location": {"row": 8, "column": 8}, "code": "F401", "message": "unused",
       "fix": {"content": "", "message": "Remove"}},
      {"filename": "/p/m.py", "severity": "warning", "message": "no code", "fix": {"content": "pass"}}])");
  expect_issues(ruff.errors, {{"/p/m.py", 8, 8, "error", "F401"}, {"/p/m.py", 0, 0, "warning", "ruff"}});
  EXPECT_TRUE(ruff.warnings.empty());
  EXPECT_EQ(ruff.errors[0].suggested_fix, std::nullopt);
  EXPECT_EQ(ruff.errors[1].suggested_fix, "pass");

  // A line needs file, line and column to count, so the "# pkg" header and pkg/y.go:4 are skipped.
  // Unlike the tsc parser, this one keeps leading spaces as part of the file name.
  ParsedIssues go =
      parse_go_output("# pkg\n./pkg/x.go:12:3: bad thing\npkg/y.go:4: no column\n  ./z.go:1:1: indented\n");
  expect_issues(go.errors, {{"./pkg/x.go", 12, 3, "error", "go"}, {"  ./z.go", 1, 1, "error", "go"}});
}

TEST(ToolOutputParsers, UnreadableOutputGivesNoIssues) {
  // Each input goes through all six parsers. The last one starts with a complete JSON value, but
  // the notice after it makes the whole text unreadable as one document, which must give no issues
  // instead of an exception.
  const std::string inputs[] = {"",
                                "   \n",
                                "Timeout after 120s",
                                "[{\"filePath\": \"a.js\", \"messa",
                                "\x01\x02garbage\xff",
                                "{} \nnpm notice: a newer version is available"};
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    for (const ParsedIssues& out :
         {parse_tsc_output(input, kKeepAll), parse_eslint_output(input), parse_cargo_output(input, kKeepAll),
          parse_pyright_output(input), parse_ruff_output(input), parse_go_output(input)}) {
      EXPECT_TRUE(out.errors.empty());
      EXPECT_TRUE(out.warnings.empty());
    }
  }
}

// Output that parses as JSON but has the wrong outer type must throw, in contrast to unreadable
// text, which quietly gives nothing. Eslint and ruff need an array, pyright an object, and cargo
// an object on each JSON line, so a line holding just 42 is refused.
TEST(ToolOutputParsers, JsonOfAnotherShapeIsAnError) {
  EXPECT_THROW(parse_eslint_output("{\"filePath\": \"a.js\"}"), std::runtime_error);
  EXPECT_THROW(parse_ruff_output("{}"), std::runtime_error);
  EXPECT_THROW(parse_pyright_output("[]"), std::runtime_error);
  EXPECT_THROW(parse_cargo_output("42\n", kKeepAll), std::runtime_error);
}

}  // namespace
}  // namespace korvane::check
