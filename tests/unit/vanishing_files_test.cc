// Files that change between the listing and the reading of a scan, made race-free with a fake lister: the
// listing names files the way rg would, and the tree says otherwise by the time each file is read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "engine/engine.h"
#include "support/temp_project.h"

namespace korvane {
namespace {

using testing_support::TempProject;

class FakeLister : public ProcessRunner {
 public:
  explicit FakeLister(std::string output) : output_(std::move(output)) {}
  ProcessResult run(const ProcessRequest&) override {
    ProcessResult result;
    result.status = ProcessStatus::kOk;
    result.exit_code = 0;
    result.stdout_text = output_;
    return result;
  }

 private:
  std::string output_;
};

TEST(VanishingFiles, DeletedFilesAreSkippedAndOthersThatCannotBeReadAreFailures) {
  TempProject p("vanish");
  p.write("kept.py", "def kept():\n    return 1\n");
  // Listed, then deleted before it is read: left out silently.
  // Listed as a file, then replaced by a FIFO: reading must not wait for a writer.
  ASSERT_EQ(mkfifo((p.root() + "/turned_pipe.py").c_str(), 0644), 0);
  FakeLister lister("deleted.py\nkept.py\nturned_pipe.py\n");
  KorvaneEngine engine(p.root(), KorvaneEngine::Options{.adapter = nullptr, .runner = &lister});
  engine.scan();

  EXPECT_EQ(engine.scan_state, "scanned");
  EXPECT_EQ(engine.scan_stats.listed_source_files, 3);
  EXPECT_EQ(engine.scan_stats.selected_source_files, 3);
  EXPECT_EQ(engine.scan_stats.processed_files, 1);
  EXPECT_EQ(engine.scan_stats.failed_files,
            std::vector<std::string>{"turned_pipe.py: runtime_error: cannot read file"});
  EXPECT_EQ(engine.graph.file_symbols.get("kept.py").size(), 1u);
  EXPECT_FALSE(engine.graph.file_symbols.contains("deleted.py"));
}

}  // namespace
}  // namespace korvane
