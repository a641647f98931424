#include "util/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <tuple>
#include <vector>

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

size_t regular_files_in(const std::string& dir) {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) count += entry.is_regular_file();
  return count;
}

// Readers of a file written in pieces see the old content until the commit, and a writer that gives up leaves
// neither a changed target nor a temporary file behind. Where the file system allows, the temporary file has no
// name at all while it is written, so a writer killed on the way leaves nothing.
TEST(FileSystem, PiecewiseAtomicWritesShowOldOrWholeNewContent) {
  for (TemporaryFile temporary : {TemporaryFile::kUnnamedWhenPossible, TemporaryFile::kNamed}) {
    const bool named = temporary == TemporaryFile::kNamed;
    SCOPED_TRACE(named ? "named" : "unnamed");
    TempProject p("fs");
    p.write("cache.json", "old");
    const std::string target = p.root() + "/cache.json";
    {
      AtomicFileWriter file(target, p.root(), "cache.", ".tmp", temporary);
      file.write("new ");
      EXPECT_EQ(read_file_bytes(target), "old");
      EXPECT_EQ(regular_files_in(p.root()), named ? 2u : 1u);  // the target, and a named temporary file
    }                                                          // given up without a commit
    EXPECT_EQ(read_file_bytes(target), "old");
    EXPECT_EQ(regular_files_in(p.root()), 1u);

    AtomicFileWriter file(target, p.root(), "cache.", ".tmp", temporary);
    file.write("new ");
    file.write("content");
    file.commit();
    EXPECT_EQ(read_file_bytes(target), "new content");
    EXPECT_EQ(regular_files_in(p.root()), 1u);
    EXPECT_THROW(AtomicFileWriter(target, p.root() + "/missing-dir", "cache.", ".tmp", temporary), std::runtime_error);
  }
}

// Temporary files of writers that were killed are removed by the next writer of the same kind; those of a
// writer at work, of another kind, or just made are left alone.
TEST(FileSystem, WritersRemoveTheStaleTemporaryFilesOfTheirKind) {
  TempProject p("fs");
  const std::string dir = p.root();
  auto age = [&](const std::string& name, int seconds) {
    std::filesystem::last_write_time(dir + "/" + name,
                                     std::filesystem::file_time_type::clock::now() - std::chrono::seconds(seconds));
  };
  // A writer at work holds its named temporary file: it survives however old it looks.
  AtomicFileWriter live(dir + "/other.json", dir, "session_scan.", ".tmp", TemporaryFile::kNamed);
  live.write("partial");
  for (const auto& entry : std::filesystem::directory_iterator(dir)) age(entry.path().filename().string(), 60);

  const std::string dead = "session_scan.0123456789abcdef.tmp";
  const std::string young = "session_scan.00000000000000ff.tmp";
  const std::string other_kind = "session_scan.bin.0123456789abcdef.tmp";
  const std::string not_ours = "session_scan.notes.tmp";
  for (const std::string& name : {dead, young, other_kind, not_ours}) p.write(name, std::string(1000, 'x'));
  for (const std::string& name : {dead, other_kind, not_ours}) age(name, 60);
  const size_t before = regular_files_in(dir);

  write_file_atomically(dir + "/session_scan.json", dir, "session_scan.", ".tmp", "{}");
  EXPECT_FALSE(std::filesystem::exists(dir + "/" + dead));
  for (const std::string& name : {young, other_kind, not_ours}) EXPECT_TRUE(std::filesystem::exists(dir + "/" + name));
  EXPECT_EQ(regular_files_in(dir), before);  // one gone, the session file new
  live.commit();
  EXPECT_EQ(read_file_bytes(dir + "/other.json"), "partial");
}

// A walk over recorded listings must visit exactly what a walk of the disk visits, also where it enters a
// directory the recording walk kept out of, and it never follows links to directories.
TEST(FileSystem, WalkOverRecordedListingsMatchesAWalkOfTheDisk) {
  TempProject p("fs");
  // Names alike in their first eight bytes, to show they are still sorted by all of them.
  for (const char* file : {"top.py", "a/x.py", "a/sameprefix_2.py", "a/sameprefix_10.py", "a/b/y.py", "a/b/c/z.py",
                           "skipped/s.py", "skipped/deep/t.py"}) {
    p.write(file, "x\n");
  }
  std::filesystem::create_directories(p.root() + "/empty");
  std::filesystem::create_directory_symlink(p.root(), p.root() + "/a/loop");
  std::filesystem::create_symlink(p.root() + "/a/x.py", p.root() + "/link.py");

  DirectoryListings listings;
  walk_directory_tree(
      p.root(), [](WalkDirectory& dir) { std::erase(dir.subdirs, "skipped"); }, &listings);

  using Visits = std::vector<std::tuple<std::string, std::vector<std::string>, std::vector<std::string>>>;
  auto visitor = [](Visits& out) {
    return [&out](WalkDirectory& dir) {
      if (dir.relative == "a") std::erase(dir.subdirs, "b");
      out.emplace_back(dir.relative, dir.files, dir.subdirs);
    };
  };
  Visits from_disk, replayed;
  walk_directory_tree(p.root(), visitor(from_disk));
  walk_directory_tree(p.root(), listings, visitor(replayed));
  EXPECT_EQ(replayed, from_disk);
  EXPECT_EQ(from_disk, (Visits{{"", {"link.py", "top.py"}, {"a", "empty", "skipped"}},
                               {"a", {"sameprefix_10.py", "sameprefix_2.py", "x.py"}, {}},
                               {"empty", {}, {}},
                               {"skipped", {"s.py"}, {"deep"}},
                               {"skipped/deep", {"t.py"}, {}}}));
}

}  // namespace
}  // namespace korvane
