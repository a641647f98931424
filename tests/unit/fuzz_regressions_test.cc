// Replays the inputs the fuzz targets once failed on (tests/fuzz_regressions/<target>/) and their seed inputs
// (fuzz/seeds/<target>/) through the same entry functions, so the normal suite guards them without clang.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_targets.h"

namespace korvane::fuzz {
namespace {

namespace fs = std::filesystem;

// Collects the regular files of both folders for one target. A folder that does not exist counts
// as empty, so a target needs inputs in just one of them.
std::vector<fs::path> inputs_of(std::string_view target) {
  std::vector<fs::path> files;
  for (const char* folder : {"tests/fuzz_regressions", "fuzz/seeds"}) {
    fs::path dir = fs::path(KORVANE_SOURCE_DIR) / folder / target;
    if (!fs::is_directory(dir)) continue;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  }
  // Directory iteration has no fixed order; sorting makes runs repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

// An empty file gives an empty string, so it is still passed on as an input.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

class FuzzRegressions : public testing::TestWithParam<FuzzTarget> {};

TEST_P(FuzzRegressions, KeptInputsPass) {
  const FuzzTarget& target = GetParam();
  std::vector<fs::path> inputs = inputs_of(target.name);
  EXPECT_FALSE(inputs.empty()) << "no seed or regression input for " << target.name;
  for (const fs::path& input : inputs) {
    SCOPED_TRACE(input.string());
    // Caught per input, so one broken invariant is recorded and the remaining inputs still run.
    try {
      target.run(slurp(input));
    } catch (const FuzzInvariantError& error) {
      ADD_FAILURE() << "invariant broken: " << error.what;
    }
  }
}

// Makes one test per target and names it after the target, so names must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressions, testing::ValuesIn(fuzz_targets().begin(), fuzz_targets().end()),
                         [](const testing::TestParamInfo<FuzzTarget>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvane::fuzz
