/*
 * Checks three ways of turning a double into text or a rounded value: the shortest form, a fixed
 * number of decimals, and rounding by way of the fixed text.
 */
#include "util/number.h"

#include <gtest/gtest.h>

#include <limits>

namespace korvane {
namespace {

TEST(Number, ShortestFormKeepsPythonLayout) {
  // Whole values keep ".0" and negative zero keeps its sign. The exponent form begins at 1e16, so
  // 9999999999999998.0 is still written out in full.
  const std::pair<double, const char*> cases[] = {
      {0.0, "0.0"},       {-0.0, "-0.0"},          {1.0, "1.0"},       {0.35, "0.35"},      {12.0, "12.0"},
      {1e-06, "1e-06"},   {0.0001, "0.0001"},      {1.5e16, "1.5e+16"}, {1e16, "1e+16"},    {9999999999999998.0, "9999999999999998.0"},
      {0.1 + 0.2, "0.30000000000000004"},          {-2.5, "-2.5"},     {123456.789, "123456.789"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},           {5e-324, "5e-324"},
      {std::numeric_limits<double>::infinity(), "inf"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_shortest(value), text) << text;
}

TEST(Number, FixedRoundsBinaryValueHalvesToEven) {
  // 0.25 and 0.375 are exact in binary, so they are true halves and go to the even digit: 0.2 and
  // 0.38. 0.35 is stored just below the half and gives 0.3.
  const std::tuple<double, int, const char*> cases[] = {
      {0.25, 1, "0.2"},  {0.35, 1, "0.3"},  {0.375, 2, "0.38"}, {2.5, 0, "2"},     {3.5, 0, "4"},
      {1.005, 2, "1.00"}, {-0.25, 1, "-0.2"}, {0.0, 3, "0.000"}, {12.345678, 4, "12.3457"},
  };
  for (const auto& [value, decimals, text] : cases) EXPECT_EQ(format_fixed(value, decimals), text) << text;
}

TEST(Number, RoundToReadsTheFixedTextBack) {
  EXPECT_EQ(round_to(0.25, 1), 0.2);
  EXPECT_EQ(round_to(2.675, 2), 2.67);  // 2.675 is stored below the half
  EXPECT_EQ(round_to(0.123456, 4), 0.1235);
}

}  // namespace
}  // namespace korvane
