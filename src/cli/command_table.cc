/*
 * Declares the whole command line as constant data. Small builders make the option specs, arrays
 * group them by command, and a root parser lists the commands, with `lsp` holding a second level
 * of its own. The parser works from the root, and dispatch in cli.cc then reads the values by the
 * dest names given here, so renaming a dest or changing its type means changing the matching
 * dispatch row. An array has to be declared before the spec that names it.
 */
#include "cli/command_table.h"

#include <iterator>

#include "model/constants.h"

namespace korvane::cli {
namespace {

// ---- Argument builders (all constexpr: the table costs nothing at start-up) ----

constexpr ArgSpec project() {
  // Shared by the commands that work on a repository, so one dest serves all their dispatch rows.
  // `build-binary` is the command without it.
  return {.option_strings = {"--project", "-p"},
          .dest = "project",
          .required = true,
          .help = "Project root path (absolute path recommended)."};
}

// The fallback is the value used when the option is left out: `scan` without --max-files gets
// 8000. Several help texts repeat their default in words, so change both together.
constexpr ArgSpec integer(std::string_view option, std::string_view dest, int fallback, std::string_view help) {
  return {.option_strings = {option},
          .dest = dest,
          .type = ValueType::kInt,
          .help = help,
          .default_value = default_int(fallback)};
}

// The scan limit for commands that offer one. `query` and `impact` take theirs from
// kFixedScanLimit in cli.cc, a separate constant with the same value, so a change here has to be
// made there too if the commands are to go on scanning alike.
constexpr ArgSpec max_files() { return integer("--max-files", "max_files", 8000, "Maximum number of files to scan."); }

// Neither required nor given a default, so the value may be absent. The dispatch rows read these
// options with optional_text; an option changed to this builder needs the same change in its row.
constexpr ArgSpec text(std::string_view option, std::string_view dest, std::string_view help) {
  return {.option_strings = {option}, .dest = dest, .help = help};
}

// The parser insists on the option, which is why the dispatch rows read it with text and need no
// case for a missing value.
constexpr ArgSpec required_text(std::string_view option, std::string_view dest, std::string_view help) {
  return {.option_strings = {option}, .dest = dest, .required = true, .help = help};
}

// Takes no value; being present is what stores true. That holds for the negative options too:
// no_symbols is true when --no-symbols is given, and the dispatch row negates it. --no-tests is
// handed on without negation.
constexpr ArgSpec flag(std::string_view option, std::string_view dest, std::string_view help) {
  return {.option_strings = {option}, .dest = dest, .action = ArgAction::kStoreTrue, .help = help};
}

constexpr ArgSpec json(std::string_view help = "Print raw JSON output.") { return flag("--json", "json", help); }

// A real number, so half a second can be given as 0.5, and the rows read it with real. It
// accompanies the --with-lsp / --no-lsp pair in each command that has the pair.
constexpr ArgSpec lsp_timeout() {
  return {.option_strings = {"--lsp-timeout"},
          .dest = "lsp_timeout",
          .type = ValueType::kReal,
          .help = "Seconds to wait for LSP responses.",
          .default_value = default_real(8.0)};
}

// --with-lsp / --no-lsp: one boolean, on by default, the two options exclusive.
constexpr int kLspPairGroup = 1;

// Storing true over a default of true changes nothing; the option lets a caller state the default
// openly. The default and the group must stay equal to those in no_lsp(), since both specs
// describe the same dest.
constexpr ArgSpec with_lsp(std::string_view help) {
  return {.option_strings = {"--with-lsp"},
          .dest = "with_lsp",
          .action = ArgAction::kStoreTrue,
          .help = help,
          .default_value = default_bool(true),
          .exclusive_group = kLspPairGroup};
}

// Writes to the dest of --with-lsp, so dispatch reads one boolean: no option gives true,
// --with-lsp gives true, --no-lsp gives false. List it together with with_lsp(), because without
// it a command has no way to turn the evidence off.
constexpr ArgSpec no_lsp() {
  return {.option_strings = {"--no-lsp"},
          .dest = "with_lsp",
          .action = ArgAction::kStoreFalse,
          .help = "Disable local LSP evidence and diagnostics.",
          .default_value = default_bool(true),
          .exclusive_group = kLspPairGroup};
}

constexpr std::string_view kProjectTypes[] = {"typescript", "rust", "python", "go", "javascript"};

// One option takes several values: `--types rust go` gives a list of two. There is no default, and
// the command functions receive an optional list, so a missing option need not look like a list of
// chosen types.
constexpr ArgSpec types() {
  return {.option_strings = {"--types"},
          .dest = "types",
          .arity = Arity::kZeroOrMore,
          .choices = kProjectTypes,
          .help = "Explicit project types to check."};
}

// Shared by `verify` and `check`, which keeps their default of 50 the same.
constexpr ArgSpec max_issues() { return integer("--max-issues", "max_issues", 50, "Maximum issues per tool."); }

// ---- Commands ----

constexpr ArgSpec kScanArgs[] = {project(), max_files()};

// The default, auto, is itself one of the choices, so it can also be asked for by name.
constexpr std::string_view kGranularities[] = {"full", "medium", "compact", "auto"};
// The co-change window has its own default and is not tied to the flag: `--co-change-days 7` alone
// is accepted, and run_overview receives 7 together with the unset flag.
constexpr ArgSpec kOverviewArgs[] = {
    project(),
    max_files(),
    integer("--max-chars", "max_chars", DEFAULT_OVERVIEW_MAX_CHARS, "Maximum overview size for AI-friendly output."),
    json(),
    flag("--with-heat", "with_heat", "Mark files changed in the last 30 days with [HOT]."),
    flag("--with-co-change", "with_co_change",
         "Enable Git co-change coupling analysis (expensive: reads git history). Use --co-change-days to control "
         "window."),
    integer("--co-change-days", "co_change_days", 30, "Days of git history for co-change analysis (default 30)."),
    {.option_strings = {"--granularity"},
     .dest = "granularity",
     .choices = kGranularities,
     .help = "Report granularity (default: auto, based on project size).",
     .default_value = default_text("auto")},
};

constexpr std::string_view kDirections[] = {"callers", "callees", "both"};
// Direction has a default, so the dispatch row reads it with text, while the file path has none
// and is read with optional_text.
constexpr ArgSpec kCallChainArgs[] = {
    project(),
    max_files(),
    required_text("--symbol", "symbol", "Symbol name to analyze."),
    text("--file-path", "file_path", "Disambiguate by relative file path."),
    {.option_strings = {"--direction"},
     .dest = "direction",
     .choices = kDirections,
     .default_value = default_text("both")},
    integer("--depth", "depth", 3, "Traversal depth."),
    integer("--max-chars", "max_chars", DEFAULT_CALL_CHAIN_MAX_CHARS, "Maximum text output size."),
    json(),
};

// The file path is an optional filter here; only the project and the symbol have to be given.
constexpr ArgSpec kQuerySymbolArgs[] = {
    project(),
    max_files(),
    required_text("--symbol", "symbol", "Symbol name to search for."),
    text("--file-path", "file_path", "Optional relative file path filter."),
    integer("--max-chars", "max_chars", DEFAULT_QUERY_SYMBOL_MAX_CHARS, "Maximum text output size."),
    json(),
    with_lsp("Also query local LSP definition/reference evidence for the best match. Enabled by default."),
    no_lsp(),
    lsp_timeout(),
};

// There is no --max-files, as the scan limit is fixed in the dispatch row. --paths and --exclude
// each hold one string, such as "src,lib", which reaches run_query with its commas still in it.
constexpr ArgSpec kQueryArgs[] = {
    project(),
    {.option_strings = {"--query", "-q"}, .dest = "query", .required = true, .help = "Topic keyword."},
    integer("--max-result-files", "max_result_files", 20, "Max result files (default 20)."),
    integer("--max-symbols", "max_symbols", 40, "Max result symbols (default 40)."),
    flag("--no-tests", "no_tests", ""),
    json(""),
    text("--paths", "paths", "Limit search to comma-separated directories."),
    text("--exclude", "exclude", "Exclude comma-separated directories."),
    integer("--context-lines", "context_lines", 2, "Context lines around matched text (default 2)."),
};

// --max-files is built by hand because it means affected files to show, with a default of 20; the
// shared max_files() would bring the scan limit's help text and 8000. Required and kOneOrMore
// together back the dispatch row, which dereferences the list of files without testing it.
constexpr ArgSpec kImpactArgs[] = {
    project(),
    {.option_strings = {"--files"},
     .dest = "files",
     .arity = Arity::kOneOrMore,
     .required = true,
     .help = "Files to analyze (one or more)."},
    json(""),
    integer("--max-files", "max_files", 20, "Max affected files to show."),
    flag("--with-symbols", "with_symbols",
         "Include edit-planning key symbols, read-next order, and LSP availability hint."),
    integer("--depth", "depth", 1, "Transitive impact depth (default 1=direct, 2=one hop out)."),
};

// The parser does not tie --quick to the LSP options. With `--quick` alone, run_verify receives
// quick as true and with_lsp as true as well, from its default, so which one prevails is settled
// there and not here.
constexpr ArgSpec kVerifyArgs[] = {
    project(),
    json(),
    types(),
    max_issues(),
    flag("--no-symbols", "no_symbols", "Skip scan-based symbol resolution for diagnostics."),
    with_lsp("Include focused LSP diagnostics for changed files. Enabled by default."),
    no_lsp(),
    flag("--no-incremental", "no_incremental", "Force full scan instead of incremental."),
    lsp_timeout(),
    integer("--lsp-max-files", "lsp_max_files", 20, "Maximum changed files to open through LSP."),
    flag("--with-diff", "with_diff", "Include graph diff when a cache baseline exists."),
    flag("--quick", "quick", "Risk-only mode for current Git changes; skips compiler and LSP checks."),
};

// --file-path names the subject of the command and is therefore required, whereas in `call-chain`,
// `query-symbol` and `refs` it merely narrows a symbol.
constexpr ArgSpec kFileDetailArgs[] = {
    project(),
    max_files(),
    required_text("--file-path", "file_path", "Relative file path to inspect."),
    integer("--max-symbols", "max_symbols", DEFAULT_FILE_DETAIL_MAX_SYMBOLS,
            "Maximum symbols to expand in text output."),
    integer("--max-chars", "max_chars", DEFAULT_FILE_DETAIL_MAX_CHARS, "Maximum text output size."),
    json(),
    with_lsp("Include LSP symbol tree in file detail output. Enabled by default."),
    no_lsp(),
    lsp_timeout(),
};

// The two numbers act at different stages: --max-files concerns the scan, --limit the files
// printed from it.
constexpr ArgSpec kHotspotsArgs[] = {project(), max_files(),
                                     integer("--limit", "limit", 15, "Number of files to print.")};

constexpr std::string_view kCacheActions[] = {"save"};
// The first entry has no option strings, which makes it a positional argument: the command is
// written `cache save --project DIR`. A further action needs a name in kCacheActions, and
// run_cache receives that name as text.
constexpr ArgSpec kCacheArgs[] = {
    {.dest = "action",
     .choices = kCacheActions,
     .help = "Cache action. Only save is public; graph comparison reads the baseline through diff/verify "
             "--with-diff."},
    project(),
};

constexpr ArgSpec kDiffArgs[] = {project(), json()};

// Symbol and file path may both be left out, so run_refs has to cope with either one missing.
constexpr ArgSpec kRefsArgs[] = {
    project(),
    max_files(),
    text("--symbol", "symbol", "Optional symbol name."),
    text("--file-path", "file_path", "Disambiguate symbol analysis by relative file path."),
    json(),
    with_lsp("Also query local LSP definition/reference evidence for the selected symbol. Enabled by default."),
    no_lsp(),
    lsp_timeout(),
};

// --limit counts per confidence tier, so text output can hold more than 20 candidates in total. A
// minimum of 0 keeps every score in the 0-100 range.
constexpr ArgSpec kOrphanArgs[] = {
    project(),
    max_files(),
    json(),
    integer("--limit", "limit", 20, "Max candidates per confidence tier in text mode (default 20)."),
    integer("--min-confidence", "min_confidence", 0,
            "Minimum confidence score 0-100 to include in output (default 0)."),
};

// kAppend makes --modified-file repeatable: given twice, it yields a list of two paths under the
// plural dest. prepare_argv in cli.cc looks for this exact spelling, so renaming the option here
// means renaming it there, or values with a leading "-" stop being joined to it.
constexpr ArgSpec kCheckArgs[] = {
    project(),
    types(),
    max_issues(),
    text("--since-commit", "since_commit", "Only check files changed since the given commit."),
    {.option_strings = {"--modified-file"},
     .dest = "modified_files",
     .action = ArgAction::kAppend,
     .help = "Explicit modified file path.",
     .metavar = "PATH"},
    flag("--no-symbols", "no_symbols", "Skip scan-based symbol resolution."),
    with_lsp("Also collect diagnostics from local LSP servers for explicit files. Enabled by default."),
    no_lsp(),
    lsp_timeout(),
    integer("--lsp-max-files", "lsp_max_files", 20, "Maximum explicit files to open through LSP."),
};

constexpr ArgSpec kFixArgs[] = {project(),
                                flag("--dry-run", "dry_run", "Show what would be fixed without applying changes.")};

constexpr ArgSpec kReadyArgs[] = {project()};

constexpr ArgSpec kLspDoctorArgs[] = {project(), json()};

// --languages has no list of choices, unlike --types, so the names go on to run_lsp_setup as they
// were typed.
constexpr ArgSpec kLspSetupArgs[] = {
    project(),
    {.option_strings = {"--languages"},
     .dest = "languages",
     .arity = Arity::kZeroOrMore,
     .help = "Languages to install servers for (default: auto-detect)."},
    flag("--dry-run", "dry_run", "Show what would be installed without doing it."),
};

// Dispatch puts "lsp " before these names, so `setup` needs a row called "lsp setup" in cli.cc.
// The name doctor can also be used at the top level, because each level has its own list and its
// own dest.
constexpr ParserSpec kLspCommands[] = {
    {.name = "doctor", .help = "Detect local LSP servers without starting analysis.", .args = kLspDoctorArgs},
    {.name = "setup",
     .help = "Auto-install recommended LSP servers for detected project languages.",
     .args = kLspSetupArgs},
};

constexpr ArgSpec kRoutesArgs[] = {
    project(),
    max_files(),
    json(),
    flag("--with-consumers", "with_consumers", "Scan for frontend/client consumers of each route."),
};

// This flag has a dest of its own, lsp, and is no part of the --with-lsp pair: the check has to be
// asked for.
constexpr ArgSpec kDoctorArgs[] = {
    project(),
    flag("--lsp", "lsp", "Also check LSP server availability and suggest install commands."),
};

// Neither --symbol nor --query is required, and nothing here excludes giving both; run_state_map
// receives the two as optional values.
constexpr ArgSpec kStateMapArgs[] = {
    project(),
    max_files(),
    text("--symbol", "symbol", "Symbol name (e.g. TaskStatus)."),
    text("--query", "query", "Keywords to find relevant state definitions."),
    json(),
};

// --query is written out in full because required_text() takes a single option string and this one
// also has the short form -q.
constexpr ArgSpec kSearchArgs[] = {
    project(),
    max_files(),
    {.option_strings = {"--query", "-q"},
     .dest = "query",
     .required = true,
     .help = "Search query (natural language or keywords)."},
    integer("--top-k", "top_k", 20, "Maximum results (default 20)."),
};

// Both options have defaults, so the command can run with no arguments at all and its dispatch row
// reads them with text.
constexpr ArgSpec kBuildBinaryArgs[] = {
    {.option_strings = {"--output"},
     .dest = "output",
     .help = "Directory for the final binary.",
     .default_value = default_text("dist")},
    {.option_strings = {"--name"},
     .dest = "name",
     .help = "Binary file name.",
     .default_value = default_text(CLI_NAME)},
};

// Each name must equal the command of a row in cli.cc's dispatch table, letter for letter. `lsp`
// is the exception: it has sub-commands in place of arguments, and their choice is stored under
// kLspCommandDest so that it does not overwrite the command's own name.
constexpr ParserSpec kCommands[] = {
    {.name = "scan", .help = "Scan a repository and print the scan summary.", .args = kScanArgs},
    {.name = "overview", .help = "Scan a repository and print the overview report.", .args = kOverviewArgs},
    {.name = "call-chain", .help = "Scan a repository and print a symbol call chain.", .args = kCallChainArgs},
    {.name = "query-symbol", .help = "Scan a repository and query matching symbols.", .args = kQuerySymbolArgs},
    {.name = "query", .help = "Search repository by topic keyword.", .args = kQueryArgs},
    {.name = "impact", .help = "Analyze file-level change impact.", .args = kImpactArgs},
    {.name = "verify", .help = "Aggregate post-edit evidence before final handoff.", .args = kVerifyArgs},
    {.name = "file-detail", .help = "Scan a repository and print file detail.", .args = kFileDetailArgs},
    {.name = "hotspots", .help = "Scan a repository and print hotspot files.", .args = kHotspotsArgs},
    {.name = "cache", .help = "Prepare a graph baseline before the target edits.", .args = kCacheArgs},
    {.name = "diff",
     .help = "Advanced graph-only comparison against a baseline saved before the target edits.",
     .args = kDiffArgs},
    {.name = "refs", .help = "Scan a repository and analyze references.", .args = kRefsArgs},
    {.name = "orphan", .help = "Scan a repository and find orphaned symbols.", .args = kOrphanArgs},
    {.name = "check", .help = "Run compiler/static analysis diagnostics.", .args = kCheckArgs},
    {.name = "fix", .help = "Auto-fix lint issues (ruff --fix, eslint --fix).", .args = kFixArgs},
    {.name = "ready", .help = "Quick readiness check: verify --quick + check + format.", .args = kReadyArgs},
    {.name = "lsp",
     .help = "Inspect local LSP server availability.",
     .subcommand_dest = kLspCommandDest,
     .subcommands = kLspCommands,
     .subcommand_count = std::size(kLspCommands)},
    {.name = "routes", .help = "Extract direct HTTP/API route inventory.", .args = kRoutesArgs},
    {.name = "doctor", .help = "Validate runtime, prerequisites, and LSP server availability.", .args = kDoctorArgs},
    {.name = "state-map", .help = "Map state values, writers, and readers for an enum/type.", .args = kStateMapArgs},
    {.name = "search", .help = "BM25 symbol search by natural language query.", .args = kSearchArgs},
    {.name = "build-binary",
     .help = "Build a single-file korvane executable with the packaging tool.",
     .args = kBuildBinaryArgs},
};

// The root carries no name, since parse_command_line passes CLI_NAME separately. kCommandDest is
// the key under which dispatch finds the chosen command. The count has to be taken from the same
// array as the sub-commands.
constexpr ParserSpec kRoot{
    .description = "Korvane CLI — repository intelligence for AI agents.",
    .subcommand_dest = kCommandDest,
    .subcommands = kCommands,
    .subcommand_count = std::size(kCommands),
};

}  // namespace

// The reference is to constant data that lasts as long as the program, so callers may keep it.
const ParserSpec& command_table() { return kRoot; }

// Searches the top level only: "lsp" is found, while "setup" and "lsp setup" give null. Callers
// have to test the result, as dispatch does before it builds its error page.
const ParserSpec* find_command(std::string_view name) {
  for (const ParserSpec& command : kRoot.children()) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

}  // namespace korvane::cli
