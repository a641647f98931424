/*
 * Checks the command-line layer end to end, from a list of words to the command function that
 * receives them, and then its parts one by one. In the dispatch tests the words pass through
 * `prepare_argv` and `parse_command_line`, and `dispatch` hands the parsed values to recording
 * functions whose text is compared with an expected call. Error and help cases stop after parsing
 * and compare the produced text instead. The rest calls the formatting, wrapping and value
 * conversion helpers directly, and a last test walks the parser table to keep it within what the
 * parser handles. Table rows are independent: each is parsed afresh, and no state is carried
 * between tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/arg_text.h"
#include "cli/args.h"
#include "cli/cli.h"
#include "cli/command_table.h"

namespace korvane::cli {
namespace {

using Args = std::vector<std::string>;

// ---- Recording the exact values dispatch passes ----

std::string show(const std::string& v) { return v; }
// A string literal passed straight to `show` would land here, because pointer to bool is a
// standard conversion and beats the conversion to `std::string`. Recorded values must therefore
// arrive as real strings.
std::string show(bool v) { return v ? "true" : "false"; }
std::string show(int v) { return std::to_string(v); }
// `%g` drops trailing zeros, so a timeout of 8.0 is recorded as "8" and 2.5 as "2.5". With its six
// significant digits the result fits well inside the 32 bytes.
std::string show(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", v);
  return buffer;
}
// Items are joined by a bare comma, while `describe` puts a comma and a space between arguments,
// so `[a,b,c]` reads as one list argument. An empty list gives `[]`.
std::string show(const std::vector<std::string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + v[i];
  return out + "]";
}
// Has to stay below the plain overloads. The inner `show(*v)` depends on T, and for standard or
// built-in types the later argument-dependent lookup does not search this namespace, so just the
// overloads declared above are found. An absent value gives "None" and a present but empty list
// gives `[]`, which lets the tables tell a missing `--types` from one given without values.
template <typename T>
std::string show(const std::optional<T>& v) {
  return v ? show(*v) : "None";
}

// Builds the text that the dispatch table compares, for example `run_scan(., 8000)` from the name,
// "." and 8000. It uses the `show` overload that fits each argument's static type, so a parameter
// that changed from int to bool would change the recorded text too.
template <typename... A>
std::string describe(const char* name, const A&... args) {
  std::string out = std::string(name) + "(";
  // Starts empty and becomes ", " after the first argument. The comma fold runs left to right, so
  // the arguments keep their order and no separator leads the list; with no arguments the result
  // is `name()`.
  std::string separator;
  ((out += separator + show(args), separator = ", "), ...);
  return out + ")";
}

// Every command function replaced by one that records its call in `log`.
CommandFunctions recording(std::string& log) {
  // One generic recorder fits every signature, since the inner lambda takes whatever arguments the
  // assigned field passes on. It holds `log` by reference, so the string must outlive the returned
  // `CommandFunctions`, and `name` as a bare pointer, which is fine for the literals used here.
  // Each call overwrites `log`, leaving the last call in it, and returns 0 as the exit code.
  auto record = [&log](const char* name) {
    return [&log, name](const auto&... args) {
      log = describe(name, args...);
      return 0;
    };
  };
  CommandFunctions f;
  // Each literal repeats the name of its field, because the expected calls start with that name. A
  // new command function needs a line here as well as a row in `kDispatchCases`, and the count
  // checked after the dispatch loop has to grow with it.
  f.run_scan = record("run_scan");
  f.run_overview = record("run_overview");
  f.run_call_chain = record("run_call_chain");
  f.run_query_symbol = record("run_query_symbol");
  f.run_query = record("run_query");
  f.run_impact = record("run_impact");
  f.run_verify = record("run_verify");
  f.run_file_detail = record("run_file_detail");
  f.run_hotspots = record("run_hotspots");
  f.run_cache = record("run_cache");
  f.run_diff = record("run_diff");
  f.run_refs = record("run_refs");
  f.run_orphan = record("run_orphan");
  f.run_check = record("run_check");
  f.run_lsp_doctor = record("run_lsp_doctor");
  f.run_lsp_setup = record("run_lsp_setup");
  f.run_routes = record("run_routes");
  f.run_doctor = record("run_doctor");
  f.run_state_map = record("run_state_map");
  f.run_search = record("run_search");
  f.run_fix = record("run_fix");
  f.run_ready = record("run_ready");
  f.run_build_binary = record("run_build_binary");
  return f;
}

// Takes the words after the program name, so the first one is normally the command. `prepare_argv`
// must run first, or a `--modified-file` value that starts with a dash would be read as an option.
// The fixed width of 80 keeps the wrapped usage text the same on every terminal.
ParseResult parse(const Args& argv) { return parse_command_line(prepare_argv(argv), 80); }

// Pairs a command line with the one call it must cause. The text has to match the output of
// `describe` character by character, including defaults the user never typed: `scan -p .` must
// give `run_scan(., 8000)`.
struct DispatchCase {
  Args argv;
  std::string call;
};

// Every command with its defaults, then the fixed values and the shapes of absent and empty values.
const DispatchCase kDispatchCases[] = {
    {{"scan", "-p", "."}, "run_scan(., 8000)"},
    {{"overview", "-p", "."}, "run_overview(., 8000, 16000, false, false, false, auto, 30)"},
    {{"call-chain", "-p", ".", "--symbol", "f"}, "run_call_chain(., 8000, f, None, both, 3, 4000, false)"},
    {{"query-symbol", "-p", ".", "--symbol", "f"}, "run_query_symbol(., 8000, f, None, 4000, true, 8, false)"},
    {{"query", "-p", ".", "-q", "auth"}, "run_query(., 8000, auth, 20, 40, false, false, None, None, 2)"},
    {{"impact", "-p", ".", "--files", "a.ts"}, "run_impact(., 8000, [a.ts], 20, false, false, 1, true)"},
    {{"verify", "-p", "."}, "run_verify(., false, None, 50, true, true, 8, 20, false, false, true)"},
    {{"file-detail", "-p", ".", "--file-path", "a.py"}, "run_file_detail(., 8000, a.py, 12, 6000, true, 8, false)"},
    {{"hotspots", "-p", "."}, "run_hotspots(., 8000, 15)"},
    {{"cache", "save", "-p", "."}, "run_cache(., save)"},
    {{"diff", "-p", "."}, "run_diff(., false)"},
    {{"refs", "-p", "."}, "run_refs(., 8000, None, None, false, true, 8)"},
    {{"orphan", "-p", "."}, "run_orphan(., 8000, false, 20, 0)"},
    {{"check", "-p", "."}, "run_check(., None, 50, None, None, true, true, 8, 20)"},
    {{"fix", "-p", "."}, "run_fix(., false)"},
    {{"ready", "-p", "."}, "run_ready(.)"},
    {{"lsp", "doctor", "-p", "."}, "run_lsp_doctor(., false)"},
    {{"lsp", "setup", "-p", "."}, "run_lsp_setup(., None, false)"},
    {{"routes", "-p", "."}, "run_routes(., 8000, false, false)"},
    {{"doctor", "-p", "."}, "run_doctor(., false)"},
    {{"state-map", "-p", "."}, "run_state_map(., 8000, None, None, false)"},
    {{"search", "-p", ".", "-q", "x"}, "run_search(., 8000, x, 20)"},
    {{"build-binary"}, "run_build_binary(dist, korvane)"},

    // impact's --max-files is the number of affected files; the scan limit stays 8000.
    {{"impact", "-p", ".", "--files", "a.ts", "b.ts", "--max-files", "5", "--depth", "2", "--json", "--with-symbols"},
     "run_impact(., 8000, [a.ts,b.ts], 5, true, true, 2, true)"},
    {{"query-symbol", "-p", ".", "--symbol", "f", "--no-lsp"},
     "run_query_symbol(., 8000, f, None, 4000, false, 8, false)"},
    {{"query-symbol", "-p", ".", "--symbol", "f", "--with-lsp", "--lsp-timeout", "2.5", "--file-path", "a.py"},
     "run_query_symbol(., 8000, f, a.py, 4000, true, 2.5, false)"},
    {{"verify", "-p", ".", "--types"}, "run_verify(., false, [], 50, true, true, 8, 20, false, false, true)"},
    {{"verify", "-p", ".", "--types", "go", "rust", "--no-symbols", "--no-incremental", "--no-lsp", "--quick",
      "--with-diff", "--lsp-max-files", "3", "--max-issues", "9", "--json"},
     "run_verify(., true, [go,rust], 9, false, false, 8, 3, true, true, false)"},
    {{"check", "-p", ".", "--modified-file", "-x.ts"}, "run_check(., None, 50, None, [-x.ts], true, true, 8, 20)"},
    {{"check", "-p", ".", "--modified-file", "a", "--modified-file=b", "--modified", "c", "--types", "--since-commit",
      "HEAD~1", "--no-symbols"},
     "run_check(., [], 50, HEAD~1, [a,b,c], false, true, 8, 20)"},
    {{"lsp", "setup", "-p", ".", "--languages", "--dry-run"}, "run_lsp_setup(., [], true)"},
    {{"lsp", "setup", "-p", ".", "--languages", "python", "go"}, "run_lsp_setup(., [python,go], false)"},
    {{"overview", "--project=/r", "--gran", "compact", "--max-c", "10", "--with-co", "--co-change-days", "7"},
     "run_overview(/r, 8000, 10, false, false, true, compact, 7)"},
    {{"call-chain", "-p.", "--symbol=-f", "--direction", "callers", "--depth", "-1"},
     "run_call_chain(., 8000, -f, None, callers, -1, 4000, false)"},
    {{"query", "-qauth", "-p", ".", "--no-tests", "--json", "--paths", "src,lib", "--exclude", "gen", "--context-lines",
      "0", "--max-result-files", "3", "--max-symbols", "4"},
     "run_query(., 8000, auth, 3, 4, true, true, src,lib, gen, 0)"},
    {{"state-map", "-p", ".", "--symbol", "TaskStatus", "--query", "task state"},
     "run_state_map(., 8000, TaskStatus, task state, false)"},
    {{"scan", "-p", "a", "-p", "b", "--max-files", " 1_000 "}, "run_scan(b, 1000)"},  // last one wins
    {{"scan", "-p=x"}, "run_scan(x, 8000)"},  // as argparse: the text after "=" is the value
    {{"doctor", "-p", ".", "--lsp"}, "run_doctor(., true)"},
    {{"build-binary", "--output", "out", "--name", "kv"}, "run_build_binary(out, kv)"},
};

// Feeds each row through parsing and dispatch with a recorder in place of the real commands. Rows
// also cover shortened options: `--max-c 10` can mean just `--max-chars`, so the 10 shows up as
// the third argument of `run_overview`.
TEST(CliDispatch, PassesExactValuesForEveryCommand) {
  std::set<std::string> called;
  for (const DispatchCase& c : kDispatchCases) {
    SCOPED_TRACE(testing::PrintToString(c.argv));
    ParseResult parsed = parse(c.argv);
    // Has to be an assertion that ends the test, because the steps below use `parsed.args`, which
    // has no meaning for a row that failed to parse.
    ASSERT_EQ(parsed.status, ParseResult::Status::kOk) << parsed.text;
    // A fresh log for each row, so a dispatch that called nothing leaves it empty and cannot pass
    // on the text of the row before.
    std::string log;
    EXPECT_EQ(dispatch(parsed.args, recording(log)), 0);
    EXPECT_EQ(log, c.call);
    // Keeps the part before the parenthesis, so several rows for one command count once. The 22
    // top-level commands yield 23 functions, since `lsp` has none of its own but splits into
    // `run_lsp_doctor` and `run_lsp_setup`.
    called.insert(log.substr(0, log.find('(')));
  }
  EXPECT_EQ(called.size(), 23u);  // every command function is reachable
}

TEST(CliDispatch, ReturnsTheCommandsExitCode) {
  CommandFunctions f;
  // Returns 3 because that differs from both the 0 of the recorders and the 2 that `dispatch`
  // gives for an unknown command, so the value can come from nowhere but this function. The other
  // fields stay unset, as `search` is the one command dispatched.
  f.run_search = [](const std::string&, int, const std::string&, int) { return 3; };
  ParseResult parsed = parse({"search", "-p", ".", "-q", "x"});
  EXPECT_EQ(dispatch(parsed.args, f), 3);
}

// Builds the parsed arguments by hand, since the parser already rejects a name like "nope" and
// such a value would not get as far as `dispatch` through `parse`.
TEST(CliDispatch, CommandWithoutRowIsAnArgumentError) {
  std::string log;
  ParsedArgs unknown;
  unknown.set(kCommandDest, std::string("nope"));
  // Capture must begin before `dispatch` writes. `GetCapturedStderr` also ends the capture, which
  // is needed before the second one below can start, as googletest allows one stderr capture at a
  // time.
  testing::internal::CaptureStderr();
  EXPECT_EQ(dispatch(unknown, recording(log)), 2);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("error: unknown command: nope\n"), std::string::npos);

  ParsedArgs unknown_lsp;
  unknown_lsp.set(kCommandDest, std::string("lsp"));
  // Both keys are needed to reach the nested lookup: "lsp" selects the pair and "fly" then fails
  // within it. The message accordingly carries the prefix `korvane lsp:`.
  unknown_lsp.set(kLspCommandDest, std::string("fly"));
  testing::internal::CaptureStderr();
  EXPECT_EQ(dispatch(unknown_lsp, recording(log)), 2);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("korvane lsp: error: unknown lsp command: fly\n"),
            std::string::npos);
  // Checked once after both dispatches: the two failures must be reported without running a
  // command, and a recorder call in either would have left its text here.
  EXPECT_EQ(log, "");
}

// Joining the two words with "=" lets a file name such as `-x.ts` pass as a value; for an option
// that is not joined, as in `scan -p -x`, the parser reports a missing argument. A
// `--modified-file` at the end has nothing to join and stays as it is, which leads to the
// "expected one argument" error.
TEST(CliPrepareArgv, JoinsModifiedFileWithTheNextArgumentOnly) {
  EXPECT_EQ(prepare_argv({"check", "--modified-file", "-x.ts", "--modified-file"}),
            (Args{"check", "--modified-file=-x.ts", "--modified-file"}));
  // The word taken as a value is not looked at again. The second `--modified-file` becomes the
  // value of the first, so "a" is left standing alone, and a word that already holds "=" passes
  // through unchanged.
  EXPECT_EQ(prepare_argv({"--modified-file", "--modified-file", "a", "--modified-file=b"}),
            (Args{"--modified-file=--modified-file", "a", "--modified-file=b"}));
}

// ---- Errors: exit 2 with the parser's usage and message on standard error ----

struct ErrorCase {
  Args argv;
  std::string last_line;  // the "prog: error: message" line
};

// The prefix shows which parser found the mistake. A bad value is reported by the command's own
// parser, while unrecognized words are gathered and reported at the end by the top one, hence
// `korvane:` for `scan --bogus`. In `lsp -p .` the unknown `-p` is set aside, so "." is taken as
// the subcommand and fails as a choice. `--max` is ambiguous for `overview` because it begins both
// `--max-files` and `--max-chars`.
const ErrorCase kErrorCases[] = {
    {{}, "korvane: error: the following arguments are required: command"},
    {{"nope"},
     "korvane: error: argument command: invalid choice: 'nope' (choose from 'scan', 'overview', 'call-chain', "
     "'query-symbol', 'query', 'impact', 'verify', 'file-detail', 'hotspots', 'cache', 'diff', 'refs', 'orphan', "
     "'check', 'fix', 'ready', 'lsp', 'routes', 'doctor', 'state-map', 'search', 'build-binary')"},
    {{"lsp"}, "korvane lsp: error: the following arguments are required: lsp_command"},
    {{"lsp", "-p", "."},
     "korvane lsp: error: argument lsp_command: invalid choice: '.' (choose from 'doctor', 'setup')"},
    {{"call-chain"}, "korvane call-chain: error: the following arguments are required: --project/-p, --symbol"},
    {{"cache"}, "korvane cache: error: the following arguments are required: action, --project/-p"},
    {{"cache", "load", "-p", "."},
     "korvane cache: error: argument action: invalid choice: 'load' (choose from 'save')"},
    {{"scan", "-p", ".", "--max-files", "abc"}, "korvane scan: error: argument --max-files: invalid int value: 'abc'"},
    {{"scan", "-p", ".", "--max-files", "it's"},
     "korvane scan: error: argument --max-files: invalid int value: \"it's\""},
    {{"scan", "-p", ".", "--max-files", "1__0"},
     "korvane scan: error: argument --max-files: invalid int value: '1__0'"},
    {{"query-symbol", "-p", ".", "--symbol", "x", "--lsp-timeout", "x"},
     "korvane query-symbol: error: argument --lsp-timeout: invalid float value: 'x'"},
    {{"overview", "-p", ".", "--granularity", "x"},
     "korvane overview: error: argument --granularity: invalid choice: 'x' (choose from 'full', 'medium', 'compact', "
     "'auto')"},
    {{"verify", "-p", ".", "--types", "go", "java"},
     "korvane verify: error: argument --types: invalid choice: 'java' (choose from 'typescript', 'rust', 'python', "
     "'go', 'javascript')"},
    {{"query-symbol", "-p", ".", "--symbol", "x", "--with-lsp", "--no-lsp"},
     "korvane query-symbol: error: argument --no-lsp: not allowed with argument --with-lsp"},
    {{"refs", "-p", ".", "--no-lsp", "--with-lsp"},
     "korvane refs: error: argument --with-lsp: not allowed with argument --no-lsp"},
    {{"overview", "-p", ".", "--max", "3"},
     "korvane overview: error: ambiguous option: --max could match --max-files, --max-chars"},
    {{"verify", "-p", ".", "--no"},
     "korvane verify: error: ambiguous option: --no could match --no-symbols, --no-lsp, --no-incremental"},
    {{"scan", "-p", ".", "--bogus"}, "korvane: error: unrecognized arguments: --bogus"},
    {{"--bogus", "scan", "-p", ".", "extra"}, "korvane: error: unrecognized arguments: --bogus extra"},
    {{"scan", "-p"}, "korvane scan: error: argument --project/-p: expected one argument"},
    {{"scan", "-p", "-x"}, "korvane scan: error: argument --project/-p: expected one argument"},
    {{"impact", "-p", ".", "--files"}, "korvane impact: error: argument --files: expected at least one argument"},
    {{"check", "-p", ".", "--modified-file"}, "korvane check: error: argument --modified-file: expected one argument"},
    {{"overview", "-p", ".", "--json=1"}, "korvane overview: error: argument --json: ignored explicit argument '1'"},
    {{"scan", "-hx"}, "korvane scan: error: argument -h/--help: ignored explicit argument 'x'"},
    {{"--", "scan"},
     "korvane: error: argument command: invalid choice: '--' (choose from 'scan', 'overview', 'call-chain', "
     "'query-symbol', 'query', 'impact', 'verify', 'file-detail', 'hotspots', 'cache', 'diff', 'refs', 'orphan', "
     "'check', 'fix', 'ready', 'lsp', 'routes', 'doctor', 'state-map', 'search', 'build-binary')"},
    {{"scan", "-p", ".", "--", "--max-files", "3"}, "korvane: error: unrecognized arguments: -- --max-files 3"},
    {{"build-binary", "-p", "."}, "korvane: error: unrecognized arguments: -p ."},
    // An error met before -h wins; -h met first wins.
    {{"scan", "--max-files", "abc", "-h"}, "korvane scan: error: argument --max-files: invalid int value: 'abc'"},
    {{"nope", "-h"},
     "korvane: error: argument command: invalid choice: 'nope' (choose from 'scan', 'overview', 'call-chain', "
     "'query-symbol', 'query', 'impact', 'verify', 'file-detail', 'hotspots', 'cache', 'diff', 'refs', 'orphan', "
     "'check', 'fix', 'ready', 'lsp', 'routes', 'doctor', 'state-map', 'search', 'build-binary')"},
};

TEST(CliParse, ErrorsPrintUsageAndMessage) {
  for (const ErrorCase& c : kErrorCases) {
    SCOPED_TRACE(testing::PrintToString(c.argv));
    ParseResult parsed = parse(c.argv);
    ASSERT_EQ(parsed.status, ParseResult::Status::kError);
    EXPECT_TRUE(parsed.text.starts_with("usage: korvane")) << parsed.text;
    // Must hold before the next step: it proves the text is not empty, so `size() - 1` cannot wrap
    // around.
    ASSERT_TRUE(parsed.text.ends_with("\n"));
    // The final newline is cut off so that `rfind` finds the one before the last line. Were there
    // no other newline, `rfind` would give `npos`, and adding 1 wraps to 0, which selects the
    // whole text.
    std::string body = parsed.text.substr(0, parsed.text.size() - 1);
    EXPECT_EQ(body.substr(body.rfind('\n') + 1), c.last_line);
  }
}

// Compares the whole text, where the table test looks at the start and the last line. The second
// case fails two levels down and must show the usage of `lsp setup`, wrapped at 80 columns and
// indented to the end of the program name.
TEST(CliParse, ErrorShowsTheUsageOfTheParserThatFailed) {
  EXPECT_EQ(parse({"scan", "-p", ".", "--max-files", "abc"}).text,
            "usage: korvane scan [-h] --project PROJECT [--max-files MAX_FILES]\n"
            "korvane scan: error: argument --max-files: invalid int value: 'abc'\n");
  EXPECT_EQ(parse({"lsp", "setup"}).text,
            "usage: korvane lsp setup [-h] --project PROJECT [--languages [LANGUAGES ...]]\n"
            "                         [--dry-run]\n"
            "korvane lsp setup: error: the following arguments are required: --project/-p\n");
}

// ---- Help: printed for the innermost parser, as soon as -h is reached ----

TEST(CliParse, HelpOfTheInnermostParserEvenWithOtherMistakes) {
  // Each expected start ends where it can still tell parsers apart: `usage: korvane [-h]` does not
  // match a command's page, which has the command name before `[-h]`. Order decides the outcome.
  // `scan -h --max-files abc` gives help because the bad number is not reached, whereas the
  // reverse order is listed in `kErrorCases`. Likewise `--no-lsp` after `-h` comes too late to
  // conflict with `--with-lsp`.
  const std::vector<std::pair<Args, std::string>> cases = {
      {{"--help"}, "usage: korvane [-h]\n"},
      {{"scan", "-h"}, "usage: korvane scan [-h]"},
      {{"scan", "--bogus", "--he"}, "usage: korvane scan [-h]"},  // unknown options are only reported at the end
      {{"scan", "-h", "--max-files", "abc"}, "usage: korvane scan [-h]"},
      {{"-h", "nope"}, "usage: korvane [-h]\n"},
      {{"lsp", "-h"}, "usage: korvane lsp [-h] {doctor,setup} ...\n"},
      {{"lsp", "setup", "-h"}, "usage: korvane lsp setup [-h]"},
      {{"query-symbol", "--with-lsp", "-h", "--no-lsp"}, "usage: korvane query-symbol [-h]"},
  };
  for (const auto& [argv, start] : cases) {
    SCOPED_TRACE(testing::PrintToString(argv));
    ParseResult parsed = parse(argv);
    ASSERT_EQ(parsed.status, ParseResult::Status::kHelp) << parsed.text;
    EXPECT_TRUE(parsed.text.starts_with(start)) << parsed.text;
  }
}

TEST(CliHelp, CommandPageListsOptionsWithTheirSentences) {
  // Help sentences start at column 24. `  --symbol SYMBOL` leaves room on its own line, but the 23
  // characters of `  --max-files MAX_FILES` do not, so that sentence moves to the next line.
  // `--direction` shows an option without a sentence. The result of `find_command` is dereferenced
  // at once, so the name must exist in the table.
  EXPECT_EQ(format_help(*find_command("call-chain"), "korvane call-chain", 80),
            "usage: korvane call-chain [-h] --project PROJECT [--max-files MAX_FILES]\n"
            "                          --symbol SYMBOL [--file-path FILE_PATH]\n"
            "                          [--direction {callers,callees,both}] [--depth DEPTH]\n"
            "                          [--max-chars MAX_CHARS] [--json]\n"
            "\n"
            "options:\n"
            "  -h, --help            show this help message and exit\n"
            "  --project PROJECT, -p PROJECT\n"
            "                        Project root path (absolute path recommended).\n"
            "  --max-files MAX_FILES\n"
            "                        Maximum number of files to scan.\n"
            "  --symbol SYMBOL       Symbol name to analyze.\n"
            "  --file-path FILE_PATH\n"
            "                        Disambiguate by relative file path.\n"
            "  --direction {callers,callees,both}\n"
            "  --depth DEPTH         Traversal depth.\n"
            "  --max-chars MAX_CHARS\n"
            "                        Maximum text output size.\n"
            "  --json                Print raw JSON output.\n");
}

TEST(CliHelp, PagesWithPositionalsAndTheLspPair) {
  // The positional `{save}` comes last in the usage line, after the options, but has its own
  // section ahead of them further down.
  EXPECT_EQ(format_help(*find_command("cache"), "korvane cache", 80),
            "usage: korvane cache [-h] --project PROJECT {save}\n"
            "\n"
            "positional arguments:\n"
            "  {save}                Cache action. Only save is public; graph comparison\n"
            "                        reads the baseline through diff/verify --with-diff.\n"
            "\n"
            "options:\n"
            "  -h, --help            show this help message and exit\n"
            "  --project PROJECT, -p PROJECT\n"
            "                        Project root path (absolute path recommended).\n");
  std::string refs = format_help(*find_command("refs"), "korvane refs", 80);
  // The two exclusive options must appear as one bracketed group joined by a bar and not as
  // separate brackets. The 20 spaces equal the length of `usage: korvane refs `, the indent for
  // continued usage lines.
  EXPECT_NE(refs.find(" [--json]\n                    [--with-lsp | --no-lsp] [--lsp-timeout LSP_TIMEOUT]\n"),
            std::string::npos)
      << refs;
  EXPECT_NE(refs.find("  --with-lsp            Also query local LSP definition/reference evidence for\n"
                      "                        the selected symbol. Enabled by default.\n"
                      "  --no-lsp              Disable local LSP evidence and diagnostics.\n"),
            std::string::npos)
      << refs;
}

TEST(CliHelp, TopLevelPageFollowsTheTerminalWidth) {
  // At 200 columns the description of `diff` fits on one line; the same table at 80 columns must
  // break it after "baseline" and continue at column 24. Testing both shows that the width
  // argument is really used.
  std::string wide = format_help(command_table(), "korvane", 200);
  EXPECT_NE(wide.find("\n\nKorvane CLI — repository intelligence for AI agents.\n\npositional arguments:\n"),
            std::string::npos);
  EXPECT_NE(wide.find("    diff                Advanced graph-only comparison against a baseline saved before the "
                      "target edits.\n"),
            std::string::npos);
  std::string narrow = format_help(command_table(), "korvane", 80);
  EXPECT_NE(narrow.find("    diff                Advanced graph-only comparison against a baseline\n"
                        "                        saved before the target edits.\n"),
            std::string::npos);
  EXPECT_TRUE(narrow.ends_with("options:\n  -h, --help            show this help message and exit\n"));
}

TEST(CliHelp, WrapsAfterHyphensBetweenLettersOnly) {
  // "Use --co-" has 9 characters, and adding "change-" would make 16, over the limit of 12, so the
  // line breaks after that hyphen. The leading "--" offers no break, as it does not stand between
  // letters.
  EXPECT_EQ(wrap_text("Use --co-change-days to control window.", 12),
            (Args{"Use --co-", "change-days", "to control", "window."}));
  EXPECT_EQ(wrap_text("  a\tb  \n c ", 80), (Args{"a b c"}));
  // A word longer than the whole width is cut at the limit. In the next case it first fills the
  // current line: "x ab-" takes 5 of 11 columns, so 6 more letters follow before the cut.
  EXPECT_EQ(wrap_text("abcdefghijklmnop", 11), (Args{"abcdefghijk", "lmnop"}));
  EXPECT_EQ(wrap_text("x ab-cdefghijklmnop", 11), (Args{"x ab-cdefgh", "ijklmnop"}));
  EXPECT_EQ(wrap_text("a1-b2c3d4e5f6g7", 11), (Args{"a1-", "b2c3d4e5f6g", "7"}));  // cut after a hyphen
  // The first word has 3 characters but 7 bytes in UTF-8. Counting bytes would exceed the width of
  // 4 and split it, possibly inside a character.
  EXPECT_EQ(wrap_text("é€ü ab", 4), (Args{"é€ü", "ab"}));                          // widths count characters
}

// ---- Value conversion and quoting, as Python's int(), float() and repr() ----

TEST(CliValues, IntegersAsPython) {
  // Spaces around the number and single underscores between digits are accepted, as in Python.
  // Python integers have no upper bound, so values outside the range of int are clamped to its
  // nearest end and not rejected: 99999999999 becomes 2147483647. Text that is no number gives an
  // empty optional, which differs from a parsed 0.
  const std::vector<std::pair<std::string, std::optional<int>>> cases = {
      {"42", 42},
      {" -7\n", -7},
      {"+3", 3},
      {"1_000", 1000},
      {"007", 7},
      {"99999999999", 2147483647},
      {"-99999999999", -2147483648},
      {"", std::nullopt},
      {"1_", std::nullopt},
      {"_1", std::nullopt},
      {"1__0", std::nullopt},
      {"1.0", std::nullopt},
      {"0x10", std::nullopt},
      {"- 1", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_int(text), expected) << text;
}

TEST(CliValues, RealsAsPython) {
  // Underscores must have a digit on both sides, so "1_0.2_5" is 10.25 but "1._5" is refused.
  // Hexadecimal and "nan(1)" are forms that C's `strtod` accepts and Python's `float()` does not,
  // so they must come back empty.
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {"8", 8.0},
      {"2.5", 2.5},
      {".5", 0.5},
      {"5.", 5.0},
      {"1e-3", 0.001},
      {" 1E+2 ", 100},
      {"1_0.2_5", 10.25},
      {"-0.5", -0.5},
      {"x", std::nullopt},
      {"1e", std::nullopt},
      {".", std::nullopt},
      {"0x10", std::nullopt},
      {"1._5", std::nullopt},
      {"nan(1)", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_real(text), expected) << text;
  EXPECT_TRUE(std::isinf(*parse_real("-Infinity")));
  // Kept out of the table because NaN compares unequal even to itself, so an equality check could
  // not succeed.
  EXPECT_TRUE(std::isnan(*parse_real("NaN")));
}

TEST(CliValues, ReprQuotesLikePython) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abc", "'abc'"},
      {"it's", "\"it's\""},
      {"a'b\"c", "'a\\'b\"c'"},
      {"tab\there\n", "'tab\\there\\n'"},
      {"\x01\x7f", "'\\x01\\x7f'"},
      {"back\\slash", "'back\\\\slash'"},
      {"ünï", "'ünï'"},
      {"\xff", "'\\udcff'"},
      {"\xc2\xa0", "'\\xa0'"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(python_repr(text), expected) << text;
}

// The parser handles at most one positional per parser and text-only lists; the table must stay
// within that, or parsing would silently differ from the documented behaviour.
TEST(CliTable, StaysWithinWhatTheParserModels) {
  // Serves as a work list that grows while it is walked: the children of each parser are appended
  // and visited later. This is why the loop uses an index, since `push_back` may move the elements
  // and would invalidate iterators. The reference `p` stays good because it names the parser
  // itself and not the slot in the vector.
  std::vector<const ParserSpec*> parsers = {&command_table()};
  for (size_t i = 0; i < parsers.size(); ++i) {
    const ParserSpec& p = *parsers[i];
    // Choosing a subcommand uses up a positional word, so a parser with subcommands already has
    // its one slot filled and may not declare another positional.
    int positionals = p.subcommand_dest.empty() ? 0 : 1;
    for (const ArgSpec& a : p.args) {
      positionals += a.is_positional() ? 1 : 0;
      // Options that take other than one value, append, or limit their choices must hold text;
      // numeric conversion is left to plain single values such as `--max-files`.
      if (a.arity != Arity::kOne || a.action == ArgAction::kAppend || !a.choices.empty()) {
        EXPECT_EQ(a.type, ValueType::kText) << p.name << " " << a.dest;
      }
    }
    EXPECT_LE(positionals, 1) << p.name;
    for (const ParserSpec& child : p.children()) parsers.push_back(&child);
  }
  // The root, its 22 commands and the two parsers under `lsp`. The exact count also proves that
  // the walk reached the nested level, without which the checks above could pass on the root
  // alone.
  EXPECT_EQ(parsers.size(), 1u + 22u + 2u);
}

}  // namespace
}  // namespace korvane::cli
