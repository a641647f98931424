#include "util/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_project.h"

namespace korvane {
namespace {

using testing_support::TempProject;

// A name that is not a regular file reads as unreadable at once: a FIFO without a writer would block the scan
// forever, and a link to /dev/zero would never end.
TEST(FileSystem, ReadingRefusesWhatIsNotARegularFile) {
  TempProject p("fs");
  p.write("ok.py", "x = 1\n");
  const std::string fifo = p.root() + "/pipe.py";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string zero = p.root() + "/zero.py";
  ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);

  EXPECT_EQ(read_file_bytes(p.root() + "/ok.py"), "x = 1\n");
  EXPECT_EQ(read_file_bytes(fifo), std::nullopt);
  EXPECT_EQ(read_file_bytes(zero), std::nullopt);
  EXPECT_EQ(read_file_bytes(p.root()), std::nullopt);
  EXPECT_EQ(read_file_bytes(p.root() + "/missing.py"), std::nullopt);
}

}  // namespace
}  // namespace korvane
