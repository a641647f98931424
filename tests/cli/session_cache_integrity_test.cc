// The session file between processes: concurrent scans leave one complete file, and a damaged file is never
// trusted: the next run scans afresh, succeeds and writes a good file again.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "model/cache_paths.h"
#include "session/session.h"
#include "support/run_korvane.h"
#include "support/temp_project.h"
#include "util/fs.h"
#include "util/json.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing_support::finish_korvane;
using testing_support::KorvaneRun;
using testing_support::read_whole_file;
using testing_support::run_korvane;
using testing_support::start_korvane;
using testing_support::TempProject;

constexpr std::string_view kFreshScan = "[INFO] korvane: Found ";

class SessionCacheIntegrity : public testing::Test {
 protected:
  void SetUp() override {
    // Enough files that a scan takes a moment, so two of them overlap.
    for (int i = 0; i < 120; ++i) {
      std::string n = std::to_string(i);
      project_.write("pkg/m" + n + ".py", "from pkg import m" + std::to_string((i + 1) % 120) + "\n\ndef f" + n +
                                              "(x):\n    return g" + n + "(x)\n\ndef g" + n + "(x):\n    return x\n");
      project_.write("web/c" + n + ".ts", "import { f } from './c" + std::to_string((i + 1) % 120) +
                                              "';\nexport function c" + n + "() { return f(); }\n");
    }
    capture_ = fs::path(project_.root()).parent_path() / "capture";
    fs::create_directories(capture_);
    session_ = get_session_cache_path(project_.root());
  }

  KorvaneRun scan() { return run_korvane({"scan", "--project", project_.root()}, capture_); }

  // The session file on disk restores to an engine: complete and well-formed.
  void expect_good_session_file() {
    std::optional<std::string> text = read_file_bytes(session_);
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(restore_engine_from_session(*text), nullptr) << text->substr(0, 200);
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(session_).parent_path())) {
      if (entry.path().filename() == "incremental.bin") continue;  // the incremental cache's binary copy
      EXPECT_EQ(entry.path().extension(), ".json") << "left behind: " << entry.path();
    }
  }

  TempProject project_{"session-integrity"};
  fs::path capture_;
  std::string session_;
};

TEST_F(SessionCacheIntegrity, ConcurrentScansBothSucceedAndLeaveACompleteFile) {
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    fs::remove_all(fs::path(session_).parent_path());
    pid_t first = start_korvane({"scan", "--project", project_.root()}, capture_, "first");
    pid_t second = start_korvane({"scan", "--project", project_.root()}, capture_, "second");
    KorvaneRun a = finish_korvane(first, capture_, "first");
    KorvaneRun b = finish_korvane(second, capture_, "second");
    EXPECT_EQ(a.exit_code, 0) << a.err;
    EXPECT_EQ(b.exit_code, 0) << b.err;
    EXPECT_NE(a.out.find("- Files: 240\n"), std::string::npos) << a.out;
    EXPECT_EQ(a.out, b.out);
    expect_good_session_file();
  }
}

TEST_F(SessionCacheIntegrity, DamagedFilesAreIgnoredAndReplaced) {
  const KorvaneRun reference = scan();
  ASSERT_EQ(reference.exit_code, 0) << reference.err;
  const std::string good = read_whole_file(session_);
  const Json parsed = json_loads(good);
  auto same_project_with = [&](const char* key, Json value) {
    Json doc = {{"version", 7}, {"project_root", parsed["project_root"]}, {"fingerprint", parsed["fingerprint"]}};
    doc[key] = std::move(value);
    return json_dumps(doc);
  };
  std::string garbage;
  for (int i = 0; i < 4096; ++i) garbage.push_back(static_cast<char>((i * 7919 + 13) % 256));

  const std::vector<std::pair<std::string, std::string>> damaged = {
      {"truncated", good.substr(0, good.size() / 2)},
      {"cut before the last brace", good.substr(0, good.rfind('}'))},
      {"emptied", ""},
      {"array", "[]"},
      {"null", "null"},
      {"number", "42"},
      {"string", "\"session_scan\""},
      {"garbage", garbage},
      {"symbols not a list", same_project_with("symbols", {{"not", "a list"}})},
      {"symbol without id", same_project_with("symbols", Json::array({{{"name", "f"}, {"line", 1}}}))},
      {"edge rows not a list", same_project_with("outgoing", {{"a", 5}})},
  };
  for (const auto& [label, content] : damaged) {
    SCOPED_TRACE(label);
    {
      std::ofstream out(session_, std::ios::binary | std::ios::trunc);
      out << content;
    }
    KorvaneRun run = scan();
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, reference.out);
    EXPECT_NE(run.err.find(kFreshScan), std::string::npos) << run.err;
    expect_good_session_file();
  }

  // A FIFO where the file belongs must not block the load; the save replaces it.
  fs::remove(session_);
  ASSERT_EQ(mkfifo(session_.c_str(), 0644), 0);
  KorvaneRun after_fifo = scan();
  EXPECT_EQ(after_fifo.exit_code, 0) << after_fifo.err;
  EXPECT_EQ(after_fifo.out, reference.out);
  expect_good_session_file();

  // A folder where the file belongs can be neither read nor replaced: the scan still succeeds.
  fs::remove(session_);
  fs::create_directories(fs::path(session_) / "sub");
  KorvaneRun blocked = scan();
  EXPECT_EQ(blocked.exit_code, 0) << blocked.err;
  EXPECT_EQ(blocked.out, reference.out);
  fs::remove_all(session_);

  // The next run after a good one is answered from the file.
  ASSERT_EQ(scan().exit_code, 0);
  KorvaneRun restored = scan();
  EXPECT_EQ(restored.out, reference.out);
  EXPECT_EQ(restored.err.find(kFreshScan), std::string::npos) << restored.err;
}

}  // namespace
}  // namespace korvane
