// Entry functions of the fuzz targets. Each one feeds arbitrary bytes to one public entry point of korvane and
// checks what must hold for every input. The same functions serve the libFuzzer binaries (fuzz/fuzz_main.cc) and
// the unit suite, which replays the kept crash inputs of tests/fuzz_regressions/<target>/ through them, so the
// regressions are guarded without clang.
//
// A broken invariant prints "fuzz invariant broken: ..." to standard error and throws FuzzInvariantError, which
// is deliberately not a std::exception so that no catch in the code under test can swallow it. Any other
// exception escaping an entry is a finding too.
#pragma once

#include <span>
#include <string_view>

namespace korvane::fuzz {

struct FuzzInvariantError {
  const char* what;
};

// argv split at NUL bytes (the first byte picks the help width) through argument preparation, parsing and
// dispatch to command functions that do nothing.
void fuzz_command_line(std::string_view data);

// Pattern lines before the first NUL byte, paths (one per line) after it, through the gitignore matcher.
void fuzz_gitignore(std::string_view data);

// A tsconfig.json: comment stripping, reading with its extends chain, the import configuration built from it,
// and package "exports" tables.
void fuzz_tsconfig(std::string_view data);

// A session file ("@ROOT@" stands for an empty scratch project): restoring it, the graph queries and reports a
// restored engine feeds, and the save/restore round trip.
void fuzz_session_cache(std::string_view data);

// An incremental cache file ("@ROOT_HASH@" stands for the key of the scratch project): parsing it, and an
// incremental scan restoring from it over a small project whose files carry the modification time the seeds store.
void fuzz_incremental_cache(std::string_view data);

// Doubles (8 bytes each): shortest texts and JSON reals read back to the same value; fixed texts agree with
// printf.
void fuzz_number_format(std::string_view data);

// One source file (the first byte picks the language) through decoding, parsing, extraction, the precise call
// graph summary and the route-consumer search, for the languages that have them.
void fuzz_extract(std::string_view data);

struct FuzzTarget {
  std::string_view name;
  void (*run)(std::string_view data);
};

// Every target, by the name used for its binary (korvane_fuzz_<name>) and its regression folder.
std::span<const FuzzTarget> fuzz_targets();

}  // namespace korvane::fuzz
