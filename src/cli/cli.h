// The korvane command line: argument preparation, parsing against the command table, and dispatch
// of the parsed values to exactly one command function.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/commands/build.h"
#include "cli/commands/cache.h"
#include "cli/commands/doctor.h"
#include "cli/commands/fix.h"
#include "cli/commands/impact.h"
#include "cli/commands/overview.h"
#include "cli/commands/query.h"
#include "cli/commands/routes.h"
#include "cli/commands/state_map.h"
#include "cli/commands/symbol.h"
#include "cli/commands/verify.h"

namespace korvane::cli {

using OptionalText = std::optional<std::string>;
using OptionalList = std::optional<std::vector<std::string>>;

// The command functions dispatch calls, one member per function. A default-constructed instance
// calls the real commands; tests replace members to see the exact values passed.
struct CommandFunctions {
  std::function<int(const std::string&, int)> run_scan = cli::run_scan;
  std::function<int(const std::string&, int, int, bool, bool, bool, const std::string&, int)> run_overview =
      cli::run_overview;
  std::function<int(const std::string&, int, const std::string&, const OptionalText&, const std::string&, int, int,
                    bool)>
      run_call_chain = cli::run_call_chain;
  std::function<int(const std::string&, int, const std::string&, const OptionalText&, int, bool, double, bool)>
      run_query_symbol = cli::run_query_symbol;
  std::function<int(const std::string&, int, const std::string&, int, int, bool, bool, const OptionalText&,
                    const OptionalText&, int)>
      run_query = cli::run_query;
  std::function<int(const std::string&, int, const std::vector<std::string>&, int, bool, bool, int, bool)> run_impact =
      cli::run_impact;
  std::function<int(const std::string&, bool, const OptionalList&, int, bool, bool, double, int, bool, bool, bool)>
      run_verify = cli::run_verify;
  std::function<int(const std::string&, int, const std::string&, int, int, bool, double, bool)> run_file_detail =
      cli::run_file_detail;
  std::function<int(const std::string&, int, int)> run_hotspots = cli::run_hotspots;
  std::function<int(const std::string&, const std::string&)> run_cache = cli::run_cache;
  std::function<int(const std::string&, bool)> run_diff = cli::run_diff;
  std::function<int(const std::string&, int, const OptionalText&, const OptionalText&, bool, bool, double)> run_refs =
      cli::run_refs;
  std::function<int(const std::string&, int, bool, int, int)> run_orphan = cli::run_orphan;
  std::function<int(const std::string&, const OptionalList&, int, const OptionalText&, const OptionalList&, bool, bool,
                    double, int)>
      run_check = cli::run_check;
  std::function<int(const std::string&, bool)> run_lsp_doctor = cli::run_lsp_doctor;
  std::function<int(const std::string&, const OptionalList&, bool)> run_lsp_setup = cli::run_lsp_setup;
  std::function<int(const std::string&, int, bool, bool)> run_routes = cli::run_routes;
  std::function<int(const std::string&, bool)> run_doctor = cli::run_doctor;
  std::function<int(const std::string&, int, const OptionalText&, const OptionalText&, bool)> run_state_map =
      cli::run_state_map;
  std::function<int(const std::string&, int, const std::string&, int)> run_search = cli::run_search;
  std::function<int(const std::string&, bool)> run_fix = cli::run_fix;
  std::function<int(const std::string&)> run_ready = cli::run_ready;
  std::function<int(const std::string&, const std::string&)> run_build_binary = cli::run_build_binary;
};

// Joins every "--modified-file" that has a following argument with it into one
// "--modified-file=<value>", so that a value starting with "-" still reaches `check`. A trailing
// "--modified-file" stays as it is (the parser then reports the missing value).
std::vector<std::string> prepare_argv(const std::vector<std::string>& arguments);

// Parses prepared arguments against the command table, wrapping pages for `columns`.
ParseResult parse_command_line(const std::vector<std::string>& arguments, int columns);

// Calls the command function chosen by `args` with its values and returns its exit code. A command
// (or `lsp` sub-command) without a dispatch row prints an argument error and returns 2.
int dispatch(const ParsedArgs& args, const CommandFunctions& functions);

// Runs one command line (without the program name): help → 0, parse error → 2, else the command's
// exit code. Exceptions escaping a command propagate.
int main(const std::vector<std::string>& arguments);

// Process entry: main() on argv[1..]; an exception no command caught is reported on standard
// error and gives exit code 1.
int main(int argc, char** argv);

}  // namespace korvane::cli
