// The libFuzzer entry of one target; KORVANE_FUZZ_TARGET names it (see fuzz_targets()).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz_targets.h"
#include "util/log.h"

namespace {

void (*target)(std::string_view) = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (const korvane::fuzz::FuzzTarget& t : korvane::fuzz::fuzz_targets()) {
    if (t.name == KORVANE_FUZZ_TARGET) target = t.run;
  }
  if (!target) {
    std::fprintf(stderr, "unknown fuzz target %s\n", KORVANE_FUZZ_TARGET);
    std::abort();
  }
  // Warnings about odd input are expected by the million; they would only slow the run down.
  korvane::set_log_sink([](std::string_view) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  target(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
