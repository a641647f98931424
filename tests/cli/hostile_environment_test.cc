// The real binary in surroundings that work against it: a file lister that dies, ignore files and sources of
// absurd sizes or that never end, a cache folder that cannot be used, kills in the middle of writing. Every
// command must still answer from the project as it is, within a bounded amount of memory, and keep nothing wrong
// or half-written for later calls.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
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

// Lines of `text` holding `needle`.
size_t lines_with(const std::string& text, std::string_view needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}

// A cache is only there to save work: without a usable cache folder a command warns once and answers anyway.
TEST_F(HostileEnvironment, UnusableCacheFolderWarnsOnceAndAnswers) {
  const fs::path base = fs::path(project_.root()).parent_path();
  std::ofstream(base / "a-file") << "not a folder\n";
  fs::create_directories(base / "home-with-file-cache" / ".cache");
  std::ofstream(base / "home-with-file-cache" / ".cache" / "korvane") << "not a folder\n";
  fs::create_directories(base / "locked-home");
  struct Case {
    const char* label;
    fs::path home;
    bool as_nobody;
  };
  const Case cases[] = {
      {"HOME is a file", base / "a-file", false},
      {"HOME lies below a file", base / "a-file" / "home", false},
      {"the cache root is a file", base / "home-with-file-cache", false},
      {"HOME cannot be written", base / "locked-home", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    KorvaneRunOptions options;
    options.env["HOME"] = c.home.string();
    if (c.as_nobody) {
      if (geteuid() != 0) continue;  // an ordinary user's own folder is always writable to it
      options.uid = 65534, options.gid = 65534;
    }
    for (const char* command : {"scan", "overview"}) {
      KorvaneRun answered = run_korvane({command, "--project", project_.root()}, capture_, options);
      EXPECT_EQ(answered.exit_code, 0) << command << ": " << answered.err;
      EXPECT_NE(answered.out.find("Files"), std::string::npos) << answered.out;
      EXPECT_EQ(lines_with(answered.err, "answering without a cache"), 1u) << answered.err;
      EXPECT_EQ(lines_with(answered.err, "[WARNING] src.cli.handlers: cannot "), 1u) << answered.err;
    }
  }
}

// Cache files are written through temporary files; a writer killed at any moment leaves none behind, and the
// temporary files of writers killed earlier (by an older version, say) are cleared by the next writer.
TEST_F(HostileEnvironment, KilledWritesLeaveNoTemporaryFiles) {
  for (int i = 0; i < 300; ++i) {
    project_.write("pkg/m" + std::to_string(i) + ".py",
                   "import os\n\ndef f" + std::to_string(i) + "(x):\n    return os.path.join(x)\n");
  }
  KorvaneRunOptions options;
  options.env["HOME"] = project_.home();
  auto temporaries = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(project_.home() + "/.cache")) {
      std::string name = entry.path().filename().string();
      if (name.ends_with(".tmp") || name.starts_with(".tmp_")) names.push_back(name);
    }
    return names;
  };
  for (int delay_ms : {5, 20, 40, 80, 120, 200, 300}) {
    fs::remove_all(project_.home() + "/.cache");
    pid_t pid = testing_support::start_korvane({"overview", "--project", project_.root()}, capture_, "killed", options);
    usleep(static_cast<useconds_t>(delay_ms) * 1000);
    kill(pid, SIGKILL);
    testing_support::finish_korvane(pid, capture_, "killed");
    if (fs::exists(project_.home() + "/.cache")) {
      EXPECT_EQ(temporaries(), std::vector<std::string>{}) << delay_ms;
    }
  }

  KorvaneRun first = run({"scan"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const fs::path dir = fs::directory_iterator(project_.home() + "/.cache/korvane")->path();
  const std::vector<std::string> litter = {"session_scan.00000000deadbeef.tmp", "session_scan.bin.00000000deadbeef.tmp",
                                           ".tmp_inc_00000000deadbeef.json"};
  for (const std::string& name : litter) {
    std::ofstream(dir / name) << std::string(4096, 'x');
    fs::last_write_time(dir / name, fs::file_time_type::clock::now() - std::chrono::minutes(5));
  }
  fs::remove(dir / "session_scan.json");  // so that the next call scans and writes every cache file
  KorvaneRun second = run({"overview"});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  KorvaneRun third = run({"overview"});  // reads the session file back and makes its binary copy
  ASSERT_EQ(third.exit_code, 0) << third.err;
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(dir / "session_scan.bin"));
}

}  // namespace
}  // namespace korvane
