// A small table-driven command-line parser that behaves, as far as users and scripts can see, like
// Python's argparse: the same usage lines, help pages, error messages and exit codes; long options
// by unambiguous prefix (an exact name wins); "--opt=value", "-pvalue"; "--" ending the options;
// negative numbers accepted as values; -h/--help acted on when reached, left to right.
//
// The tables are fixed at compile time (constexpr arrays of ArgSpec/ParserSpec), so start-up costs
// nothing. Parsing never prints: the caller writes ParseResult::text to the right stream.
//
// Limits of the model, which the command table respects: at most one positional argument per parser
// (a sub-command choice counts as one), list values are always text, and choices apply to text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace korvane::cli {

enum class ArgAction : std::uint8_t {
  kStore,       // one value (or a list, see Arity) per occurrence; the last occurrence wins
  kAppend,      // one value per occurrence, appended to a list that is absent until first given
  kStoreTrue,   // flag; false unless given
  kStoreFalse,  // flag; true unless given
  kHelp,        // prints its parser's help; every parser gets -h/--help automatically
  kSubcommand,  // the positional that picks a sub-parser; every later argument belongs to it
};

enum class ValueType : std::uint8_t { kText, kInt, kReal };

// Number of values a kStore/kAppend argument takes per occurrence.
enum class Arity : std::uint8_t { kOne, kZeroOrMore, kOneOrMore };

// A compile-time default; kNone means "absent" (flags default to false/true by their action).
struct DefaultValue {
  enum class Kind : std::uint8_t { kNone, kBool, kInt, kReal, kText };
  Kind kind = Kind::kNone;
  bool flag = false;
  int integer = 0;
  double real = 0.0;
  std::string_view text{};
};
constexpr DefaultValue default_bool(bool v) { return {.kind = DefaultValue::Kind::kBool, .flag = v}; }
constexpr DefaultValue default_int(int v) { return {.kind = DefaultValue::Kind::kInt, .integer = v}; }
constexpr DefaultValue default_real(double v) { return {.kind = DefaultValue::Kind::kReal, .real = v}; }
constexpr DefaultValue default_text(std::string_view v) { return {.kind = DefaultValue::Kind::kText, .text = v}; }

struct ArgSpec {
  // Option strings in declaration order (that order shows in help and error messages); unused
  // entries are empty. Both empty: a positional argument.
  std::array<std::string_view, 2> option_strings{};
  std::string_view dest{};  // key in ParsedArgs; several options may share one (--with-lsp/--no-lsp)
  ArgAction action = ArgAction::kStore;
  ValueType type = ValueType::kText;
  Arity arity = Arity::kOne;
  bool required = false;
  std::span<const std::string_view> choices{};  // empty: any value
  std::string_view help{};                      // empty: listed without a sentence
  std::string_view metavar{};                   // empty: {choices}, else DEST (options) or dest
  DefaultValue default_value{};
  int exclusive_group = 0;  // adjacent options with the same non-zero id exclude each other

  bool is_positional() const { return option_strings[0].empty(); }
  bool takes_values() const {
    return action == ArgAction::kStore || action == ArgAction::kAppend || action == ArgAction::kSubcommand;
  }
};

struct ParserSpec {
  std::string_view name{};         // as typed after the parent's program name; empty for the root
  std::string_view help{};         // the line shown in the parent's command list
  std::string_view description{};  // shown under the usage line of this parser's help
  std::span<const ArgSpec> args{};
  // A required sub-command chosen among `subcommands`, stored under this key; empty: none.
  std::string_view subcommand_dest{};
  const ParserSpec* subcommands = nullptr;
  std::size_t subcommand_count = 0;

  std::span<const ParserSpec> children() const { return {subcommands, subcommand_count}; }
};

// One parsed value; std::monostate is "absent" (an option without default that was not given).
using ArgValue = std::variant<std::monostate, bool, int, double, std::string, std::vector<std::string>>;

// The parsed values by dest, including the chosen sub-command names (under each parser's
// subcommand_dest) and the defaults of everything not given.
class ParsedArgs {
 public:
  void set(std::string_view dest, ArgValue value);
  // Null when no parser on the chosen path declares `dest`.
  const ArgValue* find(std::string_view dest) const;

  // Typed reads. A missing dest or a different stored type is a table bug: std::logic_error.
  const std::string& text(std::string_view dest) const;
  std::optional<std::string> optional_text(std::string_view dest) const;
  int integer(std::string_view dest) const;
  double real(std::string_view dest) const;
  bool flag(std::string_view dest) const;
  std::optional<std::vector<std::string>> list(std::string_view dest) const;

  const std::vector<std::pair<std::string, ArgValue>>& values() const { return values_; }

 private:
  const ArgValue& require(std::string_view dest) const;
  std::vector<std::pair<std::string, ArgValue>> values_;
};

struct ParseResult {
  enum class Status { kOk, kHelp, kError };
  Status status = Status::kOk;
  ParsedArgs args;   // complete only for kOk
  std::string text;  // kHelp: the help page (standard output); kError: usage and error (standard error)
};

// Parses `argv` (without the program name) against `root`, whose program name is `prog`. Help
// and error pages are wrapped for a terminal `columns` wide, as argparse does.
ParseResult parse_args(const ParserSpec& root, std::string_view prog, const std::vector<std::string>& argv,
                       int columns);

// The help page, the usage line(s) ending in "\n", and an error page ("usage...\nprog: error: msg\n").
std::string format_help(const ParserSpec& parser, std::string_view prog, int columns);
std::string format_usage(const ParserSpec& parser, std::string_view prog, int columns);
std::string format_error(const ParserSpec& parser, std::string_view prog, std::string_view message, int columns);

// The width help is wrapped to: $COLUMNS when it is a positive number, else the width of the
// terminal on standard output, else 80.
int terminal_columns();

}  // namespace korvane::cli
