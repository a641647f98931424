// The real binary in surroundings that work against it: a file lister that dies, ignore files and sources of
// absurd sizes or that never end. Every command must still answer from the project as it is, within a bounded
// amount of memory, and keep nothing wrong for later calls.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/run_korvane.h"
#include "support/temp_project.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing_support::KorvaneRun;
using testing_support::KorvaneRunOptions;
using testing_support::run_korvane;
using testing_support::TempProject;

constexpr long kGiB = 1024L * 1024 * 1024;

class HostileEnvironment : public testing::Test {
 protected:
  void SetUp() override {
    capture_ = fs::path(project_.root()).parent_path() / "capture";
    fs::create_directories(capture_);
    project_.write("app/main.py", "from app.util import helper\n\ndef run():\n    return helper()\n");
    project_.write("app/util.py", "def helper():\n    return 1\n");
  }

  // A folder holding an `rg` that runs `script` instead of listing files; put first on the PATH it stands in for
  // ripgrep.
  std::string fake_lister(const std::string& script) {
    fs::path bin = fs::path(project_.root()).parent_path() / "fake-bin";
    fs::create_directories(bin);
    std::ofstream(bin / "rg") << "#!/bin/sh\n" << script << "\n";
    fs::permissions(bin / "rg", fs::perms::owner_all);
    return bin.string() + ":" + std::getenv("PATH");
  }

  KorvaneRun run(const std::vector<std::string>& command, std::map<std::string, std::string> env = {}) {
    KorvaneRunOptions options;
    options.env = std::move(env);
    options.env["HOME"] = project_.home();
    std::vector<std::string> args = command;
    args.insert(args.begin() + 1, {"--project", project_.root()});
    return run_korvane(args, capture_, options);
  }

  // A file of `bytes` zero bytes that takes no room on the disk.
  void sparse_file(const fs::path& path, uintmax_t bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path).close();
    fs::resize_file(path, bytes);
  }

  TempProject project_{"environment"};
  fs::path capture_;
};

// The out-of-memory killer ending ripgrep, or ripgrep failing without a word, used to read as a project without
// files, and that answer was kept for every later call on the unchanged tree.
TEST_F(HostileEnvironment, ListerThatDiesIsReplacedByTheWalk) {
  for (const char* script : {"kill -9 $$", "exit 2"}) {
    SCOPED_TRACE(script);
    fs::remove_all(project_.home());
    fs::create_directories(project_.home());
    KorvaneRun broken = run({"scan"}, {{"PATH", fake_lister(script)}});
    EXPECT_EQ(broken.exit_code, 0) << broken.err;
    EXPECT_NE(broken.out.find("- Files: 2\n"), std::string::npos) << broken.out;
    KorvaneRun healthy = run({"scan"});
    EXPECT_NE(healthy.out.find("- Files: 2\n"), std::string::npos) << healthy.out;
  }
}

// A .gitignore that is a sparse gigabyte, and one that is a link to /dev/zero, are neither read whole nor
// forever. ripgrep would read them too, so a stand-in that cannot list makes korvane walk the tree itself.
TEST_F(HostileEnvironment, EndlessAndHugeIgnoreFilesAreNotRead) {
  sparse_file(fs::path(project_.root()) / ".gitignore", kGiB);
  fs::create_directories(fs::path(project_.root()) / "sub");
  fs::create_symlink("/dev/zero", fs::path(project_.root()) / "sub" / ".gitignore");
  project_.write("sub/more.py", "def more():\n    return 2\n");
  KorvaneRun scanned = run({"scan"}, {{"PATH", fake_lister("exit 2")}});
  EXPECT_EQ(scanned.exit_code, 0) << scanned.err;
  EXPECT_NE(scanned.out.find("- Files: 3\n"), std::string::npos) << scanned.out;
  EXPECT_NE(scanned.err.find("[WARNING] korvane: Ignoring oversized .gitignore (1073741824 bytes > 8388608)"),
            std::string::npos)
      << scanned.err;
  EXPECT_LT(scanned.peak_rss_kb, 512 * 1024) << "kB";
}

// With the size rule switched off, sources above the parser's limit are refused by their size, unread: ten links
// to a sparse gigabyte used to cost gigabytes at once.
TEST_F(HostileEnvironment, SourcesAboveTheParserLimitAreNotRead) {
  sparse_file(fs::path(project_.root()) / "data" / "huge.py", kGiB);
  for (int i = 0; i < 10; ++i) {
    fs::create_symlink("data/huge.py", fs::path(project_.root()) / ("link" + std::to_string(i) + ".py"));
  }
  KorvaneRun scanned = run({"scan"}, {{"KORVANE_SCAN_LARGE_FILES", "1"}});
  EXPECT_EQ(scanned.exit_code, 0) << scanned.err;
  EXPECT_NE(scanned.out.find("- Files: 2\n"), std::string::npos) << scanned.out;
  EXPECT_NE(scanned.err.find("[WARNING] korvane: File too large for parsing (1073741824 bytes > 10485760), skipping"),
            std::string::npos)
      << scanned.err;
  EXPECT_LT(scanned.peak_rss_kb, 512 * 1024) << "kB";
}

}  // namespace
}  // namespace korvane
