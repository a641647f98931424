// The one table of the korvane command line: every command and sub-command with its options,
// defaults, choices and help sentences. Parsing and help pages read it directly; dispatch (cli.h)
// maps each command name in it to a command function.
#pragma once

#include <string_view>

#include "cli/args.h"

namespace korvane::cli {

// Keys under which ParsedArgs holds the chosen command and the chosen `lsp` sub-command.
inline constexpr std::string_view kCommandDest = "command";
inline constexpr std::string_view kLspCommandDest = "lsp_command";

// The root parser (program description, the command list); static storage, never null.
const ParserSpec& command_table();

// The parser of one command by name ("scan", "lsp"), or null.
const ParserSpec* find_command(std::string_view name);

}  // namespace korvane::cli
