/*
 * Writes text to the standard streams through printable_text; fwrite gets the byte count of the
 * converted string, so no terminator is needed.
 */
#include "cli/output.h"

#include <cstdio>
#include <string>

#include "util/text.h"

namespace korvane::cli {
namespace {

void write_printable(std::FILE* stream, std::string_view text) {
  std::string shown = printable_text(text);
  std::fwrite(shown.data(), 1, shown.size(), stream);
}

}  // namespace

void write_stdout(std::string_view text) { write_printable(stdout, text); }

void write_stderr(std::string_view text) { write_printable(stderr, text); }

}  // namespace korvane::cli
