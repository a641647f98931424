/*
 * Captures log output through a replaceable sink and checks the line layout, the dropped debug
 * level and that one name yields one logger object.
 */
#include "util/log.h"

#include <gtest/gtest.h>

#include <vector>

#include "util/regex.h"

namespace korvane {
namespace {

TEST(Log, LinesCarryTimestampLevelAndNameAndDropDebug) {
  std::vector<std::string> lines;
  set_log_sink([&](std::string_view line) { lines.emplace_back(line); });
  const Logger& log = get_logger("korvane.test");
  EXPECT_EQ(&log, &get_logger("korvane.test"));
  log.debug("hidden");
  log.info("shown");
  log.warning("careful");
  // The sink holds a reference to the local vector, so it must be replaced before the test
  // returns.
  set_log_sink({});
  ASSERT_EQ(lines.size(), 2u);
  Regex format("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2},\\d{3} \\[INFO\\] korvane\\.test: shown$");
  EXPECT_TRUE(format.search(lines[0])) << lines[0];
  EXPECT_NE(lines[1].find(" [WARNING] korvane.test: careful"), std::string::npos);
}

}  // namespace
}  // namespace korvane
