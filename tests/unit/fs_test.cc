#include "util/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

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

// Readers of a file written in pieces see the old content until the commit, and a writer that gives up leaves
// neither a changed target nor a temporary file behind.
TEST(FileSystem, PiecewiseAtomicWritesShowOldOrWholeNewContent) {
  TempProject p("fs");
  p.write("cache.json", "old");
  const std::string target = p.root() + "/cache.json";
  auto entries = [&] {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(p.root())) count += entry.is_regular_file();
    return count;
  };
  {
    AtomicFileWriter file(target, p.root(), "cache.", ".tmp");
    file.write("new ");
    EXPECT_EQ(read_file_bytes(target), "old");
    EXPECT_EQ(entries(), 2u);  // the target and the temporary file
  }                            // given up without a commit
  EXPECT_EQ(read_file_bytes(target), "old");
  EXPECT_EQ(entries(), 1u);

  AtomicFileWriter file(target, p.root(), "cache.", ".tmp");
  file.write("new ");
  file.write("content");
  file.commit();
  EXPECT_EQ(read_file_bytes(target), "new content");
  EXPECT_EQ(entries(), 1u);

  EXPECT_THROW(AtomicFileWriter(target, p.root() + "/missing-dir", "cache.", ".tmp"), std::runtime_error);
}

}  // namespace
}  // namespace korvane
