/*
 * Runs real scans over small temporary projects and checks that a scan using the stored cache ends
 * up with what a full scan would find. A full scan writes the cache; the tests then edit, delete,
 * touch or commit files, or alter the cache itself, and scan again with a new engine. Log lines
 * and scan_stats tell how many files were restored or parsed, and the graph and routes tell
 * whether the facts are right. Order matters throughout, because a full scan, even one made for
 * comparison, replaces the cache. The last tests read the JSON cache and its binary copy without a
 * scan.
 */
#include "engine/incremental.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/incremental_binary.h"
#include "model/cache_paths.h"
#include "model/serialize.h"
#include "session/session.h"
#include "support/git_repo.h"
#include "support/temp_project.h"
#include "util/fs.h"
#include "util/hash.h"
#include "util/json.h"
#include "util/log.h"

namespace korvane {
namespace {

using testing_support::GitRepo;
using testing_support::TempProject;

// Captures log lines for the lifetime of the object.
class LogCapture {
 public:
  // The sink keeps a pointer to this object, so the object has to stay where it is while it
  // captures.
  LogCapture() {
    set_log_sink([this](std::string_view line) { lines_.emplace_back(line); });
  }
  // Replaces the lambda before lines_ is destroyed; a later log line would otherwise be added to a
  // dead vector.
  ~LogCapture() { set_log_sink({}); }
  // The messages (text after "name: ") of the captured lines that contain `needle`.
  std::vector<std::string> matching(std::string_view needle) const {
    std::vector<std::string> out;
    for (const std::string& line : lines_) {
      if (line.find(needle) == std::string::npos) continue;
      // Looks for the colon only after "] ", so one inside the bracketed part is passed over: a
      // line ending in "] scan: Found 4 source files" gives "Found 4 source files". Without "] "
      // the inner find returns npos, the outer one then finds nothing, and the whole line is kept.
      size_t colon = line.find(": ", line.find("] "));
      out.push_back(colon == std::string::npos ? line : line.substr(colon + 2));
    }
    return out;
  }
  void clear() { lines_.clear(); }

 private:
  std::vector<std::string> lines_;
};

void write_sources(const TempProject& p, const std::string& prefix = "") {
  p.write(prefix + "app/core.py", "def run(job):\n    return helper(job)\n\n\ndef helper(x):\n    return x\n");
  p.write(prefix + "app/cli.py", "from app.core import run\n\n\ndef main():\n    run(1)\n    run(2)\n");
  p.write(prefix + "web/api.ts",
          "import express from 'express';\n"
          "const app = express();\n"
          "export function list() { return 1; }\n"
          "app.get('/items', list);\n");
  p.write(prefix + "web/util.ts", "export const twice = (n: number) => n * 2;\n");
}

// Every scan gets its own engine, so nothing passes from one to the next in memory; what is
// restored has come from the disk.
std::unique_ptr<KorvaneEngine> scan(const std::string& root, bool incremental) {
  auto engine = std::make_unique<KorvaneEngine>(root);
  engine->scan(8000, 300.0, incremental);
  return engine;
}

// A cache that can't be read comes back as empty text, which is why a test that compares cache
// texts should know that one was written.
std::string cache_text(const std::string& root) {
  return read_file_bytes(get_incremental_cache_path(root)).value_or("");
}

// Stores an altered cache in the usual layout. Replacing the JSON file also changes the version
// its binary copy is tied to, so the next scan sees the alterations and not the facts in the copy.
void write_cache(const std::string& root, const Json& cache) {
  std::string path = get_incremental_cache_path(root);
  std::string dir = path.substr(0, path.rfind('/'));
  write_file_atomically(path, dir, ".tmp_inc_", ".json", json_dumps(cache, pretty_json()));
}

// Moves a file's modification time by `seconds` without changing its content.
void shift_mtime(const std::string& path, int seconds) {
  auto time = std::filesystem::last_write_time(path);
  std::filesystem::last_write_time(path, time + std::chrono::seconds(seconds));
}

// Every symbol's serialised form without its rank (ranks depend on the order the graph was filled), sorted.
std::vector<std::string> symbol_rows(const KorvaneEngine& engine) {
  std::vector<std::string> rows;
  for (const auto& [id, symbol] : engine.graph.symbols) {
    Json row = serialize_symbol(symbol);
    row.erase("pagerank");
    rows.push_back(json_dumps(row));
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

size_t edge_count(const KorvaneEngine& engine) { return engine.graph.edges.size(); }

// Starts each test with four committed files and a cache made at that commit. Members are
// destroyed in reverse order, so the engine and the repository go before the project they work on.
class IncrementalScan : public ::testing::Test {
 protected:
  void SetUp() override {
    write_sources(p);
    // The repository is made and committed before the scan, so that the cache records this commit
    // as its HEAD. A commit after the scan would make the cache stale from the start.
    repo.emplace(p.root());
    repo->commit_all("first");
    full = scan(p.root(), false);
    // A fatal failure in SetUp keeps the test body from running, so the counts in the tests can
    // build on four files.
    ASSERT_EQ(full->scan_stats.processed_files, 4);
  }

  TempProject p;
  std::optional<GitRepo> repo;
  std::unique_ptr<KorvaneEngine> full;
};

TEST_F(IncrementalScan, AnEditedCommittedFileIsTheOnlyOneParsed) {
  const std::string stored = cache_text(p.root());
  // Without a cache the next scan would be a full one, and the counts below would say nothing
  // about restoring.
  ASSERT_FALSE(stored.empty());
  p.write("app/core.py",
          "def run(job):\n    return helper(job)\n\n\ndef helper(x):\n    return x\n\n\ndef extra():\n"
          "    return helper(3)\n");
  // Created after the fixture's full scan, so that scan's own "Found" line can't be mistaken for
  // one from the scan under test.
  LogCapture logs;
  auto engine = scan(p.root(), true);
  EXPECT_EQ(logs.matching("Incremental scan:"),
            std::vector<std::string>{"Incremental scan: 1 changed/stale, 3 restored, 0 deleted"});
  // A full scan logs "Found N source files"; its absence shows that the engine did not fall back
  // to one.
  EXPECT_TRUE(logs.matching("Found ").empty());
  // processed_files includes restored files: one parsed and three restored make 4, and
  // skipped_files counts just the three.
  EXPECT_EQ(engine->scan_stats.processed_files, 4);
  EXPECT_EQ(engine->scan_stats.skipped_files, 3);
  EXPECT_NE(logs.matching("Scan complete")[0].find(", 3 skipped (unchanged)"), std::string::npos);
  ASSERT_NE(engine->graph.find_symbol("app/core.py::extra::9"), nullptr);

  // Restored facts are those of a fresh full scan: symbols (exported marks included), routes, edges.
  auto fresh = scan(p.root(), false);
  EXPECT_EQ(symbol_rows(*engine), symbol_rows(*fresh));
  EXPECT_EQ(engine->graph.find_symbol("web/api.ts::list::3")->visibility, "exported");
  ASSERT_EQ(engine->routes.size(), 1u);
  EXPECT_EQ(json_dumps(serialize_route(engine->routes[0])), json_dumps(serialize_route(fresh->routes[0])));
  EXPECT_EQ(edge_count(*engine), edge_count(*fresh));
  // Two graphs without edges would also pass the equality above.
  EXPECT_GT(edge_count(*engine), 0u);
  EXPECT_EQ(engine->graph.file_calls.get("app/cli.py"), fresh->graph.file_calls.get("app/cli.py"));
  EXPECT_EQ(engine->graph.file_exports.get("web/api.ts"), fresh->graph.file_exports.get("web/api.ts"));
  EXPECT_EQ(engine->graph.file_import_bindings.get("web/api.ts"), fresh->graph.file_import_bindings.get("web/api.ts"));
}

// The session file an engine would be saved as, without the two counters that tell how it was made (its
// duration, and how many files were restored rather than parsed).
std::string session_text_of(KorvaneEngine& engine) {
  engine.scan_stats.scan_duration_ms = 0;
  engine.scan_stats.skipped_files = 0;
  // The fingerprint is a fixed word, the same for both engines, so a difference between two texts
  // comes from the scans.
  return session_payload_text(engine.project_root(), "fingerprint", engine);
}

// After each kind of change the incremental scan makes the very graph a full scan of the same tree makes: same
// symbols, ranks, edges, per-file maps and routes, in the same order.
TEST_F(IncrementalScan, MakesWhatAFullScanOfTheSameTreeMakes) {
  struct Step {
    std::string what;
    std::function<void()> change;
    int64_t restored;
  };
  // The steps pile up in one tree. After the edit 3 of 4 files are restored. The deletion leaves
  // three files, one of them still changed, so 2. The new file makes four, with two to parse, so 2
  // again. The commit moves HEAD away from the cached one, so nothing is restored.
  const std::vector<Step> steps = {
      {"edit",
       [&] {
         p.write("app/core.py",
                 "def run(job):\n    return helper(job) + 1\n\n\ndef helper(x):\n"
                 "    return x\n\n\ndef more():\n    return run(2)\n");
       },
       3},
      // git still reports the edited file as changed against HEAD, so it is parsed again from here on
      {"deletion", [&] { std::filesystem::remove(p.root() + "/web/util.ts"); }, 2},
      {"new file", [&] { p.write("app/aaa_new.py", "from app.core import run\n\n\ndef first():\n    run(0)\n"); }, 2},
      {"new commit", [&] { repo->commit_all("second"); }, 0},
  };
  for (const Step& step : steps) {
    step.change();
    // Has to run before the full scan below, which would store the changed tree and leave the
    // incremental scan little to find.
    auto incremental = scan(p.root(), true);
    // Read before session_text_of, which sets this counter to zero.
    EXPECT_EQ(incremental->scan_stats.skipped_files, step.restored) << step.what;
    auto fresh = scan(p.root(), false);  // also rewrites the cache for the next step
    EXPECT_EQ(session_text_of(*incremental), session_text_of(*fresh)) << step.what;
  }
}

TEST_F(IncrementalScan, AnIncrementalScanNeverRewritesTheCache) {
  const std::string stored = cache_text(p.root());
  p.write("web/util.ts", "export const thrice = (n: number) => n * 3;\n");
  auto engine = scan(p.root(), true);
  EXPECT_EQ(engine->scan_stats.skipped_files, 3);
  // The file still holds the old facts and modification time of util.ts, so the edit is found and
  // parsed again by later incremental scans until a full scan stores it.
  EXPECT_EQ(cache_text(p.root()), stored);
}

TEST_F(IncrementalScan, ANewCommitMakesTheCacheStale) {
  p.write("app/cli.py", "def main():\n    pass\n");
  // Once committed, the edit no longer differs from HEAD. The cache is dropped as a whole because
  // its git_head is the earlier commit, so the three files that did not change are parsed too.
  repo->commit_all("second");
  LogCapture logs;
  auto engine = scan(p.root(), true);
  EXPECT_TRUE(logs.matching("Incremental scan:").empty());
  EXPECT_EQ(logs.matching("Found "), std::vector<std::string>{"Found 4 source files"});
  EXPECT_EQ(engine->scan_stats.skipped_files, 0);
  // The full scan wrote a fresh cache at the new HEAD, which the next incremental scan uses whole.
  EXPECT_EQ(json_loads(cache_text(p.root()))["git_head"], repo->head());
  logs.clear();
  scan(p.root(), true);
  EXPECT_EQ(logs.matching("Incremental scan:"),
            std::vector<std::string>{"Incremental scan: 0 changed/stale, 4 restored, 0 deleted"});
}

TEST_F(IncrementalScan, ATouchedFileIsStaleAndADeletedOneIsGone) {
  // The content stays the same, so git has no change to report and only the modification time can
  // mark the file as stale.
  shift_mtime(p.root() + "/web/util.ts", 5);
  std::filesystem::remove(p.root() + "/app/cli.py");
  LogCapture logs;
  auto engine = scan(p.root(), true);
  // The four cached files split into one stale, two restored and one deleted. The deleted one
  // drops out of processed_files, which is therefore 3.
  EXPECT_EQ(logs.matching("Incremental scan:"),
            std::vector<std::string>{"Incremental scan: 1 changed/stale, 2 restored, 1 deleted"});
  EXPECT_FALSE(engine->graph.file_symbols.contains("app/cli.py"));
  EXPECT_EQ(engine->scan_stats.processed_files, 3);
  EXPECT_EQ(engine->scan_stats.skipped_files, 2);
}

TEST_F(IncrementalScan, AForeignRootOrAnEmptyCacheIsNotUsed) {
  Json cache = json_loads(cache_text(p.root()));
  // The cache is tied to its project by the hash of the root path, so the hash of another path
  // makes it foreign even though its files would match.
  cache["project_root_hash"] = sha256_hex("/somewhere/else");
  write_cache(p.root(), cache);
  LogCapture logs;
  scan(p.root(), true);
  EXPECT_TRUE(logs.matching("Incremental scan:").empty());
  EXPECT_EQ(json_loads(cache_text(p.root()))["project_root_hash"], sha256_hex(p.root()));  // rewritten

  // Loaded again because the fallback scan has just replaced the file; the old object still
  // carries the foreign hash.
  cache = json_loads(cache_text(p.root()));
  cache["files"] = Json::object();
  write_cache(p.root(), cache);
  logs.clear();
  scan(p.root(), true);
  EXPECT_TRUE(logs.matching("Incremental scan:").empty());

  // Valid JSON but not an object, so it is refused when parsed, before any field is looked at.
  write_cache(p.root(), Json::array());
  logs.clear();
  scan(p.root(), true);
  EXPECT_TRUE(logs.matching("Incremental scan:").empty());
}

TEST_F(IncrementalScan, StoredRowsAreCheckedAndDefaulted) {
  Json cache = json_loads(cache_text(p.root()));
  // A reference into cache, so the erasures below change the document that is written back.
  Json& core = cache["files"]["app/core.py"];
  core["symbols_json"][0].erase("end_line");
  core["symbols_json"][0].erase("visibility");
  core["calls_json"][0].erase("kind");
  cache["files"]["app/cli.py"]["calls_json"][0].erase("line");     // damaged: parsed again
  cache["files"]["web/api.ts"]["routes_json"][0].erase("method");  // skipped with a warning
  cache["files"]["web/util.ts"]["exports_json"][0].erase("source_name");
  write_cache(p.root(), cache);

  LogCapture logs;
  auto engine = scan(p.root(), true);
  // Only cli.py counts as stale, although no file on disk was touched: a call without a line can't
  // be restored. The other three lost fields that have a default or, for the route, a row that can
  // be left out, so they stay restored.
  EXPECT_EQ(logs.matching("Incremental scan:"),
            std::vector<std::string>{"Incremental scan: 1 changed/stale, 3 restored, 0 deleted"});
  EXPECT_EQ(logs.matching("Skipping malformed route entry"),
            std::vector<std::string>{"Skipping malformed route entry: missing or malformed field 'method'"});
  const Symbol* run = engine->graph.find_symbol("app/core.py::run::1");
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->end_line, 1);  // a stored symbol without an end takes its own line
  EXPECT_EQ(run->visibility, "private");
  EXPECT_EQ(engine->graph.file_calls.get("app/core.py")[0].kind, "direct");
  EXPECT_FALSE(engine->graph.file_exports.get("web/util.ts")[0].source_name.has_value());
  // The dropped route was the only one, and its file is not parsed again to win it back.
  EXPECT_TRUE(engine->routes.empty());
  EXPECT_EQ(engine->graph.file_calls.get("app/cli.py").size(), 2u);  // re-parsed
}

TEST_F(IncrementalScan, TheCacheFileHoldsEachFilesFactsInGraphOrder) {
  Json cache = json_loads(cache_text(p.root()));
  std::vector<std::string> keys;
  for (const auto& [key, value] : cache.items()) keys.push_back(key);
  // The expected order is not alphabetical, so this holds only while Json keeps keys in the order
  // they were inserted.
  EXPECT_EQ(keys, (std::vector<std::string>{"project_root_hash", "git_head", "files", "scan_stats_json"}));
  EXPECT_EQ(cache["project_root_hash"], sha256_hex(p.root()));
  EXPECT_EQ(cache["git_head"], repo->head());
  std::vector<std::string> files;
  for (const auto& [file, entry] : cache["files"].items()) files.push_back(file);
  std::vector<std::string> graph_files;
  for (const auto& [file, ids] : full->graph.file_symbols) graph_files.push_back(file);
  // Vectors are compared, so the cache must list the files in the order of file_symbols and not
  // merely hold the same set.
  EXPECT_EQ(files, graph_files);

  const Json& api = cache["files"]["web/api.ts"];
  keys.clear();
  for (const auto& [key, value] : api.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"mtime", "symbols_json", "imports", "import_bindings_json", "exports_json",
                                            "calls_json", "routes_json"}));
  // Compared as exact doubles: a time that lost digits on its way through JSON would no longer
  // equal the file's own, and an unchanged file would look touched.
  EXPECT_EQ(api["mtime"].get<double>(), file_status(p.root() + "/web/api.ts")->mtime_seconds());
  EXPECT_EQ(api["imports"], Json::array({"express"}));
  EXPECT_EQ(api["routes_json"].size(), 1u);
  EXPECT_EQ(api["routes_json"][0]["path"], "/items");
  EXPECT_TRUE(cache["files"]["web/util.ts"]["routes_json"].empty());
  EXPECT_EQ(json_dumps(cache["files"]["app/cli.py"]["calls_json"][0]),
            R"({"name": "run", "line": 5, "kind": "direct"})");
  EXPECT_EQ(json_dumps(cache["scan_stats_json"]),
            fmt::format(R"({{"processed_files": 4, "total_symbols": {}, "total_edges": {}}})",
                        full->graph.symbols.size(), edge_count(*full)));
  // Two-space indentation, characters as they are.
  EXPECT_EQ(cache_text(p.root()), json_dumps(cache, pretty_json()));
}

TEST(IncrementalScanWithoutGit, UnchangedFilesAreRestoredAndNewOnesParsed) {
  TempProject p;
  write_sources(p);
  scan(p.root(), false);
  // Outside a repository there is no HEAD to store. The cache is used all the same, and
  // modification times alone tell which files changed.
  EXPECT_EQ(json_loads(cache_text(p.root()))["git_head"], "");
  shift_mtime(p.root() + "/app/core.py", 3);
  p.write("lib/extra.py", "def extra():\n    pass\n");
  LogCapture logs;
  auto engine = scan(p.root(), true);
  // The touched file is stale; the new file, unknown to the cache and to git, is parsed as well.
  EXPECT_EQ(logs.matching("Incremental scan:"),
            std::vector<std::string>{"Incremental scan: 2 changed/stale, 3 restored, 0 deleted"});
  EXPECT_NE(engine->graph.find_symbol("lib/extra.py::extra::1"), nullptr);
  // Four original files and the new one; two were parsed and three restored.
  EXPECT_EQ(engine->scan_stats.processed_files, 5);
}

TEST(IncrementalScanInASubdirectory, EditsAreFoundThroughTheirModificationTime) {
  TempProject p;
  write_sources(p, "project/");
  p.write("README.md", "top\n");
  // The repository root lies one level above the scanned root, so git's paths begin with
  // "project/" while the engine's begin with "app/" or "web/".
  GitRepo repo(p.root());
  repo.commit_all();
  const std::string root = p.root() + "/project";
  scan(root, false);
  p.write("project/app/cli.py", "def main():\n    return 0\n");
  LogCapture logs;
  auto engine = scan(root, true);
  // git names the file "project/app/cli.py", which is no candidate; its modification time gives it away.
  EXPECT_EQ(logs.matching("Incremental scan:"),
            std::vector<std::string>{"Incremental scan: 1 changed/stale, 3 restored, 0 deleted"});
  EXPECT_NE(engine->graph.find_symbol("app/cli.py::main::1"), nullptr);
  // The new main calls nothing, whereas the cached facts hold two calls, so zero shows that they
  // were not restored.
  EXPECT_EQ(engine->graph.file_calls.get("app/cli.py").size(), 0u);
}

TEST(IncrementalCacheFile, ShapesThatDoNotFitAreRejected) {
  // Each text is empty, not JSON, or has a value of the wrong type at some level, and one such
  // value refuses the whole cache. Fields that are merely absent are accepted, as the case after
  // the loop shows.
  const std::vector<std::string> bad = {
      "",
      "not json",
      "[]",
      R"({"project_root_hash": 3})",
      R"({"files": []})",
      R"({"files": {"a.py": []}})",
      R"({"files": {"a.py": {"mtime": "yesterday"}}})",
      R"({"files": {"a.py": {"imports": [1]}}})",
      R"({"files": {"a.py": {"symbols_json": {}}}})",
      R"({"scan_stats_json": []})",
  };
  for (const std::string& text : bad) EXPECT_FALSE(parse_incremental_cache(text).has_value()) << text;

  // The integer 12 is accepted as a time and a missing time becomes 0.0. The row ["x", 1] passes
  // although stored calls are objects: rows are not checked at this stage, only when a scan
  // restores them.
  std::optional<IncrementalCache> cache =
      parse_incremental_cache(R"({"files": {"b.py": {"mtime": 12}, "a.py": {"calls_json": [["x", 1]]}}})");
  ASSERT_TRUE(cache.has_value());
  EXPECT_EQ(cache->project_root_hash, "");
  EXPECT_EQ(cache->git_head, "");
  ASSERT_EQ(cache->files.size(), 2u);
  // b.py stays first, so files keep the order of the text and are not sorted by name.
  EXPECT_EQ(cache->files.begin()->first, "b.py");
  EXPECT_EQ(cache->files.at("b.py").mtime, 12.0);
  EXPECT_EQ(cache->files.at("a.py").mtime, 0.0);
  EXPECT_EQ(cache->files.at("a.py").calls_json.size(), 1u);
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// The binary copy holds what the JSON file holds, plus the call-graph summaries, and is only read while the JSON
// file is the version it was written with, and whole.
TEST_F(IncrementalScan, TheBinaryCopyMatchesItsJsonFileOnly) {
  const std::string json_path = get_incremental_cache_path(p.root());
  std::optional<std::string> bytes = read_file_bytes(incremental_binary_path(p.root()));
  ASSERT_TRUE(bytes);
  // The version is taken from the JSON file, not from the binary one, since that is what the copy
  // has to match.
  std::optional<StoredFileVersion> version = stored_file_version(json_path);
  ASSERT_TRUE(version);
  std::optional<RestorableCache> copy = read_incremental_binary(*bytes, *version);
  ASSERT_TRUE(copy);
  RestorableCache from_json = restorable_cache(*load_incremental_cache(p.root()));
  EXPECT_EQ(copy->project_root_hash, from_json.project_root_hash);
  EXPECT_EQ(copy->git_head, repo->head());
  ASSERT_EQ(copy->files.size(), from_json.files.size());
  // Calls and export bindings are compared by value, symbols and routes by number only. at()
  // throws for a file the copy lacks, which fails the test.
  for (const auto& [file, entry] : from_json.files) {
    const RestorableFile& stored = copy->files.at(file);
    EXPECT_EQ(stored.facts->symbols.size(), entry.facts->symbols.size()) << file;
    EXPECT_EQ(stored.facts->calls, entry.facts->calls) << file;
    EXPECT_EQ(stored.facts->export_bindings, entry.facts->export_bindings) << file;
    EXPECT_EQ(stored.facts->routes.size(), entry.facts->routes.size()) << file;
    EXPECT_TRUE(stored.callgraph_summary.has_value()) << file;  // every file here is covered by a precise pass
  }

  StoredFileVersion other = *version;
  // A single nanosecond is enough: the version has to be equal, not merely close or newer.
  other.mtime_ns += 1;
  EXPECT_FALSE(read_incremental_binary(*bytes, other));
  // Cuts to nothing, to the first 10 bytes, to half, and by just the last byte, so a copy that was
  // only partly written is refused wherever it broke off.
  for (size_t cut : {size_t{0}, size_t{10}, bytes->size() / 2, bytes->size() - 1}) {
    EXPECT_FALSE(read_incremental_binary(std::string_view(*bytes).substr(0, cut), *version)) << cut;
  }
  // One extra byte at the end is refused too, so the content must fill the file exactly.
  EXPECT_FALSE(read_incremental_binary(*bytes + "x", *version));
  // One flipped bit anywhere, the checksum included, refuses the copy.
  for (size_t at = 0; at < bytes->size(); at += 1 + bytes->size() / 64) {
    // A new copy for each position, so every probe differs from the good bytes by one bit and
    // damage does not add up.
    std::string damaged = *bytes;
    damaged[at] ^= 0x10;
    EXPECT_FALSE(read_incremental_binary(damaged, *version)) << at;
  }
}

}  // namespace
}  // namespace korvane
