/*
 * Renders the usage text and the full help page of one parser from its argument specs. help()
 * measures the listed names to choose the column where help sentences start, puts usage() at the
 * top, and sorts the rows from format_action() into positional and option sections. usage() tries
 * a single line first, and only when that is too wide cuts the text into pieces and refills lines.
 * Both keep two columns of the screen width free.
 */
#include "cli/help_format.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "cli/arg_text.h"

namespace korvane::cli {
namespace {

std::string upper(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because std::toupper is undefined for negative char
  // values.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// An explicit metavar wins, then the choices as "{a,b}", then the given default.
std::string metavar_of(const ArgSpec& a, std::string default_metavar) {
  if (!a.metavar.empty()) return std::string(a.metavar);
  if (a.choices.empty()) return default_metavar;
  std::string out = "{";
  for (size_t i = 0; i < a.choices.size(); ++i) out += (i ? "," : "") + std::string(a.choices[i]);
  return out + "}";
}

std::string default_metavar(const ArgSpec& a) { return a.is_positional() ? std::string(a.dest) : upper(a.dest); }

std::string format_values(const ArgSpec& a) {
  std::string m = metavar_of(a, default_metavar(a));
  // This comes before the arity switch, so a sub-command argument shows "..." for the rest of the
  // line whatever its arity. Below, one-or-more values of FILE read "FILE [FILE ...]".
  if (a.action == ArgAction::kSubcommand) return m + " ...";
  switch (a.arity) {
    case Arity::kZeroOrMore:
      return "[" + m + " ...]";
    case Arity::kOneOrMore:
      return m + " [" + m + " ...]";
    case Arity::kOne:
      break;
  }
  return m;
}

// How an argument is listed in the help: "-h, --help", "--project PROJECT, -p PROJECT", "{save}".
std::string invocation(const ArgSpec& a) {
  if (a.is_positional()) return metavar_of(a, default_metavar(a));
  std::vector<std::string> parts;
  for (auto option : a.option_strings) {
    if (option.empty()) continue;
    parts.push_back(a.takes_values() ? std::string(option) + " " + format_values(a) : std::string(option));
  }
  return join(parts, ", ");
}

// A non-positional argument needs at least one option string, and the first is the one shown.
// Group members get no brackets of their own, since actions_usage() puts one pair around the whole
// group.
std::string usage_part(const ArgSpec& a, bool in_group) {
  if (a.is_positional()) return format_values(a);
  std::string part(a.option_strings[0]);
  if (a.takes_values()) part += " " + format_values(a);
  return a.required || in_group ? part : "[" + part + "]";
}

std::string actions_usage(const std::vector<const ArgSpec*>& actions) {
  std::vector<std::string> parts;
  for (size_t i = 0; i < actions.size();) {
    int group = actions[i]->exclusive_group;
    if (group == 0) {
      parts.push_back(usage_part(*actions[i++], false));
      continue;
    }
    std::vector<std::string> members;
    // Only neighbours with the same non-zero group number are joined, as in "[--a | --b]"; members
    // separated by another argument would form two groups.
    while (i < actions.size() && actions[i]->exclusive_group == group)
      members.push_back(usage_part(*actions[i++], true));
    parts.push_back("[" + join(members, " | ") + "]");
  }
  return join(parts, " ");
}

// Splits a usage text into the pieces a line may break between: a bracketed group (up to a closing
// bracket followed by a blank or the end) or a run of non-blanks.
std::vector<std::string> usage_pieces(std::string_view text) {
  std::vector<std::string> pieces;
  auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  for (size_t i = 0; i < text.size();) {
    if (blank(text[i])) {
      ++i;
      continue;
    }
    size_t end = std::string_view::npos;
    if (text[i] == '[' || text[i] == '(') {
      char close = text[i] == '[' ? ']' : ')';
      for (size_t k = i + 1; k < text.size() && end == std::string_view::npos; ++k) {
        if (text[k] != close) continue;
        // Skips a run of closing brackets, so "[--types T [T ...]]" stays one piece: the first "]"
        // is followed by another, and the end of the run is what counts.
        size_t r = k;
        while (r < text.size() && text[r] == close) ++r;
        if (r == text.size() || blank(text[r])) end = r;
      }
    }
    // Plain words land here, and so does an opening bracket without a suitable close, so each
    // round consumes at least one character.
    if (end == std::string_view::npos) {
      end = i;
      while (end < text.size() && !blank(text[end])) ++end;
    }
    pieces.emplace_back(text.substr(i, end - i));
    i = end;
  }
  return pieces;
}

// Fills lines greedily up to `text_width`, indent included. With `prefix` the first line comes
// back without its indent, because the caller puts that prefix in front.
std::vector<std::string> usage_lines(const std::vector<std::string>& parts, const std::string& indent, int text_width,
                                     const std::string* prefix) {
  std::vector<std::string> lines;
  std::vector<std::string> line;
  // Starts one short because each piece adds one for a blank, though the first has none: indent 7
  // gives 6, and a piece of 10 makes 17.
  long line_len = static_cast<long>(char_count(prefix ? *prefix : indent)) - 1;
  for (const std::string& part : parts) {
    long len = static_cast<long>(char_count(part));
    // The check for an empty line lets a piece wider than the limit stand alone instead of
    // emitting a blank line before it.
    if (line_len + 1 + len > text_width && !line.empty()) {
      lines.push_back(indent + join(line, " "));
      line.clear();
      line_len = static_cast<long>(indent.size()) - 1;
    }
    line.push_back(part);
    line_len += len + 1;
  }
  if (!line.empty()) lines.push_back(indent + join(line, " "));
  if (prefix && !lines.empty()) lines[0] = lines[0].substr(indent.size());
  return lines;
}

}  // namespace

std::string HelpFormatter::usage() const {
  const std::string prefix = "usage: ";
  std::vector<const ArgSpec*> optionals;
  std::vector<const ArgSpec*> positionals;
  for (const ArgSpec& a : actions_) (a.is_positional() ? positionals : optionals).push_back(&a);
  std::vector<const ArgSpec*> all = optionals;
  all.insert(all.end(), positionals.begin(), positionals.end());
  std::string action_usage = actions_usage(all);
  std::string usage = action_usage.empty() ? prog_ : prog_ + " " + action_usage;

  int text_width = columns_ - 2;
  if (static_cast<long>(char_count(prefix) + char_count(usage)) > text_width) {
    std::vector<std::string> opt_parts = usage_pieces(actions_usage(optionals));
    std::vector<std::string> pos_parts = usage_pieces(actions_usage(positionals));
    std::vector<std::string> lines;
    size_t prog_len = char_count(prog_);
    // With a short program name, later lines align behind it: a 7-character name gives an indent
    // of 7 + 7 + 1 = 15. A name that takes the prefix past three quarters of the width gets a line
    // to itself in the other branch.
    if (static_cast<double>(prefix.size() + prog_len) <= 0.75 * text_width) {
      std::string indent(prefix.size() + prog_len + 1, ' ');
      // Positionals share the program's line only when there are no options; otherwise they start
      // on a new line.
      std::vector<std::string> first = opt_parts.empty() ? pos_parts : opt_parts;
      first.insert(first.begin(), prog_);
      lines = usage_lines(first, indent, text_width, &prefix);
      if (!opt_parts.empty()) {
        for (auto& l : usage_lines(pos_parts, indent, text_width, nullptr)) lines.push_back(std::move(l));
      }
    } else {
      std::string indent(prefix.size(), ' ');
      std::vector<std::string> parts = opt_parts;
      parts.insert(parts.end(), pos_parts.begin(), pos_parts.end());
      lines = usage_lines(parts, indent, text_width, nullptr);
      // Options and positionals stay together if they fit on one line; otherwise they are laid out
      // again so that positionals begin a line.
      if (lines.size() > 1) {
        lines = usage_lines(opt_parts, indent, text_width, nullptr);
        for (auto& l : usage_lines(pos_parts, indent, text_width, nullptr)) lines.push_back(std::move(l));
      }
      lines.insert(lines.begin(), prog_);
    }
    usage = join(lines, "\n");
  }
  return prefix + usage + "\n";
}

std::string HelpFormatter::format_action(const ArgSpec& a, size_t indent, size_t help_position) const {
  int width = columns_ - 2;
  size_t help_width = static_cast<size_t>(std::max(width - static_cast<int>(help_position), 11));
  // Room for the name before a two-blank gap: column 24 and indent 2 give 20, and 2 + 20 + 2 is 24
  // again. It is signed because column 4 with indent 4 gives -2, which sends the name to its own
  // line.
  long action_width = static_cast<long>(help_position) - static_cast<long>(indent) - 2;
  std::string header = invocation(a);
  std::string out(indent, ' ');
  size_t first_indent = 0;
  if (a.help.empty()) {
    out += header + "\n";
  } else if (static_cast<long>(char_count(header)) <= action_width) {
    out += header + std::string(action_width - char_count(header), ' ') + "  ";
  } else {
    out += header + "\n";
    first_indent = help_position;
  }
  if (!a.help.empty()) {
    std::vector<std::string> lines = wrap_text(a.help, static_cast<int>(help_width));
    for (size_t i = 0; i < lines.size(); ++i) {
      out += std::string(i == 0 ? first_indent : help_position, ' ') + lines[i] + "\n";
    }
  }
  if (a.action == ArgAction::kSubcommand) {
    for (const ParserSpec& child : spec_.children()) {
      // Sub-commands are listed as temporary arguments, two columns deeper but with the same help
      // column.
      ArgSpec choice{.dest = child.name, .help = child.help};
      out += format_action(choice, indent + 2, help_position);
    }
  }
  return out;
}

std::string HelpFormatter::help() const {
  int width = columns_ - 2;
  // Caps the help column at 24 and keeps it at 4 or more: 80 screen columns give min(24, 58) = 24,
  // while 40 give 18.
  size_t max_help_position = static_cast<size_t>(std::min(24, std::max(width - 20, 4)));
  size_t longest = 0;
  for (const ArgSpec& a : actions_) {
    size_t len = char_count(invocation(a));
    if (a.action == ArgAction::kSubcommand) {
      for (const ParserSpec& child : spec_.children()) len = std::max(len, char_count(child.name));
    }
    longest = std::max(longest, len + 2);
  }
  // If "-h, --help" is the longest name, its 10 characters plus indent and gap put the help at
  // column 14.
  size_t help_position = std::min(longest + 2, max_help_position);

  std::string page = usage() + "\n";
  if (!spec_.description.empty()) page += join(wrap_text(spec_.description, std::max(width, 11)), "\n") + "\n\n";
  std::string positional_items;
  std::string option_items;
  for (const ArgSpec& a : actions_) {
    (a.is_positional() ? positional_items : option_items) += format_action(a, 2, help_position);
  }
  if (!positional_items.empty()) page += "\npositional arguments:\n" + positional_items + "\n";
  if (!option_items.empty()) page += "\noptions:\n" + option_items + "\n";

  // Blank-line runs collapse to one, and the page ends in exactly one newline.
  std::string collapsed;
  for (char c : page) {
    // Two newlines in a row are kept, which is one blank line; a third is dropped.
    if (c == '\n' && collapsed.size() >= 2 && collapsed.ends_with("\n\n")) continue;
    collapsed += c;
  }
  size_t begin = collapsed.find_first_not_of('\n');
  size_t end = collapsed.find_last_not_of('\n');
  // Without this return, substr() would throw for a page holding nothing but newlines.
  if (begin == std::string::npos) return "\n";
  return collapsed.substr(begin, end - begin + 1) + "\n";
}

}  // namespace korvane::cli
