#include "session/session.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/incremental.h"
#include "model/cache_paths.h"
#include "session/binary_copy.h"
#include "session/session_reader.h"
#include "support/temp_project.h"
#include "util/fs.h"
#include "util/hash.h"
#include "util/json.h"

namespace korvane {
namespace {

using testing_support::TempProject;

void write_sample(const TempProject& p) {
  p.write("a.py", "def helper(x: int) -> int:\n    return x\n\nclass C:\n    def m(self):\n        helper(1)\n");
  p.write("b.ts", "import { x } from './c';\nexport const f = () => x();\n");
  p.write("c.ts", "export function x() { return 1; }\n");
  p.write("server.py", "@app.get('/items')\ndef items():\n    return []\n");
}

TEST(Session, PayloadRestoresToTheSameBytes) {
  TempProject p;
  write_sample(p);
  KorvaneEngine engine(p.root());
  engine.scan();
  std::string text = session_payload_text(engine.project_root(), "f00d", engine);
  Json doc = json_loads(text);
  EXPECT_EQ(doc["version"], 7);
  EXPECT_EQ(doc["routes"].size(), 1u);
  std::unique_ptr<KorvaneEngine> restored = restore_engine_from_session(text);
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(session_payload_text(engine.project_root(), "f00d", *restored), text);
  EXPECT_EQ(restored->scan_state, "scanned");
}

TEST(Session, MalformedOrForeignPayloadsAreRejected) {
  TempProject p;
  write_sample(p);
  KorvaneEngine engine(p.root());
  engine.scan();
  Json good = json_loads(session_payload_text(engine.project_root(), "f00d", engine));
  auto variant = [&](auto change) {
    Json copy = good;
    change(copy);
    return json_dumps(copy);
  };
  const std::string bad[] = {
      "",
      "[]",
      "{",
      "\"text\"",
      "{\"version\": 7}",
      variant([](Json& j) { j["version"] = 6; }),
      variant([](Json& j) { j["project_root"] = ""; }),
      variant([](Json& j) { j["symbols"][0].erase("id"); }),
      variant([](Json& j) { j["symbols"][0]["line"] = "one"; }),
      variant([](Json& j) { j["symbols"] = Json::object(); }),
      variant([](Json& j) { j["file_symbols"] = Json::array(); }),
      variant([](Json& j) { j["scan_state"] = "idle"; }),
      variant([](Json& j) {
        j["outgoing"] = Json{{"x", Json::array({Json{{"target", "y"}}})}};
      }),
      variant([](Json& j) { j["routes"][0]["line"] = 1.5; }),
      json_dumps(good) + " {}",
      json_dumps(good) + " x",
  };
  // Malformed text anywhere, also in a value that restoring has no use for, makes the whole file unusable.
  const std::string text = json_dumps(good);
  auto edited = [&](const std::string& from, const std::string& to) {
    std::string copy = text;
    copy.replace(copy.find(from), from.size(), to);
    return copy;
  };
  const std::string malformed[] = {
      edited("\"fingerprint\": \"f00d\"", "\"fingerprint\": \"f00d\": []"),
      edited("\"fingerprint\": \"f00d\"", "\"fingerprint\": tru"),
      edited("\"fingerprint\": \"f00d\"", "\"extra\": [1, 2,], \"fingerprint\": \"f00d\""),
      edited("\"fingerprint\": \"f00d\"", "\"extra\": {\"a\" 1}, \"fingerprint\": \"f00d\""),
      edited("\"version\": 7,", "\"version\": 7"),
      edited("\"version\": 7,", "\"version\": 7,,"),
      edited("\"version\": 7,", "\"version\": 07,"),
      edited("\"version\": 7,", "\"version\": 7, \"extra\": 1e,"),
  };
  for (const std::string& text : malformed) {
    EXPECT_EQ(restore_engine_from_session(text), nullptr) << text.substr(0, 200);
  }
  for (const std::string& text : bad) EXPECT_EQ(restore_engine_from_session(text), nullptr) << text.substr(0, 80);
  // Optional fields fall back to their defaults.
  std::unique_ptr<KorvaneEngine> lenient = restore_engine_from_session(variant([](Json& j) {
    j["symbols"][0].erase("pagerank");
    j.erase("scan_stats");
    j.erase("scan_state");
  }));
  ASSERT_NE(lenient, nullptr);
  EXPECT_EQ(lenient->scan_state, "scanned");
  EXPECT_EQ(lenient->scan_stats.processed_files, 0);
}

TEST(Session, RestoreAcceptsAnyKeyOrderLooseCallFormsAndRepeatedKeys) {
  TempProject p;
  write_sample(p);
  KorvaneEngine engine(p.root());
  engine.scan();
  const std::string text = session_payload_text(engine.project_root(), "f00d", engine);
  Json good = json_loads(text);

  // Keys in reverse order restore the same engine.
  Json reversed = Json::object();
  std::vector<std::string> keys;
  for (auto& [key, value] : good.items()) keys.push_back(key);
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) reversed[*it] = good[*it];
  std::unique_ptr<KorvaneEngine> restored = restore_engine_from_session(json_dumps(reversed));
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(session_payload_text(engine.project_root(), "f00d", *restored), text);

  // Call entries in looser forms follow the general rule.
  Json loose = good;
  loose["file_calls"] = Json{{"a.py", Json::array({Json::array({"f", 3}), Json::array({"g", 4, nullptr}),
                                                   Json::array({"h", 5.0, "member"}), Json{{"name", "i"}, {"line", 6}},
                                                   Json::array({"j", 7, "member", "extra"}), "k", Json::array()})}};
  restored = restore_engine_from_session(json_dumps(loose));
  ASSERT_NE(restored, nullptr);
  const std::vector<CallReference> expected = {{"f", 3, "direct"}, {"g", 4, "direct"}, {"h", 5, "member"},
                                               {"i", 6, "direct"}, {"j", 7, "member"}, {"", 0, "direct"},
                                               {"", 0, "direct"}};
  EXPECT_EQ(restored->graph.file_calls.get("a.py"), expected);

  // Of a repeated key the first one counts, as a lookup by key finds it.
  std::string repeated = text;
  const std::string version = "\"version\": 7,";
  repeated.replace(repeated.find(version), version.size(), version + " \"version\": 6,");
  EXPECT_NE(restore_engine_from_session(repeated), nullptr);
}

// A file in the written layout is read forward in pieces of whole items, the part from "outgoing" on by a second
// thread when it is large; whatever it holds, the outcome must be that of reading it in one pass (here: the same
// text after a leading blank, which does not fit the layout). Small pieces cut the text between nearly all items.
TEST(Session, ReadingTheWrittenLayoutInPiecesMatchesOnePass) {
  TempProject p;
  write_sample(p);
  KorvaneEngine engine(p.root());
  engine.scan();
  Json big = json_loads(session_payload_text(engine.project_root(), "f00d", engine));
  // Over a megabyte, so that a second thread is used (given two cores): many more symbols, edges and calls.
  const Json symbol = big["symbols"][0];
  for (int i = 0; i < 4000; ++i) {
    Json copy = symbol;
    copy["id"] = fmt::format("gen.py::g{}::{}", i, i);
    copy["name"] = fmt::format("g{}", i);
    big["symbols"].push_back(copy);
    big["outgoing"][copy["id"].get<std::string>()] =
        Json::array({Json{{"source", copy["id"]}, {"target", "a.py::helper::1"}, {"weight", 1.0}, {"kind", "call"}}});
    big["file_symbols"]["gen.py"].push_back(copy["id"]);
    big["file_calls"]["gen.py"].push_back(Json::array({"helper", i, "direct"}));
  }
  const std::string pretty = json_dumps(big, pretty_json());
  ASSERT_GT(pretty.size(), 1u << 20);
  ASSERT_NE(pretty.find("\n  \"outgoing\": "), std::string::npos);  // the written layout

  const size_t kPieceSizes[] = {0, 1, 500};  // 0: the usual size
  // `in_pieces`, when given: whether the text is read in pieces, without falling back to one pass.
  auto same_as_one_pass = [&](const std::string& text, std::optional<bool> in_pieces = true) {
    std::unique_ptr<KorvaneEngine> whole = restore_engine_from_session(" " + text);
    ASSERT_NE(whole, nullptr);
    const std::string expected = session_payload_text(whole->project_root(), "f00d", *whole);
    for (size_t piece_bytes : kPieceSizes) {
      std::unique_ptr<KorvaneEngine> pieces = restore_session_text(text, std::nullopt, piece_bytes);
      ASSERT_NE(pieces, nullptr) << piece_bytes;
      if (in_pieces) {
        EXPECT_EQ(reads_in_pieces(text, piece_bytes), *in_pieces) << piece_bytes;
      }
      EXPECT_TRUE(session_payload_text(pieces->project_root(), "f00d", *pieces) == expected) << piece_bytes;
    }
  };
  same_as_one_pass(pretty);
  std::unique_ptr<KorvaneEngine> restored = restore_engine_from_session(pretty);
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->graph.symbols.size(), big["symbols"].size());
  EXPECT_EQ(restored->graph.edges.size(), engine.graph.edges.size() + 4000);
  EXPECT_EQ(restored->graph.file_calls.get("gen.py").size(), 4000u);

  auto edited = [&](const std::string& text, const std::string& from, const std::string& to) {
    std::string copy = text;
    copy.replace(copy.find(from), from.size(), to);
    return copy;
  };
  // A nested member on a line that looks like a top-level one: a piece that ends there does not parse, and the file
  // is then read in one pass.
  same_as_one_pass(edited(pretty, "\"outgoing\": {", "\"outgoing\": {\n  \"file_symbols\": [],"), std::nullopt);
  // A member repeated in the identity part: the first one counts, as in one pass.
  same_as_one_pass(edited(pretty, "\"version\": 7,", "\"version\": 7,\n  \"symbols\": [],"), false);
  // Empty members on their member's line, and blanks after the closing brace.
  Json sparse = big;
  sparse["file_imports"] = Json::object();
  sparse["routes"] = Json::array();
  same_as_one_pass(json_dumps(sparse, pretty_json()) + "\n \n");
  // A row far larger than a piece or the buffer where a helper looks for the line its part starts at ("outgoing",
  // "file_symbols"): it may not find it, and the thread of the part before then reads that part too.
  Json giant = big;
  giant["symbols"][giant["symbols"].size() / 2]["docstring"] = std::string(3 << 20, 'd');
  same_as_one_pass(json_dumps(giant, pretty_json()));
  Json giant_edge = big;
  giant_edge["outgoing"]["gen.py::g2000::2000"][0]["kind"] = std::string(3 << 20, 'k');
  same_as_one_pass(json_dumps(giant_edge, pretty_json()));
  Json both = giant;
  both["outgoing"] = giant_edge["outgoing"];
  same_as_one_pass(json_dumps(both, pretty_json()));

  // Damage in any member, on either thread's side, makes the file unusable.
  for (const std::string& damaged : {
           edited(pretty, "\"file_calls\": {", "\"file_calls\": {\"x\": [1,],"),
           edited(pretty, "\"routes\": [", "\"routes\": [1e,"),
           edited(pretty, "\"symbols\": [", "\"symbols\": [{},"),
           edited(pretty, "\"outgoing\": {", "\"outgoing\": {\"x\": [{\"target\": \"y\"}],"),
           edited(pretty, "\"helper\",\n        3999", "\"helper\",\n        3999,]"),
           pretty.substr(0, pretty.size() - 3),
           pretty + "x",
           pretty + "}",
       }) {
    for (size_t piece_bytes : kPieceSizes) {
      EXPECT_EQ(restore_session_text(damaged, std::nullopt, piece_bytes), nullptr)
          << piece_bytes << ": " << damaged.substr(damaged.size() - 40);
    }
  }
}

TEST(Session, FingerprintFollowsNamesSizesTimesAndSettings) {
  TempProject p;
  write_sample(p);
  p.write("huge.py", std::string(600000, '#'));
  const std::string root = p.root();
  const std::string base = scan_fingerprint(root, 8000);
  EXPECT_EQ(scan_fingerprint(root, 8000), base);
  EXPECT_NE(scan_fingerprint(root, 2), base);

  // An oversized file counts by its size only.
  std::filesystem::last_write_time(root + "/huge.py",
                                   std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
  EXPECT_EQ(scan_fingerprint(root, 8000), base);

  setenv("KORVANE_SCAN_LARGE_FILES", "1", 1);
  EXPECT_NE(scan_fingerprint(root, 8000), base);
  unsetenv("KORVANE_SCAN_LARGE_FILES");
  setenv("KORVANE_MAX_FILE_BYTES", "1000", 1);
  EXPECT_NE(scan_fingerprint(root, 8000), base);
  unsetenv("KORVANE_MAX_FILE_BYTES");

  std::filesystem::last_write_time(root + "/a.py",
                                   std::filesystem::file_time_type::clock::now() + std::chrono::hours(2));
  const std::string touched = scan_fingerprint(root, 8000);
  EXPECT_NE(touched, base);
  p.write("d.go", "package d\n");
  EXPECT_NE(scan_fingerprint(root, 8000), touched);
  EXPECT_EQ(iter_source_files(root),
            (std::vector<std::string>{"a.py", "b.ts", "c.ts", "d.go", "huge.py", "server.py"}));
}

// The first listing of a root builds its matcher and walks the directories that search read; a later one takes
// the matcher from the table and reads the disk. Both keep out of what any .gitignore ignores, test each file
// against the files of its own directory and above, never follow a link back up the tree, and sort by bytes
// ("pkg-b/" before "pkg/", though the walk enters "pkg" first).
TEST(Session, SourceListingHonoursNestedIgnoreFilesAndSkipsDirectoryLinks) {
  TempProject p;
  for (const char* file :
       {"main.py", "zeta.py", "notes.txt", "pkg/api.ts", "pkg/gen/out.ts", "pkg/top.ts", "pkg/sub/top.ts",
        "pkg/sub/secret_key.py", "pkg-b/x.py", "logs/today.py", "other/gen/x.go", "vendor/lib.go"}) {
    p.write(file, "x\n");
  }
  p.write(".gitignore", "logs/\nsecret_*\n");
  p.write("pkg/.gitignore", "gen/\n/top.ts\n!secret_key.py\n");
  std::filesystem::create_directory_symlink(p.root(), p.root() + "/pkg/loop");
  const std::vector<std::string> expected = {"main.py",    "other/gen/x.go", "pkg-b/x.py",
                                             "pkg/api.ts", "pkg/sub/top.ts", "zeta.py"};
  EXPECT_EQ(iter_source_files(p.root()), expected);
  EXPECT_EQ(iter_source_files(p.root()), expected);
}

// On a large project the statuses are read on several threads; the digest must still be fed in path order.
TEST(Session, FingerprintOfALargeProjectFeedsEveryFileInOrder) {
  TempProject p;
  for (int i = 0; i < 700; ++i) p.write(fmt::format("pkg{}/m{:03}.py", i % 7, i), std::string(i % 50, '#'));
  p.write("pkg3/huge.py", std::string(600000, '#'));
  const std::string root = p.root();
  const std::vector<std::string> files = iter_source_files(root);
  ASSERT_EQ(files.size(), 701u);
  std::string fed = root + "8000" + "524288" + "0" + "701";
  for (const std::string& file : files) {
    std::optional<FileStatus> status = file_status(root + "/" + file);
    ASSERT_TRUE(status.has_value());
    fed += status->size > 524288 ? file + ":skip:" + std::to_string(status->size)
                                 : file + std::to_string(status->mtime_ns) + std::to_string(status->size);
  }
  EXPECT_EQ(scan_fingerprint(root, 8000), sha256_hex(fed));
}

TEST(Session, SecondCallRestoresFromTheFileAndStaleFilesAreRescanned) {
  TempProject p;
  write_sample(p);
  clear_scan_cache();
  std::shared_ptr<KorvaneEngine> first = scanned_engine(p.root(), 8000);
  EXPECT_EQ(scanned_engine(p.root(), 8000), first);  // same process: the table answers
  const std::string session = get_session_cache_path(p.root());
  ASSERT_TRUE(is_regular_file(session));
  // The incremental cache, written on another thread during the session write, is complete on return.
  std::optional<IncrementalCache> incremental = load_incremental_cache(p.root());
  ASSERT_TRUE(incremental.has_value());
  EXPECT_EQ(incremental->files.size(), first->graph.file_symbols.size());

  clear_scan_cache();  // as a new process would start
  std::shared_ptr<KorvaneEngine> restored = scanned_engine(p.root(), 8000);
  EXPECT_TRUE(restored->mtime_cache.empty());  // nothing was parsed
  EXPECT_EQ(restored->graph.symbols.size(), first->graph.symbols.size());
  EXPECT_EQ(restored->scan_stats.scan_duration_ms, first->scan_stats.scan_duration_ms);

  for (const char* garbage : {"", "{\"version\": 7", "null"}) {
    std::ofstream(session) << garbage;
    clear_scan_cache();
    std::shared_ptr<KorvaneEngine> rescanned = scanned_engine(p.root(), 8000);
    EXPECT_FALSE(rescanned->mtime_cache.empty()) << garbage;  // parsed afresh
  }
  // No temporary files are left behind: only the caches and their binary copies.
  wait_for_session_binary();
  for (const auto& entry : std::filesystem::directory_iterator(get_project_cache_dir(p.root()))) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(entry.path().extension() == ".json" || name == "session_scan.bin" || name == "incremental.bin")
        << entry.path();
  }
}

}  // namespace
}  // namespace korvane
