/*
 * Turns an argument vector into typed values by walking a table of argument specs, or into a
 * finished help or error page. parse_args() builds a Parser, whose parse_known() fills in defaults
 * and starts one ParseRun; that run marks every argument as option, value or marker, then consumes
 * them left to right. A sub-command builds a nested Parser over the remaining arguments and merges
 * its values into the parent's. Failures travel as exceptions: parse_known() turns an
 * ArgumentError into an ExitRequest carrying its own parser's usage, and parse_args() turns that
 * into a ParseResult.
 */
#include "cli/args.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "cli/arg_text.h"
#include "cli/help_format.h"

namespace korvane::cli {
namespace {

// ---------------------------------------------------------------------------------------------
// Actions: the table's arguments plus -h/--help and the sub-command positional.

constexpr ArgSpec kHelpArg{.option_strings = {"-h", "--help"},
                           .dest = "help",
                           .action = ArgAction::kHelp,
                           .help = "show this help message and exit"};

// The name error messages use: both option strings joined, as in "-h/--help", or for a positional
// its metavar, falling back to dest.
std::string action_name(const ArgSpec& a) {
  if (a.is_positional()) return std::string(a.metavar.empty() ? a.dest : a.metavar);
  std::string name(a.option_strings[0]);
  if (!a.option_strings[1].empty()) name += "/" + std::string(a.option_strings[1]);
  return name;
}

// An explicit default wins over the action's. Only with kNone does a flag start at the opposite of
// what giving it stores; anything else starts as std::monostate, which the optional reads report
// as nullopt.
ArgValue default_of(const ArgSpec& a) {
  const DefaultValue& d = a.default_value;
  switch (d.kind) {
    case DefaultValue::Kind::kBool:
      return d.flag;
    case DefaultValue::Kind::kInt:
      return d.integer;
    case DefaultValue::Kind::kReal:
      return d.real;
    case DefaultValue::Kind::kText:
      return std::string(d.text);
    case DefaultValue::Kind::kNone:
      break;
  }
  if (a.action == ArgAction::kStoreTrue) return false;
  if (a.action == ArgAction::kStoreFalse) return true;
  return std::monostate{};
}

// Thrown to end parsing: a help page or an error page, exactly like argparse's exit.
struct ExitRequest {
  ParseResult::Status status;
  std::string text;
};

// An error about one argument; the parser that raised it prints it with its own usage.
struct ArgumentError {
  std::string message;
};

// convert() depends on this not returning: its failed int and real branches would otherwise fall
// through and hand back the raw text as the value.
[[noreturn]] void argument_error(const ArgSpec& a, std::string_view message) {
  throw ArgumentError{"argument " + action_name(a) + ": " + std::string(message)};
}

class Parser {
 public:
  Parser(const ParserSpec& spec, std::string prog, int columns);
  // Not copyable because the sub-command entry in actions_ holds a span over this object's own
  // subcommand_names_; a copied entry would still point into the source object.
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Parses into `ns` and returns the arguments nobody recognised. Throws ExitRequest.
  std::vector<std::string> parse_known(const std::vector<std::string>& args, ParsedArgs& ns) const;

  std::string usage() const { return HelpFormatter(spec_, actions_, prog_, columns_).usage(); }
  std::string help() const { return HelpFormatter(spec_, actions_, prog_, columns_).help(); }
  // Ends the whole parse, nested parsers included: nothing between here and parse_args() catches
  // ExitRequest, so the page keeps the usage and program name of the parser that raised it.
  [[noreturn]] void error(std::string_view message) const {
    throw ExitRequest{ParseResult::Status::kError, usage() + prog_ + ": error: " + std::string(message) + "\n"};
  }

  const ParserSpec& spec() const { return spec_; }
  const std::string& prog() const { return prog_; }
  int columns() const { return columns_; }
  const std::vector<ArgSpec>& actions() const { return actions_; }
  std::optional<size_t> find_option(std::string_view option) const;
  const std::vector<std::pair<std::string_view, size_t>>& option_strings() const { return option_map_; }

 private:
  // Held by reference, so the spec table must outlive the parser.
  const ParserSpec& spec_;
  std::string prog_;
  int columns_;
  // Backs the choices span of the sub-command entry, so it must not change once the constructor
  // has built that entry.
  std::vector<std::string_view> subcommand_names_;
  std::vector<ArgSpec> actions_;  // -h/--help, the table's arguments, then the sub-command positional
  std::vector<std::pair<std::string_view, size_t>> option_map_;  // option string -> action, declared order
};

Parser::Parser(const ParserSpec& spec, std::string prog, int columns)
    : spec_(spec), prog_(std::move(prog)), columns_(columns) {
  actions_.push_back(kHelpArg);
  actions_.insert(actions_.end(), spec.args.begin(), spec.args.end());
  // As with argparse, a positional that needs a value is required.
  for (ArgSpec& a : actions_) {
    if (a.is_positional() && a.arity != Arity::kZeroOrMore) a.required = true;
  }
  // All names are collected before the span over them is taken, since a later push_back could
  // reallocate the vector and leave the span dangling.
  if (!spec.subcommand_dest.empty()) {
    for (const ParserSpec& child : spec.children()) subcommand_names_.push_back(child.name);
    actions_.push_back(ArgSpec{.dest = spec.subcommand_dest,
                               .action = ArgAction::kSubcommand,
                               .required = true,
                               .choices = subcommand_names_});
  }
  // Indices rather than pointers go into the map; ParseRun uses the same indices for its seen_
  // vectors. actions_ must be complete and in final order by now.
  for (size_t i = 0; i < actions_.size(); ++i) {
    for (auto option : actions_[i].option_strings) {
      if (!option.empty()) option_map_.emplace_back(option, i);
    }
  }
}

// Exact names only, first declared wins. The result indexes actions(); abbreviations are handled
// by ParseRun::prefix_matches().
std::optional<size_t> Parser::find_option(std::string_view option) const {
  for (const auto& [name, index] : option_map_) {
    if (name == option) return index;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Value conversion

ArgValue convert(const ArgSpec& a, const std::string& text) {
  if (a.type == ValueType::kInt) {
    if (auto v = parse_int(text)) return *v;
    argument_error(a, "invalid int value: " + python_repr(text));
  }
  if (a.type == ValueType::kReal) {
    if (auto v = parse_real(text)) return *v;
    argument_error(a, "invalid float value: " + python_repr(text));
  }
  return text;
}

// An empty choice list accepts anything. Sub-command names are checked here too, because the
// constructor gives that entry the children's names as choices.
void check_choice(const ArgSpec& a, const std::string& value) {
  if (a.choices.empty() || std::find(a.choices.begin(), a.choices.end(), value) != a.choices.end()) return;
  std::vector<std::string> quoted;
  for (auto choice : a.choices) quoted.push_back(python_repr(choice));
  argument_error(a, "invalid choice: " + python_repr(value) + " (choose from " + join(quoted, ", ") + ")");
}

// ---------------------------------------------------------------------------------------------
// One parse of one parser's arguments, following argparse's algorithm: classify every argument as
// option ('O'), value ('A') or the "--" marker ('-'), then consume options and positionals
// alternately, left to right.

class ParseRun {
 public:
  // Keeps references to the arguments and the result, so it must not outlive the parse_known()
  // call that creates it. It serves a single run(): pattern_ only grows and positionals_ is used
  // up on the way.
  ParseRun(const Parser& parser, const std::vector<std::string>& args, ParsedArgs& ns)
      : p_(parser),
        args_(args),
        ns_(ns),
        seen_(parser.actions().size(), false),
        seen_non_default_(parser.actions().size(), false) {
    for (size_t i = 0; i < parser.actions().size(); ++i) {
      if (parser.actions()[i].is_positional()) positionals_.push_back(i);
    }
  }

  std::vector<std::string> run();

 private:
  struct OptionMatch {
    std::optional<size_t> action;  // empty: looks like an option, but this parser has none such
    std::string option_string;
    // Absent and empty differ: "--opt" leaves this unset and looks at the following arguments,
    // while "--opt=" sets it to an empty string, which is then the value.
    std::optional<std::string> explicit_arg;
  };

  void classify();
  std::optional<OptionMatch> parse_optional(const std::string& arg) const;
  std::vector<OptionMatch> prefix_matches(const std::string& arg) const;
  size_t match_option_values(const ArgSpec& a, std::string_view pattern) const;
  size_t consume_optional(size_t start);
  size_t consume_positionals(size_t start);
  void take_action(size_t index, std::vector<std::string> values);
  ArgValue values_of(const ArgSpec& a, std::vector<std::string>& values) const;
  void run_subcommand(const ArgSpec& a, const std::vector<std::string>& values);

  const Parser& p_;
  const std::vector<std::string>& args_;
  ParsedArgs& ns_;
  // One character per argument, so an index means the same position in pattern_, args_ and
  // options_. The methods pass such indices to each other.
  std::string pattern_;
  // Empty for values, for the "--" marker and for everything after it.
  std::vector<std::optional<OptionMatch>> options_;
  // Indexed like actions(): seen_ decides whether a required argument is missing,
  // seen_non_default_ whether two members of an exclusive group collide.
  std::vector<bool> seen_;
  std::vector<bool> seen_non_default_;
  std::vector<size_t> positionals_;  // not consumed yet, in order
  std::vector<std::string> extras_;
  // What a sub-parser did not recognise; run() appends it after this parser's own leftovers.
  std::vector<std::string> subcommand_extras_;
};

// Needs at least two characters, which parse_optional() ensures before calling. "--verb=3" is
// split first, so "--verb" is compared as the prefix and "3" travels along as the attached value.
std::vector<ParseRun::OptionMatch> ParseRun::prefix_matches(const std::string& arg) const {
  std::vector<OptionMatch> result;
  if (arg[1] == '-') {
    size_t eq = arg.find('=');
    std::string prefix = arg.substr(0, eq);
    std::optional<std::string> explicit_arg;
    if (eq != std::string::npos) explicit_arg = arg.substr(eq + 1);
    for (const auto& [option, index] : p_.option_strings()) {
      if (option.starts_with(prefix)) result.push_back({index, std::string(option), explicit_arg});
    }
    return result;
  }
  // "-pVALUE": a one-letter option with its value attached.
  std::string short_prefix = arg.substr(0, 2);
  for (const auto& [option, index] : p_.option_strings()) {
    // With "-p80" the option "-p" matches and "80" is its attached value. A longer single-dash
    // option that starts with the whole argument is also a candidate, so one argument can produce
    // both kinds of match and become ambiguous.
    if (option == short_prefix) {
      result.push_back({index, std::string(option), arg.substr(2)});
    } else if (option.starts_with(arg)) {
      result.push_back({index, std::string(option), std::nullopt});
    }
  }
  return result;
}

// Accepts "-5", "-1.5" and "-.5", since an empty run counts as digits before the dot. "-5." and
// "-1e5" are refused: a dot needs a digit after it and exponents are not handled. One trailing
// newline is ignored.
bool looks_like_negative_number(std::string_view s) {
  if (s.ends_with('\n')) s.remove_suffix(1);
  if (s.size() < 2 || s[0] != '-') return false;
  s.remove_prefix(1);
  size_t dot = s.find('.');
  auto digits = [](std::string_view d) {
    return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (dot == std::string_view::npos) return digits(s);
  return digits(s.substr(0, dot)) && dot + 1 < s.size() && digits(s.substr(dot + 1));
}

// Returns nullopt for a value. The order of the tests matters: an exact name must win before
// prefixes are tried, otherwise an option that is also the start of a longer one would be reported
// as ambiguous.
std::optional<ParseRun::OptionMatch> ParseRun::parse_optional(const std::string& arg) const {
  if (arg.empty() || arg[0] != '-') return std::nullopt;
  if (auto index = p_.find_option(arg)) return OptionMatch{index, arg, std::nullopt};
  // A lone "-" is a value; this test also guarantees the second character that prefix_matches()
  // reads.
  if (arg.size() == 1) return std::nullopt;
  if (size_t eq = arg.find('='); eq != std::string::npos) {
    std::string option = arg.substr(0, eq);
    if (auto index = p_.find_option(option)) return OptionMatch{index, option, arg.substr(eq + 1)};
  }
  std::vector<OptionMatch> matches = prefix_matches(arg);
  if (matches.size() > 1) {
    std::vector<std::string> names;
    for (const auto& m : matches) names.push_back(m.option_string);
    p_.error("ambiguous option: " + arg + " could match " + join(names, ", "));
  }
  if (matches.size() == 1) return matches[0];
  // No option of ours looks like a negative number, so "-5" is a value, as is anything with a blank.
  if (looks_like_negative_number(arg) || arg.find(' ') != std::string::npos) return std::nullopt;
  // An unknown option is still marked as an option, so the option before it cannot take it as a
  // value. consume_optional() later moves it to the extras.
  return OptionMatch{std::nullopt, arg, std::nullopt};
}

// Must run before anything is consumed. For "-v", "--", "-x" with a known "-v" the pattern becomes
// "O-A": after the first marker everything is a value, even another "--".
void ParseRun::classify() {
  options_.resize(args_.size());
  for (size_t i = 0; i < args_.size(); ++i) {
    if (args_[i] == "--") {
      pattern_ += '-';
      pattern_.append(args_.size() - i - 1, 'A');
      return;
    }
    options_[i] = parse_optional(args_[i]);
    pattern_ += options_[i] ? 'O' : 'A';
  }
}

// How many of the following arguments (their pattern) an option takes.
size_t ParseRun::match_option_values(const ArgSpec& a, std::string_view pattern) const {
  if (!a.takes_values()) return 0;
  size_t values = 0;
  while (values < pattern.size() && pattern[values] == 'A') ++values;
  switch (a.arity) {
    case Arity::kOne:
      if (values == 0) argument_error(a, "expected one argument");
      return 1;
    case Arity::kOneOrMore:
      if (values == 0) argument_error(a, "expected at least one argument");
      return values;
    case Arity::kZeroOrMore:
      return values;
  }
  return 0;
}

// Handles the option at `start`, with any one-letter options packed behind it, and returns the
// index of the first argument not used. Example: "-vp80", with "-v" a flag and "-p" taking a
// value, records "-v" with nothing and "-p" with "80", and uses one argument.
size_t ParseRun::consume_optional(size_t start) {
  OptionMatch match = *options_[start];
  if (!match.action) {
    extras_.push_back(args_[start]);
    return start + 1;
  }
  size_t action = *match.action;
  std::string option = match.option_string;
  std::optional<std::string> explicit_arg = match.explicit_arg;
  // Actions are held back until the whole argument has been understood, so "-hx" with an unknown
  // "-x" reports an error instead of showing the help page.
  std::vector<std::pair<size_t, std::vector<std::string>>> taken;
  size_t stop = start + 1;
  while (true) {
    const ArgSpec& a = p_.actions()[action];
    if (!explicit_arg) {
      size_t count = match_option_values(a, std::string_view(pattern_).substr(start + 1));
      stop = start + 1 + count;
      taken.emplace_back(action, std::vector<std::string>(args_.begin() + start + 1, args_.begin() + stop));
      break;
    }
    // Asking about a single "A" separates the two cases without looking at later arguments: 1
    // means the option takes the attached text as its value, 0 means it is a flag.
    size_t count = match_option_values(a, "A");
    if (count == 0 && option[1] != '-' && !explicit_arg->empty()) {
      // "-hx": a flag followed by more one-letter options in the same argument.
      taken.emplace_back(action, std::vector<std::string>{});
      // Cuts by character, not by byte, so a multi-byte character is never split when the next
      // option name is formed.
      size_t len = first_char_length(*explicit_arg);
      std::string next = "-" + explicit_arg->substr(0, len);
      std::optional<size_t> next_action = p_.find_option(next);
      if (!next_action) argument_error(a, "ignored explicit argument " + python_repr(*explicit_arg));
      action = *next_action;
      option = next;
      // Once the text is used up this becomes nullopt, and the next round lets the last option
      // read the following arguments: "-vp" "80" works like "-vp80".
      explicit_arg = explicit_arg->size() > len ? std::optional(explicit_arg->substr(len)) : std::nullopt;
    } else if (count == 1) {
      taken.emplace_back(action, std::vector<std::string>{*explicit_arg});
      break;
    } else {
      argument_error(a, "ignored explicit argument " + python_repr(*explicit_arg));
    }
  }
  for (auto& [index, values] : taken) take_action(index, std::move(values));
  return stop;
}

// How many arguments, from the start of `pattern`, a positional takes; empty when it cannot match.
std::optional<size_t> match_positional(const ArgSpec& a, std::string_view pattern) {
  size_t i = 0;
  while (i < pattern.size() && pattern[i] == '-') ++i;
  if (i >= pattern.size() || pattern[i] != 'A') return std::nullopt;
  // A sub-command claims everything to the end, options included, because those belong to the
  // sub-parser.
  if (a.action == ArgAction::kSubcommand) return pattern.size();
  ++i;
  while (i < pattern.size() && pattern[i] == '-') ++i;
  return i;
}

// Tries only the next unconsumed positional. Returning `start` unchanged means nothing was taken;
// the positional then stays queued for a later call, and run() relies on that signal.
size_t ParseRun::consume_positionals(size_t start) {
  if (positionals_.empty()) return start;
  size_t index = positionals_.front();
  std::optional<size_t> count = match_positional(p_.actions()[index], std::string_view(pattern_).substr(start));
  if (!count) return start;
  positionals_.erase(positionals_.begin());
  take_action(index, std::vector<std::string>(args_.begin() + start, args_.begin() + start + *count));
  return start + *count;
}

// Changes `values` in place when it removes the marker. For a sub-command it only checks the name
// and returns "absent", since run_subcommand() stores the result itself.
ArgValue ParseRun::values_of(const ArgSpec& a, std::vector<std::string>& values) const {
  if (a.action == ArgAction::kSubcommand) {
    check_choice(a, values.front());
    return std::monostate{};
  }
  // Only the first "--" is removed, so for a positional, "--" "--" leaves the second one as the
  // value.
  if (auto marker = std::find(values.begin(), values.end(), "--"); marker != values.end()) values.erase(marker);
  if (!a.takes_values()) return std::monostate{};
  if (a.arity == Arity::kOne) {
    ArgValue value = convert(a, values.front());
    // Choices are compared as text, so int and real values skip the check.
    if (a.type == ValueType::kText) check_choice(a, std::get<std::string>(value));
    return value;
  }
  for (const std::string& v : values) check_choice(a, v);
  return values;
}

// Converts and checks the values before storing anything, so an argument with a bad value never
// replaces the earlier or default value.
void ParseRun::take_action(size_t index, std::vector<std::string> values) {
  const ArgSpec& a = p_.actions()[index];
  seen_[index] = true;
  ArgValue value = values_of(a, values);
  seen_non_default_[index] = true;
  if (a.exclusive_group != 0) {
    for (size_t other = 0; other < p_.actions().size(); ++other) {
      const ArgSpec& o = p_.actions()[other];
      // The entry itself is skipped, so repeating one option is allowed. The message names the
      // later argument first and the one already given second.
      if (other != index && o.exclusive_group == a.exclusive_group && seen_non_default_[other]) {
        argument_error(a, "not allowed with argument " + action_name(o));
      }
    }
  }
  switch (a.action) {
    case ArgAction::kHelp:
      // Takes effect as soon as it is reached: later arguments are not acted on and the check for
      // missing required arguments never runs.
      throw ExitRequest{ParseResult::Status::kHelp, p_.help()};
    case ArgAction::kStoreTrue:
      ns_.set(a.dest, true);
      break;
    case ArgAction::kStoreFalse:
      ns_.set(a.dest, false);
      break;
    case ArgAction::kStore:
      ns_.set(a.dest, std::move(value));
      break;
    case ArgAction::kAppend: {
      std::vector<std::string> items;
      // Starts from a copy of the stored list; while the value is still absent, a new list is
      // begun. The entry must take one text value, as std::get throws for any other type.
      if (const ArgValue* old = ns_.find(a.dest); old && std::holds_alternative<std::vector<std::string>>(*old)) {
        items = std::get<std::vector<std::string>>(*old);
      }
      items.push_back(std::get<std::string>(value));
      ns_.set(a.dest, std::move(items));
      break;
    }
    case ArgAction::kSubcommand:
      run_subcommand(a, values);
      break;
  }
}

// The name has already passed check_choice() in values_of(), so one of the children matches.
void ParseRun::run_subcommand(const ArgSpec& a, const std::vector<std::string>& values) {
  const std::string& name = values.front();
  ns_.set(a.dest, name);
  for (const ParserSpec& child : p_.spec().children()) {
    if (child.name != name) continue;
    // The longer program name, such as "prog build", makes the child's usage and errors show the
    // full command.
    Parser sub(child, p_.prog() + " " + name, p_.columns());
    // The child starts with an empty result, because parse_known() sets a default only where the
    // dest is still absent; values of the parent would otherwise suppress the child's defaults.
    ParsedArgs sub_ns;
    std::vector<std::string> rest(values.begin() + 1, values.end());
    std::vector<std::string> unknown = sub.parse_known(rest, sub_ns);
    // Every child value is copied over, defaults included, so a dest declared by both parsers ends
    // up with the child's value.
    for (const auto& [dest, value] : sub_ns.values()) ns_.set(dest, value);
    subcommand_extras_.insert(subcommand_extras_.end(), unknown.begin(), unknown.end());
    return;
  }
}

// Example: "-v build -j 4", with "-v" a flag and "-j" unknown here, gives "OAOA". "-v" is consumed
// first, then the sub-command takes the other three arguments, which carries `start` past the last
// option and ends the loop.
std::vector<std::string> ParseRun::run() {
  classify();
  std::optional<size_t> last_option;
  for (size_t i = 0; i < options_.size(); ++i) {
    if (options_[i]) last_option = i;
  }
  size_t start = 0;
  // While `start` is not past the last option there is an option at or after it, which is what
  // stops the inner search for `next`.
  while (last_option && start <= *last_option) {
    size_t next = start;
    while (!options_[next]) ++next;
    if (start != next) {
      // Values before the next option go to a positional first. Those that no positional accepts
      // become extras, and the scan moves on to the option.
      size_t end = consume_positionals(start);
      if (end > start) {
        start = end;
        continue;
      }
      extras_.insert(extras_.end(), args_.begin() + start, args_.begin() + next);
      start = next;
    }
    start = consume_optional(start);
  }
  size_t stop = consume_positionals(start);
  extras_.insert(extras_.end(), args_.begin() + std::min(stop, args_.size()), args_.end());

  // Runs after any sub-command has been parsed, so an error inside the child is reported before a
  // missing argument of this parser.
  std::vector<std::string> missing;
  for (size_t i = 0; i < p_.actions().size(); ++i) {
    if (!seen_[i] && p_.actions()[i].required) missing.push_back(action_name(p_.actions()[i]));
  }
  if (!missing.empty()) p_.error("the following arguments are required: " + join(missing, ", "));
  extras_.insert(extras_.end(), subcommand_extras_.begin(), subcommand_extras_.end());
  return extras_;
}

std::vector<std::string> Parser::parse_known(const std::vector<std::string>& args, ParsedArgs& ns) const {
  // Defaults go in before parsing, and the first entry of a shared dest decides: a kStoreTrue
  // declared ahead of a kStoreFalse without explicit defaults starts at false. Help has no stored
  // value.
  for (const ArgSpec& a : actions_) {
    if (a.action != ArgAction::kHelp && !ns.find(a.dest)) ns.set(a.dest, default_of(a));
  }
  try {
    ParseRun run(*this, args, ns);
    return run.run();
  } catch (const ArgumentError& e) {
    // Only this parser's own argument errors arrive here; a sub-parser has already turned its
    // errors into ExitRequest, which passes through untouched.
    error(e.message);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ParsedArgs

void ParsedArgs::set(std::string_view dest, ArgValue value) {
  // Replacing keeps the entry's position, so values() lists each dest once, in the order of its
  // first set().
  for (auto& [key, existing] : values_) {
    if (key == dest) {
      existing = std::move(value);
      return;
    }
  }
  values_.emplace_back(std::string(dest), std::move(value));
}

// The pointer goes into values_; a later set() of a new dest may reallocate the vector and
// invalidate it.
const ArgValue* ParsedArgs::find(std::string_view dest) const {
  for (const auto& [key, value] : values_) {
    if (key == dest) return &value;
  }
  return nullptr;
}

const ArgValue& ParsedArgs::require(std::string_view dest) const {
  const ArgValue* value = find(dest);
  if (!value) throw std::logic_error("no parsed argument named " + std::string(dest));
  return *value;
}

// The stored type must match exactly, without conversion: real() on an int value throws, and so
// does text() on an absent one.
template <typename T>
const T& get_as(const ArgValue& value, std::string_view dest) {
  if (const T* v = std::get_if<T>(&value)) return *v;
  throw std::logic_error("parsed argument " + std::string(dest) + " has another type");
}

const std::string& ParsedArgs::text(std::string_view dest) const { return get_as<std::string>(require(dest), dest); }

std::optional<std::string> ParsedArgs::optional_text(std::string_view dest) const {
  const ArgValue& value = require(dest);
  if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
  return get_as<std::string>(value, dest);
}

int ParsedArgs::integer(std::string_view dest) const { return get_as<int>(require(dest), dest); }
double ParsedArgs::real(std::string_view dest) const { return get_as<double>(require(dest), dest); }
bool ParsedArgs::flag(std::string_view dest) const { return get_as<bool>(require(dest), dest); }

std::optional<std::vector<std::string>> ParsedArgs::list(std::string_view dest) const {
  const ArgValue& value = require(dest);
  if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
  return get_as<std::vector<std::string>>(value, dest);
}

// ---------------------------------------------------------------------------------------------
// Entry points

ParseResult parse_args(const ParserSpec& root, std::string_view prog, const std::vector<std::string>& argv,
                       int columns) {
  Parser parser(root, std::string(prog), columns);
  try {
    ParseResult result;
    std::vector<std::string> unknown = parser.parse_known(argv, result.args);
    // Unknown arguments from all levels are reported only here, so this message carries the root
    // parser's usage even when a sub-command met them.
    if (!unknown.empty()) parser.error("unrecognized arguments: " + join(unknown, " "));
    return result;
  } catch (ExitRequest& exit) {
    // The partly filled result is dropped; help and error results come back with empty args.
    return ParseResult{exit.status, {}, std::move(exit.text)};
  }
}

std::string format_help(const ParserSpec& parser, std::string_view prog, int columns) {
  return Parser(parser, std::string(prog), columns).help();
}

std::string format_usage(const ParserSpec& parser, std::string_view prog, int columns) {
  return Parser(parser, std::string(prog), columns).usage();
}

// Same layout as Parser::error(), but returned instead of thrown; the two must be kept in step for
// the pages to look alike.
std::string format_error(const ParserSpec& parser, std::string_view prog, std::string_view message, int columns) {
  return format_usage(parser, prog, columns) + std::string(prog) + ": error: " + std::string(message) + "\n";
}

// A COLUMNS value that is not a number, or is zero or negative, is ignored rather than treated as
// an error. The terminal query fails when standard output is a pipe or a file, and a reported
// width of 0 also leads to 80.
int terminal_columns() {
  if (const char* env = std::getenv("COLUMNS")) {
    if (auto columns = parse_int(env); columns && *columns > 0) return *columns;
  }
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace korvane::cli
