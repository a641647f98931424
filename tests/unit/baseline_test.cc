/*
 * Checks the life of a stored baseline: a symbol graph is turned into text, read back, and
 * compared with a later graph to report what changed. The in-memory tests build small graphs by
 * hand and pass them through snapshot_of, baseline_text and parse_baseline before
 * compare_graph_snapshots sees them, so the old side is what a reader of the stored text would
 * get. The fixture tests go through real files in a temporary project instead, where saving,
 * loading and diffing work on the same two cache paths. There the order of calls matters, because
 * a second save turns the first baseline into the last snapshot.
 */
#include "engine/baseline.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "model/cache_paths.h"
#include "support/run_korvane.h"
#include "support/temp_project.h"
#include "util/fs.h"
#include "util/json.h"

namespace korvane {
namespace {

using testing_support::TempProject;

Symbol make_symbol(std::string file, std::string name, int line, std::string signature = "",
                   std::string visibility = "private") {
  Symbol s;
  // The id is put together before name and file are moved from below; moving this line down would
  // build it from emptied strings.
  s.id = file + "::" + name + "::" + std::to_string(line);
  s.name = std::move(name);
  s.kind = "function";
  s.file = std::move(file);
  s.line = line;
  s.end_line = line + 2;
  s.signature = std::move(signature);
  s.visibility = std::move(visibility);
  return s;
}

// Gives the old side of a comparison by writing the graph out and parsing it again, so a field
// lost in the text shows up as a difference in the tests.
std::vector<BaselineSymbol> stored(const RepoGraph& graph) {
  ParsedBaseline parsed = parse_baseline(baseline_text(snapshot_of(graph), "/p", "t"));
  EXPECT_EQ(parsed.status, ParsedBaseline::Status::kOk);
  return parsed.cache.symbols;
}

// An element is empty where a stored row names no usable edge, hence the optional.
std::vector<std::optional<EdgeIdentity>> stored_edges(const RepoGraph& graph) {
  return parse_baseline(baseline_text(snapshot_of(graph), "/p", "t")).cache.edges;
}

// Symbols go in as z, y, x and edges with b.py first, so the order checked below can't be mere
// insertion order.
TEST(BaselineText, SortsRowsAndCountsWhatItHolds) {
  RepoGraph g;
  g.symbols.insert_or_assign(make_symbol("b.py", "z", 1));
  g.symbols.insert_or_assign(make_symbol("a.py", "y", 9));
  g.symbols.insert_or_assign(make_symbol("a.py", "x", 2));
  g.add_edge("b.py::z::1", "a.py::x::2", 0.5, "call");
  g.add_edge("b.py::z::1", "a.py::x::2", 0.35, "call");  // a repeat of (source, target, kind) is stored once
  g.add_edge("a.py::y::9", "a.py::x::2", 0.35, "import");
  Json doc = json_loads(baseline_text(snapshot_of(g), "/proj", "2027-01-01T10:00:00"));
  std::vector<std::string> keys;
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  // The names are not in alphabetical order, so this holds only while the writer keeps this order
  // and Json iterates in it.
  EXPECT_EQ(keys, (std::vector<std::string>{"symbols", "edges", "scan_time", "project_path", "file_count",
                                            "symbol_count", "edge_count", "_schema_version"}));
  EXPECT_EQ(doc["symbols"][0]["id"], "a.py::x::2");
  EXPECT_EQ(doc["symbols"][2]["id"], "b.py::z::1");
  EXPECT_EQ(doc["edges"][0]["source"], "a.py::y::9");
  // The repeated edge keeps the weight of its first add_edge, 0.5, not the later 0.35.
  EXPECT_EQ(doc["edges"][1]["weight"], 0.5);
  EXPECT_EQ(doc["file_count"], 2);
  EXPECT_EQ(doc["symbol_count"], 3);
  // Three add_edge calls give two rows, as the count is taken after repeats are merged.
  EXPECT_EQ(doc["edge_count"], 2);
  EXPECT_EQ(doc["_schema_version"], 1);
}

TEST(BaselineTime, IsLocalIsoTimeWithMicroseconds) {
  std::string now = baseline_time_now();
  ASSERT_GE(now.size(), 19u);
  EXPECT_EQ(now[10], 'T');
  // Date, 'T' and time to the second take 19 characters; a dot and six digits make 26. Both
  // lengths pass, nothing between.
  if (now.size() > 19) {
    EXPECT_EQ(now.size(), 26u) << now;
  }
}

TEST(CompareSnapshots, AddedRemovedAndMovedSymbols) {
  RepoGraph before;
  before.symbols.insert_or_assign(make_symbol("a.py", "keep", 1));
  before.symbols.insert_or_assign(make_symbol("a.py", "shifted", 5));
  RepoGraph after;
  after.symbols.insert_or_assign(make_symbol("a.py", "keep", 1));
  after.symbols.insert_or_assign(make_symbol("a.py", "shifted", 6));  // a line inserted above it
  after.symbols.insert_or_assign(make_symbol("a.py", "fresh", 10));
  Json result = compare_graph_snapshots(snapshot_of(after), stored(before), stored_edges(before));
  EXPECT_EQ(result["summary"],
            (Json{{"added", 2}, {"removed", 1}, {"modified", 0}, {"edges_added", 0}, {"edges_removed", 0}}));
  // "fresh" was inserted last but is listed first, so the list follows the ids and not the
  // insertion order.
  EXPECT_EQ(result["added_symbols"][0],
            (Json{{"id", "a.py::fresh::10"}, {"name", "fresh"}, {"file", "a.py"}, {"line", 10}}));
  EXPECT_EQ(result["added_symbols"][1]["id"], "a.py::shifted::6");
  EXPECT_EQ(result["removed_symbols"][0],
            (Json{{"id", "a.py::shifted::5"}, {"name", "shifted"}, {"file", "a.py"}, {"line", 5}}));
}

// A changed parameter list at the same lines, and the risk each caller situation gives it.
TEST(CompareSnapshots, ChangedSignaturesCarryCallerRisk) {
  struct Case {
    std::string visibility;
    int callers;
    std::string risk;
  };
  // An exported symbol is HIGH even with no callers; for a private one the step from LOW to MEDIUM
  // lies between two and three callers.
  for (const Case& c : std::vector<Case>{{"exported", 0, "HIGH"}, {"private", 3, "MEDIUM"}, {"private", 2, "LOW"}}) {
    RepoGraph before;
    before.symbols.insert_or_assign(make_symbol("a.py", "f", 1, "def f(a)", c.visibility));
    RepoGraph after;
    after.symbols.insert_or_assign(make_symbol("a.py", "f", 1, "def f(a, b)", c.visibility));
    for (int i = 0; i < c.callers; ++i) {
      Symbol caller = make_symbol("c.py", "caller", 10 * (i + 1));
      after.add_edge(caller.id, "a.py::f::1", 0.5, "call");
      after.symbols.insert_or_assign(caller);
    }
    // In the last case, counting this edge would make three callers out of two and turn the
    // expected LOW into MEDIUM.
    after.add_edge("c.py::other::99", "a.py::f::1", 0.35, "import");  // not a caller
    Json result = compare_graph_snapshots(snapshot_of(after), stored(before), {}, &after);
    // Must stop the test on failure, since the next line takes element 0.
    ASSERT_EQ(result["modified_symbols"].size(), 1u) << c.risk;
    const Json& entry = result["modified_symbols"][0];
    EXPECT_EQ(entry["line_change"], "1 -> 1");
    EXPECT_EQ(entry["old_signature"], "def f(a)");
    EXPECT_EQ(entry["signature_changed"], true);
    EXPECT_EQ(entry["affected_caller_count"], c.callers);
    EXPECT_EQ(entry["risk"], c.risk);
    // Without a caller map the entry has no risk at all.
    EXPECT_FALSE(
        compare_graph_snapshots(snapshot_of(after), stored(before), {})["modified_symbols"][0].contains("risk"));
  }
}

// Covers rows with from_id and to_id, whose missing kind is read as "call", and rows without a
// usable end.
TEST(CompareSnapshots, StoredEdgeRowsOfOlderShapesAndTheListLimit) {
  ParsedBaseline parsed = parse_baseline(R"({"symbols": [], "edges": [
      {"from_id": "a::f::1", "to_id": "b::g::2"}, {"source": "", "target": "x"}, {"source": "a::f::1", "target": null}],
      "scan_time": "t", "project_path": "/p", "file_count": 0, "symbol_count": 0, "edge_count": 3,
      "_schema_version": 1})");
  ASSERT_EQ(parsed.status, ParsedBaseline::Status::kOk);
  ASSERT_EQ(parsed.cache.edges.size(), 3u);
  EXPECT_EQ(parsed.cache.edges[0], (EdgeIdentity{"a::f::1", "b::g::2", "call"}));
  // Unusable rows keep their place as empty entries, so three rows still give three elements.
  EXPECT_FALSE(parsed.cache.edges[1]);
  EXPECT_FALSE(parsed.cache.edges[2]);

  RepoGraph g;
  g.add_edge("a::f::1", "b::g::2", 0.5, "call");  // the same identity as the stored row
  for (int i = 0; i < 25; ++i) g.add_edge("a::f::1", "c::h" + std::to_string(i) + "::1", 0.5, "call");
  Json result = compare_graph_snapshots(snapshot_of(g), {}, parsed.cache.edges);
  // Of the 26 edges one matches the stored row, leaving 25. The summary counts them all, while the
  // list below stops at 20.
  EXPECT_EQ(result["summary"]["edges_added"], 25);
  // The two empty entries are not reported as removed edges.
  EXPECT_EQ(result["summary"]["edges_removed"], 0);
  EXPECT_EQ(result["call_chain_changes"]["new_calls"].size(), 20u);
  EXPECT_EQ(result["call_chain_changes"]["new_calls"][0],
            (Json{{"from", "a::f::1"}, {"to", "c::h0::1"}, {"kind", "call"}}));
}

TEST(ParseBaseline, TellsWhyATextIsNoBaseline) {
  // Has neither leading comma nor closing brace, so each case can put keys before and after it.
  const std::string valid_tail = R"("scan_time": "t", "project_path": "/p", "file_count": 0, "symbol_count": 0,
      "edge_count": 0)";
  struct Case {
    std::string text;
    ParsedBaseline::Status status;
    std::string version;
  };
  // A missing version is reported as "?", and the version is filled in only for a mismatch. With
  // the right version, a missing or extra top-level key or a wrongly typed symbol field refuses
  // the whole text, but a symbol holding just an id is accepted.
  const std::vector<Case> cases = {
      {"{\"symbols\": [", ParsedBaseline::Status::kNotJson, ""},
      {"", ParsedBaseline::Status::kNotJson, ""},
      {"[1, 2]", ParsedBaseline::Status::kNotABaseline, ""},
      {R"({"symbols": [], "edges": [], )" + valid_tail + R"(, "_schema_version": 0})",
       ParsedBaseline::Status::kSchemaMismatch, "0"},
      {R"({"symbols": [], "edges": [], )" + valid_tail + "}", ParsedBaseline::Status::kSchemaMismatch, "?"},
      {R"({"symbols": [], "edges": [], )" + valid_tail + R"(, "_schema_version": 2})",
       ParsedBaseline::Status::kSchemaMismatch, "2"},
      {R"({"symbols": [], )" + valid_tail + R"(, "_schema_version": 1})", ParsedBaseline::Status::kNotABaseline, ""},
      {R"({"symbols": [], "edges": [], "extra": 1, )" + valid_tail + R"(, "_schema_version": 1})",
       ParsedBaseline::Status::kNotABaseline, ""},
      {R"({"symbols": [{"id": "a", "line": "one"}], "edges": [], )" + valid_tail + R"(, "_schema_version": 1})",
       ParsedBaseline::Status::kNotABaseline, ""},
      {R"({"symbols": [7], "edges": [], )" + valid_tail + R"(, "_schema_version": 1})",
       ParsedBaseline::Status::kNotABaseline, ""},
      {R"({"symbols": [{"id": "a"}], "edges": [], )" + valid_tail + R"(, "_schema_version": 1})",
       ParsedBaseline::Status::kOk, ""},
  };
  for (const Case& c : cases) {
    ParsedBaseline parsed = parse_baseline(c.text);
    EXPECT_EQ(parsed.status, c.status) << c.text;
    EXPECT_EQ(parsed.stored_version, c.version) << c.text;
  }
}

// Each test gets a fresh project whose one file defines two functions, one calling the other,
// which is where the symbol count of 2 comes from.
class BaselineFiles : public ::testing::Test {
 protected:
  BaselineFiles() { project_.write("a.py", "def helper(x):\n    return x\n\n\ndef main():\n    return helper(1)\n"); }
  std::string symbols_path() const { return get_cache_paths(project_.root()).first; }
  std::string last_path() const { return get_cache_paths(project_.root()).second; }
  // Clears earlier messages first, so notices_ holds only what this load reported.
  std::optional<SymbolCache> load() {
    notices_.clear();
    return load_cache(project_.root(), [this](const std::string& m) { notices_.push_back(m); });
  }

  TempProject project_;
  std::vector<std::string> notices_;
};

TEST_F(BaselineFiles, SavingTwiceKeepsThePreviousBaselineAsLastSnapshot) {
  BaselineScan scan = scan_project(project_.root());
  save_cache(project_.root(), scan.snapshot);
  std::string first = *read_file_bytes(symbols_path());
  const int64_t first_mtime = file_status(symbols_path())->mtime_ns;
  EXPECT_FALSE(std::filesystem::exists(last_path()));
  save_cache(project_.root(), scan.snapshot);
  EXPECT_EQ(*read_file_bytes(last_path()), first);
  // The old baseline keeps its own modification time as well as its bytes, so the last snapshot
  // still shows when it was first written.
  EXPECT_EQ(file_status(last_path())->mtime_ns, first_mtime);
  std::optional<SymbolCache> cache = load();
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->symbol_count, 2);
  EXPECT_EQ(cache->project_path, project_.root());
  EXPECT_TRUE(notices_.empty());
  Json diff = diff_against_baseline(project_.root(), scan.snapshot);
  EXPECT_EQ(diff["summary"],
            (Json{{"added", 0}, {"removed", 0}, {"modified", 0}, {"edges_added", 0}, {"edges_removed", 0}}));
  for (const std::string key : {"scan_time", "last_scan", "summary", "added_symbols"}) EXPECT_TRUE(diff.contains(key));
}

TEST_F(BaselineFiles, UnusableBaselinesAreReportedAndDeletedOrIgnored) {
  struct Case {
    std::string text;
    std::string notice;  // "" when ignored silently
    bool deleted;
  };
  // Leaves out project_path, which the cases set themselves.
  const std::string tail = R"(, "scan_time": "t", "file_count": 0, "symbol_count": 0, "edge_count": 0)";
  // The second and fourth cases name "/p", which is not the fixture's project, yet neither gives
  // the notice about another project: schema version and structure are decided before ownership.
  // Only broken JSON and a wrong version delete the file.
  const std::vector<Case> cases = {
      {"{not json", "[korvane] Cache file corrupted (" + symbols_path() + "), clearing and re-scanning", true},
      {R"({"symbols": [], "edges": [], "project_path": "/p")" + tail + R"(, "_schema_version": 0})",
       "[korvane] Cache schema version mismatch (cached: v0, current: v1), clearing old cache and re-scanning", true},
      {R"({"symbols": [], "edges": [], "project_path": "/elsewhere")" + tail + R"(, "_schema_version": 1})",
       "[korvane] Cache belongs to another project (/elsewhere), ignoring it", false},
      {R"({"symbols": {}, "edges": [], "project_path": "/p")" + tail + R"(, "_schema_version": 1})", "", false},
  };
  for (const Case& c : cases) {
    write_file_atomically(symbols_path(), std::filesystem::path(symbols_path()).parent_path(), ".t", ".json", c.text);
    EXPECT_FALSE(load()) << c.text;
    EXPECT_EQ(notices_, c.notice.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.notice});
    EXPECT_EQ(std::filesystem::exists(symbols_path()), !c.deleted) << c.text;
    // Runs after load, so it meets either a deleted file or one still there but unusable, and has
    // to give the same error for both.
    Json diff = diff_against_baseline(project_.root(), GraphSnapshot{}, [](const std::string&) {});
    EXPECT_EQ(diff, (Json{{"error", "No cache found. Run cache save first."}}));
  }
}

}  // namespace
}  // namespace korvane
