/*
 * Runs whole scans over small temporary projects and checks what the engine leaves behind: its
 * state, counters, graph, log lines, summary and cache files. Each test writes its files first,
 * builds a KorvaneEngine on the project root, calls scan() and then reads the engine's public
 * members. The state goes from "idle" to "scanned", also when the time limit stops the scan or
 * nothing could be listed, and to "invalid" when scan() throws. The last test compares a
 * one-thread scan with scans on more threads through the session payload and the captured log. The
 * log sink outlives an engine, so code that installs one resets it afterwards.
 */
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "model/cache_paths.h"
#include "session/session.h"
#include "support/temp_project.h"
#include "util/log.h"
#include "util/regex.h"

namespace korvane {
namespace {

using testing_support::TempProject;

// Four files count as source: two under app and two under web. README.md and the file in
// node_modules must not reach the counters. The tests name symbols by line, so adding or removing
// a line in these texts changes the expected ids.
void write_sample(const TempProject& p) {
  p.write("app/main.py",
          "import os\n"
          "from .util import helper\n\n"
          "class Worker:\n"
          "    def run(self, job: str) -> bool:\n"
          "        return helper(job)\n");
  p.write("app/util.py", "def helper(x):\n    return os.path.join(x)\n");
  p.write("web/api.ts",
          "import { get } from './http';\n"
          "export function foo(a: number): string { return get(a); }\n"
          "function bar() {}\n"
          "export { baz } from './other';\n");
  p.write("web/http.ts", "export const get = (x: number) => String(x);\n");
  p.write("README.md", "# not source\n");
  p.write("node_modules/lib/index.js", "function hidden() {}\n");
}

TEST(Engine, ScanRecordsFactsCountersAndExportedSymbols) {
  TempProject p;
  write_sample(p);
  KorvaneEngine engine(p.root());
  EXPECT_EQ(engine.scan_state, "idle");
  engine.scan();
  EXPECT_EQ(engine.scan_state, "scanned");
  EXPECT_EQ(engine.scan_stats.processed_files, 4);
  EXPECT_EQ(engine.scan_stats.selected_source_files, 4);
  EXPECT_EQ(engine.mtime_cache.size(), 4u);

  const Symbol* run = engine.graph.find_symbol("app/main.py::run::5");
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->kind, "method");
  EXPECT_EQ(run->params, "self, job: str");
  EXPECT_EQ(run->return_type, "bool");

  // A local export marks the symbol; a re-export from another module marks nothing.
  EXPECT_EQ(engine.graph.find_symbol("web/api.ts::foo::2")->visibility, "exported");
  EXPECT_EQ(engine.graph.find_symbol("web/api.ts::bar::3")->visibility, "public");

  // Import texts and binding modules, distinct and sorted.
  EXPECT_EQ(engine.graph.file_imports.get("app/main.py"), (std::vector<std::string>{".util", "os"}));
  // The module of the re-export, './other', is not among the file's imports.
  EXPECT_EQ(engine.graph.file_imports.get("web/api.ts"), (std::vector<std::string>{"./http"}));
  EXPECT_FALSE(engine.graph.file_calls.get("app/main.py").empty());

  std::vector<std::string> summary = engine.scan_summary_lines();
  // Fatal on purpose, since the checks below index into the vector.
  ASSERT_GE(summary.size(), 5u);
  EXPECT_EQ(summary[0], "- Files: 4");
  // node_modules is dropped by the lister's built-in rules (1) or never walked by the fall-back (0).
  EXPECT_EQ(summary[3], "- Filtered paths: " + std::to_string(engine.scan_stats.filtered_path_files));
  EXPECT_LE(engine.scan_stats.filtered_path_files, 1);
}

TEST(Engine, OversizedFilesAreCountedAndSkipped) {
  TempProject p;
  p.write("a.py", "def a():\n    pass\n");
  p.write("big.py", "x = 1\n" + std::string(100, '#') + "\n");
  // The variable is gone again before scan() runs, so the limit has to be picked up while the
  // engine is constructed. With 50 bytes, a.py (18 bytes) passes and big.py (6 + 100 + 1 = 107
  // bytes) is dropped.
  setenv("KORVANE_MAX_FILE_BYTES", "50", 1);
  KorvaneEngine engine(p.root());
  unsetenv("KORVANE_MAX_FILE_BYTES");
  engine.scan();
  EXPECT_EQ(engine.scan_stats.filtered_large_files, 1);
  EXPECT_EQ(engine.scan_stats.processed_files, 1);
  EXPECT_FALSE(engine.graph.file_symbols.contains("big.py"));
}

TEST(Engine, TimeBudgetStopsBeforeTheNextFile) {
  TempProject p;
  p.write("a.py", "def a():\n    pass\n");
  p.write("b.py", "def b():\n    pass\n");
  std::vector<std::string> lines;
  set_log_sink([&](std::string_view line) { lines.emplace_back(line); });
  KorvaneEngine engine(p.root());
  // A negative limit is exceeded by whatever time has elapsed, so the scan stops before the first
  // file without the test depending on the machine's speed.
  engine.scan(8000, -1.0);
  // The sink holds a reference to the local vector, so it must be removed before this test
  // returns.
  set_log_sink({});
  EXPECT_TRUE(engine.scan_stats.timeout_triggered);
  EXPECT_EQ(engine.scan_stats.processed_files, 0);
  EXPECT_EQ(engine.scan_state, "scanned");
  bool warned = false;
  // The elapsed time is printed with one decimal (two blanks after "for", as the log has always read).
  const Regex timeout_line(R"(\[WARNING\] korvane: Scan timeout: ran for  \d+\.\ds, limit -1\.0s$)");
  for (const std::string& line : lines) warned |= timeout_line.search(line).has_value();
  EXPECT_TRUE(warned);
  std::vector<std::string> summary = engine.scan_summary_lines();
  EXPECT_EQ(summary.back(), "- ⚠️ Scan timeout triggered: some files were not processed, results incomplete");
}

// A lister that fails and a root the walk cannot open: the empty result is kept by no cache, so that the next
// call lists again instead of serving "no files" for good.
TEST(Engine, ProjectThatCannotBeListedIsNeverCached) {
  // Declared before the engine, which gets a plain pointer to it, so that it is destroyed after
  // the engine.
  class FailingRunner : public ProcessRunner {
   public:
    ProcessResult run(const ProcessRequest&) override { return ProcessResult{}; }  // did not start
  } runner;
  TempProject p;
  p.write("a.py", "def a():\n    pass\n");
  KorvaneEngine engine(p.root(), {nullptr, &runner});
  // Moved only after construction, so the engine knows the root but finds nothing there when it
  // scans.
  std::filesystem::rename(p.root(), p.root() + "-away");
  engine.scan();
  // The root is back before the save, so a missing project directory cannot be the reason that no
  // cache file appears.
  std::filesystem::rename(p.root() + "-away", p.root());
  EXPECT_EQ(engine.scan_state, "scanned");
  EXPECT_FALSE(engine.listing_complete());
  save_session_engine(engine.project_root(), "fingerprint", engine);
  EXPECT_FALSE(std::filesystem::exists(get_session_cache_path(engine.project_root())));
  EXPECT_FALSE(std::filesystem::exists(get_incremental_cache_path(engine.project_root())));

  // The runner still fails here; a.py is found because the walk can open the root again.
  engine.scan();  // listable again
  EXPECT_TRUE(engine.listing_complete());
  EXPECT_EQ(engine.scan_stats.processed_files, 1);
  save_session_engine(engine.project_root(), "fingerprint", engine);
  EXPECT_TRUE(std::filesystem::exists(get_session_cache_path(engine.project_root())));
}

TEST(Engine, NoGrammarFailsAndStaysInvalid) {
  TempProject p;
  p.write("a.py", "def a(): pass\n");
  TreeSitterAdapter::Options none;
  // A lookup that yields null for every language stands for a build without grammars.
  none.grammar = [](std::string_view) -> const TSLanguage* { return nullptr; };
  KorvaneEngine engine(p.root(), {std::make_shared<TreeSitterAdapter>(none), nullptr});
  try {
    engine.scan();
    FAIL() << "scan should fail";
  } catch (const std::runtime_error& error) {
    // rfind with start 0 can match only at the beginning, so this tests the prefix and leaves the
    // rest of the message free.
    EXPECT_EQ(std::string(error.what()).rfind("No tree-sitter language bindings detected.\n", 0), 0u);
  }
  EXPECT_EQ(engine.scan_state, "invalid");
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

using testing_support::TempProject;

// A file that cannot be opened gives an empty string, not an error.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every language sample three times over, plus files that log, fail the size rule or import each other.
void write_multi_language_project(const TempProject& p) {
  const std::filesystem::path samples = std::filesystem::path(KORVANE_SOURCE_DIR) / "tests/fixtures/languages";
  for (int copy = 0; copy < 3; ++copy) {
    for (const auto& entry : std::filesystem::directory_iterator(samples)) {
      p.write("pkg" + std::to_string(copy) + "/" + entry.path().filename().string(), read_text(entry.path()));
    }
  }
  // The bytes e9 and ef are not valid UTF-8 here, which provokes the encoding message the test
  // looks for.
  p.write("pkg0/latin.py", "def caf\xe9():\n    return 'na\xefve'\n");
  // 4007 bytes, above the 2000 that scan_with_threads allows.
  p.write("pkg1/huge.py", "x = 1\n" + std::string(4000, '#') + "\n");
  p.write("app/main.ts", "import { helper } from './util';\nexport function run() { return helper(); }\n");
  p.write("app/util.ts", "export function helper() { return 1; }\n");
}

struct ScanResult {
  std::string payload;
  std::vector<std::string> log;  // messages without their time stamps
};

ScanResult scan_with_threads(const std::string& root, unsigned threads) {
  ScanResult result;
  set_log_sink([&](std::string_view line) {
    // Cuts everything before the first " [", where the level starts; a line without it would make
    // substr throw.
    std::string_view message = line.substr(line.find(" ["));
    if (message.find("Scan complete") == std::string_view::npos) result.log.emplace_back(message);
  });
  KorvaneEngine::Options options;
  options.threads = threads;
  KorvaneEngine engine(root, options);
  engine.max_file_bytes = 2000;
  engine.scan();
  set_log_sink({});
  // A measured time differs from run to run and would make equal payloads compare unequal.
  engine.scan_stats.scan_duration_ms = 0;
  result.payload = session_payload_text(engine.project_root(), "fingerprint", engine);
  return result;
}

// Also covers the call edges, which are resolved on several threads once there are a few dozen files with calls.
TEST(Engine, ParallelExtractionGivesTheSequentialResult) {
  TempProject p;
  write_multi_language_project(p);
  ScanResult sequential = scan_with_threads(p.root(), 1);
  // These checks make sure the baseline contains samples, a file over the limit and exactly one
  // encoding message, so that the comparisons below cannot pass on an empty scan.
  ASSERT_NE(sequential.payload.find("pkg2/sample.rs"), std::string::npos);
  ASSERT_NE(sequential.payload.find("\"filtered_large_files\": 1"), std::string::npos);
  ASSERT_EQ(std::count_if(
                sequential.log.begin(), sequential.log.end(),
                [](const std::string& line) { return line.find("encoding for pkg0/latin.py") != std::string::npos; }),
            1);
  for (unsigned threads : {2u, 3u, 8u}) {
    ScanResult parallel = scan_with_threads(p.root(), threads);
    EXPECT_EQ(parallel.payload, sequential.payload) << threads << " threads";
    // The vectors are compared in order, so messages must come out in the sequential order too.
    EXPECT_EQ(parallel.log, sequential.log) << threads << " threads";
  }
}

}  // namespace
}  // namespace korvane
