/*
 * Turns process arguments into one call of a command function and returns its result as the exit
 * code. The arguments are first rewritten so that dash-led values survive parsing, then parsed
 * against the command table; the outcome picks a help page, an error page or dispatch. Dispatch
 * finds the command name in a static table whose rows unpack the parsed values into the parameters
 * of a CommandFunctions member. The process entry wraps all this, turning escaped exceptions into
 * an exit code and waiting for a pending session copy.
 */
#include "cli/cli.h"

#include <cstdio>
#include <exception>
#include <string_view>

#include "cli/command_table.h"
#include "cli/exit_codes.h"
#include "model/constants.h"
#include "session/binary_copy.h"

namespace korvane::cli {
namespace {

using DispatchFn = int (*)(const ParsedArgs&, const CommandFunctions&);

struct DispatchRow {
  std::string_view command;  // the table name; "lsp doctor" for a sub-command
  // A plain function pointer keeps the table constexpr. The lambdas below convert to it because
  // they capture nothing, so all they need must come in through the two parameters.
  DispatchFn call;
};

// `query` and `impact` always scan with this file limit: neither has a scan-limit option.
constexpr int kFixedScanLimit = 8000;

// Keys are plain strings looked up at run time, so the compiler does not catch a misspelt one.
// Arguments are positional and many neighbours share a type: swapping two integers or two flags
// still compiles.
constexpr DispatchRow kDispatch[] = {
    {"scan", [](const ParsedArgs& a,
                const CommandFunctions& f) { return f.run_scan(a.text("project"), a.integer("max_files")); }},
    {"overview",
     [](const ParsedArgs& a, const CommandFunctions& f) {
       return f.run_overview(a.text("project"), a.integer("max_files"), a.integer("max_chars"), a.flag("json"),
                             a.flag("with_heat"), a.flag("with_co_change"), a.text("granularity"),
                             a.integer("co_change_days"));
     }},
    {"call-chain",
     [](const ParsedArgs& a, const CommandFunctions& f) {
       return f.run_call_chain(a.text("project"), a.integer("max_files"), a.text("symbol"),
                               a.optional_text("file_path"), a.text("direction"), a.integer("depth"),
                               a.integer("max_chars"), a.flag("json"));
     }},
    {"query-symbol",
     [](const ParsedArgs& a, const CommandFunctions& f) {
       return f.run_query_symbol(a.text("project"), a.integer("max_files"), a.text("symbol"),
                                 a.optional_text("file_path"), a.integer("max_chars"), a.flag("with_lsp"),
                                 a.real("lsp_timeout"), a.flag("json"));
     }},
    {"query",
     [](const ParsedArgs& a, const CommandFunctions& f) {
       return f.run_query(a.text("project"), kFixedScanLimit, a.text("query"), a.integer("max_result_files"),
                          a.integer("max_symbols"), a.flag("no_tests"), a.flag("json"), a.optional_text("paths"),
                          a.optional_text("exclude"), a.integer("context_lines"));
     }},
    {"impact",
     [](const ParsedArgs& a, const CommandFunctions& f) {
       // Here max_files is not the scan limit: with max_files 5 the call still passes 8000 in the
       // scan slot and hands 5 on after the file list. The list is dereferenced without a test, so
       // the parser must have stored `files` before this row runs.
       return f.run_impact(a.text("project"), kFixedScanLimit, *a.list("files"), a.integer("max_files"), a.flag("json"),
                           a.flag("with_symbols"), a.integer("depth"), /*incremental=*/true);
     }},
    {"verify",
     [](const ParsedArgs& a, const CommandFunctions& f) {
       // Options stored as negatives are inverted on the way in: no_symbols set passes false,
       // unset passes true, and no_incremental is turned the same way.
       return f.run_verify(a.text("project"), a.flag("json"), a.list("types"), a.integer("max_issues"),
                           !a.flag("no_symbols"), a.flag("with_lsp"), a.real("lsp_timeout"), a.integer("lsp_max_files"),
                           a.flag("with_diff"), a.flag("quick"), !a.flag("no_incremental"));
     }},
    {"file-detail",
     [](const ParsedArgs& a, const CommandFunctions& f) {
       return f.run_file_detail(a.text("project"), a.integer("max_files"), a.text("file_path"),
                                a.integer("max_symbols"), a.integer("max_chars"), a.flag("with_lsp"),
                                a.real("lsp_timeout"), a.flag("json"));
     }},
    {"hotspots",
     [](const ParsedArgs& a, const CommandFunctions& f) {
       return f.run_hotspots(a.text("project"), a.integer("max_files"), a.integer("limit"));
     }},
    {"cache",
     [](const ParsedArgs& a, const CommandFunctions& f) { return f.run_cache(a.text("project"), a.text("action")); }},
    {"diff",
     [](const ParsedArgs& a, const CommandFunctions& f) { return f.run_diff(a.text("project"), a.flag("json")); }},
    {"refs",
     [](const ParsedArgs& a, const CommandFunctions& f) {
       // json comes before with_lsp and its timeout here, whereas query-symbol and file-detail
       // take it last. Arguments copied between these rows would still compile through bool and
       // double conversions.
       return f.run_refs(a.text("project"), a.integer("max_files"), a.optional_text("symbol"),
                         a.optional_text("file_path"), a.flag("json"), a.flag("with_lsp"), a.real("lsp_timeout"));
     }},
    {"orphan",
     [](const ParsedArgs& a, const CommandFunctions& f) {
       return f.run_orphan(a.text("project"), a.integer("max_files"), a.flag("json"), a.integer("limit"),
                           a.integer("min_confidence"));
     }},
    {"check",
     [](const ParsedArgs& a, const CommandFunctions& f) {
       return f.run_check(a.text("project"), a.list("types"), a.integer("max_issues"), a.optional_text("since_commit"),
                          a.list("modified_files"), !a.flag("no_symbols"), a.flag("with_lsp"), a.real("lsp_timeout"),
                          a.integer("lsp_max_files"));
     }},
    {"lsp doctor", [](const ParsedArgs& a,
                      const CommandFunctions& f) { return f.run_lsp_doctor(a.text("project"), a.flag("json")); }},
    {"lsp setup",
     [](const ParsedArgs& a, const CommandFunctions& f) {
       return f.run_lsp_setup(a.text("project"), a.list("languages"), a.flag("dry_run"));
     }},
    {"routes",
     [](const ParsedArgs& a, const CommandFunctions& f) {
       return f.run_routes(a.text("project"), a.integer("max_files"), a.flag("json"), a.flag("with_consumers"));
     }},
    {"doctor",
     [](const ParsedArgs& a, const CommandFunctions& f) { return f.run_doctor(a.text("project"), a.flag("lsp")); }},
    {"state-map",
     [](const ParsedArgs& a, const CommandFunctions& f) {
       return f.run_state_map(a.text("project"), a.integer("max_files"), a.optional_text("symbol"),
                              a.optional_text("query"), a.flag("json"));
     }},
    {"search",
     [](const ParsedArgs& a, const CommandFunctions& f) {
       return f.run_search(a.text("project"), a.integer("max_files"), a.text("query"), a.integer("top_k"));
     }},
    {"fix",
     [](const ParsedArgs& a, const CommandFunctions& f) { return f.run_fix(a.text("project"), a.flag("dry_run")); }},
    {"ready", [](const ParsedArgs& a, const CommandFunctions& f) { return f.run_ready(a.text("project")); }},
    {"build-binary", [](const ParsedArgs& a,
                        const CommandFunctions& f) { return f.run_build_binary(a.text("output"), a.text("name")); }},
};

// Compares names in table order and stops at the first match, so a later row with the same name
// would never run. The pointer refers to static storage; null means that no row has this name.
const DispatchRow* find_row(std::string_view command) {
  for (const DispatchRow& row : kDispatch) {
    if (row.command == command) return &row;
  }
  return nullptr;
}

std::string text_or_empty(const ParsedArgs& args, std::string_view dest) {
  const ArgValue* value = args.find(dest);
  if (const auto* text = value ? std::get_if<std::string>(value) : nullptr) return *text;
  return "";
}

int report_argument_error(const ParserSpec& parser, std::string_view prog, const std::string& message) {
  std::string page = format_error(parser, prog, message, terminal_columns());
  std::fwrite(page.data(), 1, page.size(), stderr);
  return kExitInvalidArgs;
}

}  // namespace

// Copies all other arguments unchanged and in order. For example {"check", "--modified-file",
// "-a.py"} becomes {"check", "--modified-file=-a.py"}.
std::vector<std::string> prepare_argv(const std::vector<std::string>& arguments) {
  std::vector<std::string> prepared;
  prepared.reserve(arguments.size());
  for (size_t i = 0; i < arguments.size(); ++i) {
    // The bounds test keeps a trailing option from reading past the end. The value is taken
    // whatever it looks like, so in `--modified-file --modified-file` the second becomes the value
    // of the first.
    if (arguments[i] == "--modified-file" && i + 1 < arguments.size()) {
      prepared.push_back("--modified-file=" + arguments[++i]);
    } else {
      prepared.push_back(arguments[i]);
    }
  }
  return prepared;
}

ParseResult parse_command_line(const std::vector<std::string>& arguments, int columns) {
  return parse_args(command_table(), CLI_NAME, arguments, columns);
}

// Handles `lsp` apart because it has no row of its own, only rows for its sub-commands; other
// names are looked up directly.
int dispatch(const ParsedArgs& args, const CommandFunctions& functions) {
  std::string command = text_or_empty(args, kCommandDest);
  if (command == "lsp") {
    // Without a sub-command the key becomes "lsp " with a trailing space, which no row has, so the
    // call ends in the error below.
    std::string sub = text_or_empty(args, kLspCommandDest);
    if (const DispatchRow* row = find_row("lsp " + sub)) return row->call(args, functions);
    const ParserSpec* lsp = find_command("lsp");
    return report_argument_error(lsp ? *lsp : command_table(), std::string(CLI_NAME) + " lsp",
                                 "unknown lsp command: " + sub);
  }
  if (const DispatchRow* row = find_row(command)) return row->call(args, functions);
  return report_argument_error(command_table(), CLI_NAME, "unknown command: " + command);
}

// Prepares before parsing, since the parser has to see the joined form. Only a successful parse
// leaves the switch and reaches dispatch; help and errors return from inside it.
int main(const std::vector<std::string>& arguments) {
  ParseResult parsed = parse_command_line(prepare_argv(arguments), terminal_columns());
  switch (parsed.status) {
    case ParseResult::Status::kHelp:
      std::fwrite(parsed.text.data(), 1, parsed.text.size(), stdout);
      return kExitSuccess;
    case ParseResult::Status::kError:
      std::fwrite(parsed.text.data(), 1, parsed.text.size(), stderr);
      return kExitInvalidArgs;
    case ParseResult::Status::kOk:
      break;
  }
  return dispatch(parsed.args, CommandFunctions{});
}

int main(int argc, char** argv) {
  // A binary copy of the session may still be being written when the command is done.
  struct WaitForCopies {
    // Waiting in a destructor covers the normal return and both catch paths. The object is
    // declared before `arguments`, so it is destroyed after it, when the exit code is already
    // computed.
    ~WaitForCopies() { wait_for_session_binary(); }
  } wait_for_copies;
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  // Commands report their own failures; this is the last line of defence against a crash.
  try {
    return main(arguments);
  } catch (const std::exception& e) {
    // The temporary string gives %s a terminated buffer and lives until the call ends.
    std::fprintf(stderr, "[%s] unexpected error: %s\n", std::string(CLI_NAME).c_str(), e.what());
  } catch (...) {
    std::fprintf(stderr, "[%s] unexpected error\n", std::string(CLI_NAME).c_str());
  }
  return kExitError;
}

}  // namespace korvane::cli
