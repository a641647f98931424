#include "util/parallel.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace korvane {
namespace {

TEST(OrderedParallelMap, ConsumesInIndexOrderStopsAndRethrowsForEveryThreadCount) {
  for (unsigned threads : {1u, 2u, 4u, 16u}) {
    SCOPED_TRACE(threads);
    std::vector<size_t> seen;
    ordered_parallel_map<size_t>(
        1000, threads, [](size_t i) { return i * i; }, [](size_t i) { return i < 700; },
        [&](size_t i, size_t&& square) {
          EXPECT_EQ(square, i * i);
          seen.push_back(i);
        });
    ASSERT_EQ(seen.size(), 700u);
    for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], i);

    seen.clear();
    auto failing = [](size_t i) -> size_t {
      if (i == 7) throw std::runtime_error("seven");
      return i;
    };
    EXPECT_THROW(
        ordered_parallel_map<size_t>(
            100, threads, failing, [](size_t) { return true; }, [&](size_t i, size_t&&) { seen.push_back(i); }),
        std::runtime_error);
    EXPECT_EQ(seen.size(), 7u);
  }
}

}  // namespace
}  // namespace korvane
