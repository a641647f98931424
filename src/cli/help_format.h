// Usage lines and help pages of one parser, laid out as Python's argparse lays them out: usage
// wrapped under the program name, the description, then "positional arguments:" and "options:"
// with each sentence in a column starting at most 24 characters in.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "cli/args.h"

namespace korvane::cli {

class HelpFormatter {
 public:
  // `actions`: everything the parser accepts, in order: -h/--help, the table's arguments, then the
  // sub-command positional. `columns`: the terminal width (pages use two less).
  HelpFormatter(const ParserSpec& spec, std::span<const ArgSpec> actions, std::string prog, int columns)
      : spec_(spec), actions_(actions), prog_(std::move(prog)), columns_(columns) {}

  std::string usage() const;  // "usage: ...\n", possibly several lines
  std::string help() const;   // the whole page, ending in one "\n"

 private:
  std::string format_action(const ArgSpec& a, size_t indent, size_t help_position) const;

  const ParserSpec& spec_;
  std::span<const ArgSpec> actions_;
  std::string prog_;
  int columns_;
};

}  // namespace korvane::cli
