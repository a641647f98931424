#include "util/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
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

// Slow items hold the consumer back while the others fill the window, and a consumer that throws stops the
// workers: every item still arrives once, in order, and the exception reaches the caller.
TEST(OrderedParallelMap, FullWindowsAndAThrowingConsumer) {
  for (unsigned threads : {2u, 8u}) {
    SCOPED_TRACE(threads);
    auto uneven = [](size_t i) {
      if (i % 97 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      return i;
    };
    size_t expected = 0;
    ordered_parallel_map<size_t>(
        3000, threads, uneven, [](size_t) { return true; },
        [&](size_t i, size_t&& value) {
          ASSERT_EQ(i, expected);
          ASSERT_EQ(value, i);
          ++expected;
        });
    EXPECT_EQ(expected, 3000u);

    size_t consumed = 0;
    EXPECT_THROW(ordered_parallel_map<size_t>(
                     3000, threads, uneven, [](size_t) { return true; },
                     [&](size_t i, size_t&&) {
                       if (i == 1500) throw std::runtime_error("consumer");
                       ++consumed;
                     }),
                 std::runtime_error);
    EXPECT_EQ(consumed, 1500u);
  }
}

// Every item is visited once whatever the thread count; when slices throw, all slices still finish and the
// earliest failing slice's exception reaches the caller.
TEST(ParallelForSlices, CoversEveryItemOnceAndRethrowsTheEarliestFailure) {
  for (unsigned threads : {0u, 1u, 2u, 3u, 16u}) {
    std::vector<int> visits(10, 0);
    parallel_for_slices(visits.size(), threads, [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) ++visits[i];
    });
    EXPECT_EQ(visits, std::vector<int>(10, 1)) << threads;

    std::vector<int> finished(10, 0);
    try {
      parallel_for_slices(finished.size(), threads, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) ++finished[i];
        if (begin > 0 || threads <= 1) throw std::runtime_error("slice " + std::to_string(begin));
      });
      ADD_FAILURE() << "no exception with " << threads << " threads";
    } catch (const std::runtime_error& error) {
      // The second slice starts at the slice length, ceil(10 / slices); one thread throws from its only slice.
      const size_t slices = std::min<size_t>(std::max(threads, 1u), 10);
      const size_t second = slices == 1 ? 0 : (10 + slices - 1) / slices;
      EXPECT_EQ(error.what(), "slice " + std::to_string(second)) << threads;
    }
    EXPECT_EQ(finished, std::vector<int>(10, 1)) << threads;
  }
  EXPECT_EQ(slice_threads(10, 100), 1u);
  EXPECT_GE(slice_threads(100, 100), 1u);
  EXPECT_LE(slice_threads(100, 100), 4u);
}

}  // namespace
}  // namespace korvane
