#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <thread>

#include "model/cache_paths.h"
#include "model/records.h"
#include "model/serialize.h"
#include "util/hash.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

TEST(Model, DefaultSymbolSerialisesWithDefaultsInKeyOrder) {
  Symbol s;
  s.id = "a.py::f::1";
  s.name = "f";
  s.kind = "function";
  s.file = "a.py";
  s.line = 1;
  EXPECT_EQ(json_dumps(serialize_symbol(s)),
            R"({"id": "a.py::f::1", "name": "f", "kind": "function", "file": "a.py", "line": 1, "end_line": 0, )"
            R"("col": 0, "visibility": "private", "signature": "", "return_type": "", "params": "", )"
            R"("docstring": "", "pagerank": 0.0})");
  std::string streamed;
  JsonWriter w(streamed, {});
  write_symbol(w, s);
  EXPECT_EQ(streamed, json_dumps(serialize_symbol(s)));
}

TEST(Model, BindingRouteAndEdgeForms) {
  EXPECT_EQ(json_dumps(serialize_export_binding({"x", std::nullopt, std::nullopt, 3, "local"})),
            R"({"exported_name": "x", "source_name": null, "module": null, "line": 3, "kind": "local"})");
  EXPECT_EQ(json_dumps(serialize_import_binding({"a", "b", "./m", 2})),
            R"({"local_name": "a", "imported_name": "b", "module": "./m", "line": 2, "kind": "named"})");
  EXPECT_EQ(json_dumps(serialize_route({"GET", "/x", "h", "a.py", 4, "fastapi"})),
            R"({"method": "GET", "path": "/x", "handler": "h", "file": "a.py", "line": 4, "framework": "fastapi"})");
  RepoGraph graph;
  graph.add_edge("a", "b", 0.35, "import");
  EXPECT_EQ(json_dumps(serialize_edge(graph, graph.edges[0])),
            R"({"source": "a", "target": "b", "weight": 0.35, "kind": "import"})");
}

TEST(Model, CallReferencePartsReadsLooseForms) {
  const std::pair<const char*, CallReference> cases[] = {
      {R"(["f", 3, "member"])", {"f", 3, "member"}},
      {R"(["f", 3, "member", "extra"])", {"f", 3, "member"}},
      {R"(["f", 3])", {"f", 3, "direct"}},
      {R"(["f", 3, null])", {"f", 3, "direct"}},
      {R"(["f", 3, ""])", {"f", 3, "direct"}},
      {R"(["f"])", {"", 0, "direct"}},
      {R"([])", {"", 0, "direct"}},
      {R"({"name": "g", "line": 7, "kind": ""})", {"g", 7, "direct"}},
      {R"({"name": "g", "line": 7, "kind": "member"})", {"g", 7, "member"}},
      {R"({"line": 7})", {"", 7, "direct"}},
      {R"("text")", {"", 0, "direct"}},
      {R"(["f", 7.9])", {"f", 7, "direct"}},
      {R"(["f", 3.3e84])", {"f", 2147483647, "direct"}},
      {R"(["f", -3.3e84])", {"f", -2147483648, "direct"}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(call_reference_parts(json_loads(text)), expected) << text;
}

std::vector<size_t> listed(std::span<const size_t> list) { return {list.begin(), list.end()}; }

TEST(Model, ListMapsCreateOnWriteOnly) {
  RepoGraph g;
  EXPECT_TRUE(g.file_calls.get("a.py").empty());
  EXPECT_FALSE(g.file_calls.contains("a.py"));
  g.file_calls.at("b.py").push_back({"f", 1});
  g.file_calls.at("a.py");
  ASSERT_EQ(g.file_calls.size(), 2u);
  EXPECT_EQ(g.file_calls.begin()->first, "b.py");  // insertion order
  size_t e = g.add_edge("x", "y", 0.5, "call");
  EXPECT_EQ(listed(g.outgoing_of("x")), std::vector<size_t>{e});
  EXPECT_EQ(listed(g.incoming_of("y")), std::vector<size_t>{e});
  EXPECT_EQ(g.find_symbol("x"), nullptr);
}

// Symbols keep the order they were first added in, a replaced one keeps its place, references stay put while many
// more are added, and groups placed at once (with repeats inside a group) end as one-by-one placing would.
TEST(Model, SymbolMapKeepsOrderPlacesAndReferences) {
  auto symbol = [](const std::string& id, int line) {
    Symbol s;
    s.id = id;
    s.name = id;
    s.line = line;
    return s;
  };
  SymbolMap one_by_one;
  SymbolMap grouped;
  std::vector<Symbol> all;
  for (int i = 0; i < 2000; ++i) all.push_back(symbol("f.py::s" + std::to_string(i % 1500) + "::1", i));
  for (const Symbol& s : all) one_by_one.insert_or_assign(s);
  for (size_t start = 0; start < all.size(); start += 37) {
    std::vector<Symbol> group(all.begin() + static_cast<std::ptrdiff_t>(start),
                              all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), start + 37)));
    grouped.insert_or_assign_all(group);
  }
  ASSERT_EQ(one_by_one.size(), 1500u);
  ASSERT_EQ(grouped.size(), 1500u);
  for (size_t i = 0; i < 1500; ++i) {
    const Symbol& a = (one_by_one.begin() + static_cast<std::ptrdiff_t>(i))->second;
    const Symbol& b = (grouped.begin() + static_cast<std::ptrdiff_t>(i))->second;
    EXPECT_EQ(a.id, "f.py::s" + std::to_string(i) + "::1");
    EXPECT_EQ(a.line, i < 500 ? static_cast<int>(i) + 1500 : static_cast<int>(i));  // the last one added wins
    EXPECT_EQ(b.id, a.id);
    EXPECT_EQ(b.line, a.line);
  }

  std::vector<Symbol> repeats = {symbol("a", 1), symbol("b", 2), symbol("a", 3)};
  SymbolMap repeated;
  repeated.insert_or_assign_all(repeats);
  ASSERT_EQ(repeated.size(), 2u);
  EXPECT_EQ(repeated.begin()->first, "a");
  EXPECT_EQ(repeated.at("a").line, 3);

  SymbolMap map;
  const Symbol& first = map.insert_or_assign(symbol("a", 1)).first->second;
  for (int i = 0; i < 5000; ++i) map.insert_or_assign(symbol("x" + std::to_string(i), i));
  EXPECT_EQ(&first, &map.at("a"));
  auto [again, added] = map.insert_or_assign(symbol("a", 9));
  EXPECT_FALSE(added);
  EXPECT_EQ(again - map.begin(), 0);
  EXPECT_EQ(first.line, 9);
  EXPECT_EQ(map.find("x4999")->first, "x4999");
  EXPECT_EQ(map.find("nowhere"), map.end());
  EXPECT_THROW(map.at("nowhere"), std::out_of_range);

  SymbolMap copy = map;
  SymbolMap moved = std::move(map);
  EXPECT_EQ(&moved.at("a"), &first);  // a move keeps the symbols where they are
  map.insert_or_assign(symbol("fresh", 1));
  EXPECT_EQ(map.size(), 1u);
  moved = SymbolMap();
  EXPECT_EQ(copy.at("a").line, 9);
  EXPECT_EQ(copy.size(), 5001u);
  std::vector<std::string> ids;
  for (const auto& [id, s] : copy) {
    if (ids.size() < 2) ids.push_back(id);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "x0"}));
}

// Maps filled apart join in order, their symbols staying where they are; a join that would repeat an id, or that
// would not start a block, is refused and changes nothing.
TEST(Model, SymbolMapsFilledApartJoinInOrder) {
  auto filled = [](const std::string& prefix, size_t count) {
    SymbolMap map;
    for (size_t i = 0; i < count; ++i) {
      Symbol s;
      s.id = prefix + std::to_string(i);
      s.line = static_cast<int>(i);
      map.insert_or_assign(std::move(s));
    }
    return map;
  };
  SymbolMap joined = filled("a", 2 * SymbolMap::kBlockSize);
  SymbolMap second = filled("b", 300);
  const Symbol* kept = &second.at("b7");
  ASSERT_TRUE(joined.append_disjoint(std::move(second)));
  EXPECT_TRUE(second.empty());
  ASSERT_EQ(joined.size(), 2 * SymbolMap::kBlockSize + 300);
  EXPECT_EQ(&joined.at("b7"), kept);
  EXPECT_EQ((joined.begin() + static_cast<std::ptrdiff_t>(2 * SymbolMap::kBlockSize))->first, "b0");
  for (size_t i = 0; i < 300; ++i) EXPECT_EQ(joined.at("b" + std::to_string(i)).line, static_cast<int>(i));
  EXPECT_EQ(joined.at("a511").line, 511);

  SymbolMap repeating = filled("a", 3);
  EXPECT_FALSE(filled("a", SymbolMap::kBlockSize).append_disjoint(std::move(repeating)));
  EXPECT_EQ(repeating.size(), 3u);
  SymbolMap after_partial_block = filled("c", 5);
  EXPECT_FALSE(joined.append_disjoint(std::move(after_partial_block)));
  EXPECT_EQ(after_partial_block.size(), 5u);
  EXPECT_EQ(joined.size(), 2 * SymbolMap::kBlockSize + 300);
  SymbolMap empty;
  EXPECT_TRUE(empty.append_disjoint(filled("d", 2)));
  EXPECT_EQ(empty.at("d1").line, 1);
}

// Edge ends are interned: one number per distinct id, texts that stay put while more are added, and edge lists
// listed in the order they were first made, whatever order the ids were interned in.
TEST(Model, InternedEdgeEnds) {
  RepoGraph g;
  const uint32_t late = g.ids.intern("late");  // interned first, gets its list last
  const char* first_text = g.ids.text(late).data();
  size_t ab = g.add_edge("a", "b", 0.5, "call");
  size_t ba = g.add_edge("b", "a", 0.35, "import");
  g.add_edge_under(late, Edge{g.ids.intern("a"), g.ids.intern("b"), 0.5, "call"});
  for (int i = 0; i < 10000; ++i) g.ids.intern("id" + std::to_string(i));
  const std::string huge(300 << 10, 'h');  // longer than a block of texts
  const uint32_t huge_number = g.ids.intern(huge);
  g.ids.intern("after huge");
  EXPECT_EQ(g.ids.text(late).data(), first_text);
  EXPECT_EQ(g.ids.text(huge_number), huge);
  EXPECT_EQ(g.ids.find(huge), huge_number);
  EXPECT_EQ(g.ids.text(*g.ids.find("after huge")), "after huge");
  EXPECT_EQ(g.ids.text(*g.ids.find("id9999")), "id9999");
  EXPECT_EQ(g.ids.intern("a"), g.edges[ab].source);
  EXPECT_EQ(g.ids.size(), 10005u);
  EXPECT_EQ(g.ids.find("nowhere"), std::nullopt);
  EXPECT_EQ(g.source_of(g.edges[ba]), "b");
  EXPECT_EQ(g.target_of(g.edges[ba]), "a");
  std::vector<std::string> sources;
  for (uint32_t id : g.outgoing.ids()) sources.emplace_back(g.ids.text(id));
  EXPECT_EQ(sources, (std::vector<std::string>{"a", "b", "late"}));
  EXPECT_EQ(listed(g.outgoing_of("late")), std::vector<size_t>{2});  // listed under its key, not the row's source
  EXPECT_EQ(listed(g.incoming_of("b")), (std::vector<size_t>{ab, 2}));
  EXPECT_TRUE(g.outgoing_of("id7").empty());
  EXPECT_FALSE(g.outgoing.contains(*g.ids.find("id7")));

  // A copy outlives its original with lookups of its own; a move keeps the texts where they are.
  auto copy = std::make_unique<RepoGraph>(g);
  RepoGraph moved = std::move(g);
  EXPECT_EQ(moved.ids.text(late).data(), first_text);
  EXPECT_EQ(moved.ids.find("id42"), copy->ids.find("id42"));
  // The moved-from table starts afresh, in blocks of its own: its texts outlive the table it handed its blocks to.
  EXPECT_EQ(g.ids.intern("fresh"), 0u);
  EXPECT_EQ(moved.ids.text(*moved.ids.find("after huge")), "after huge");
  moved = RepoGraph{};
  EXPECT_EQ(g.ids.text(0), "fresh");
  g = RepoGraph{};
  EXPECT_EQ(copy->ids.find("late"), late);
  EXPECT_EQ(copy->source_of(copy->edges[ba]), "b");
  EXPECT_EQ(listed(copy->outgoing_of("late")), std::vector<size_t>{2});
}

// Interning many at once numbers them exactly as interning them one by one: repeats inside a group of lookups and
// across groups, texts already known, growth from an empty table and past a block of texts.
TEST(Model, InterningInBulkNumbersAsOneByOne) {
  std::vector<std::string> texts;
  for (int i = 0; i < 300; ++i) texts.push_back("file" + std::to_string(i % 37) + ".py::f::" + std::to_string(i % 91));
  texts.insert(texts.begin() + 5, 3, "same");  // repeats within one group
  texts.push_back(std::string(300 << 10, 'h'));
  texts.push_back("");
  for (bool known_first : {false, true}) {
    SymbolIds one_by_one;
    SymbolIds bulk;
    if (known_first) {
      for (std::string_view known : {"file3.py::f::3", "late", ""}) one_by_one.intern(known), bulk.intern(known);
    }
    std::vector<uint32_t> expected;
    for (const std::string& text : texts) expected.push_back(one_by_one.intern(text));
    const std::vector<std::string_view> views(texts.begin(), texts.end());
    std::vector<uint32_t> numbers(views.size());
    bulk.intern_each(views, numbers);
    EXPECT_EQ(numbers, expected);
    ASSERT_EQ(bulk.size(), one_by_one.size());
    for (uint32_t n = 0; n < bulk.size(); ++n) EXPECT_EQ(bulk.text(n), one_by_one.text(n));
    EXPECT_EQ(bulk.find("same"), one_by_one.find("same"));
  }
}

// Lists are laid out on first read and again after every change; copies and moves keep them, and threads that
// read a freshly changed set of lists at once all see the same lists.
TEST(Model, EdgeListsKeepTheOrderEntriesWereAdded) {
  EdgeLists lists;
  EXPECT_TRUE(lists.get(3).empty());
  for (uint32_t id : {5, 2, 5}) lists.add(id);  // edges 0, 1, 2
  EXPECT_EQ(listed(lists.get(5)), (std::vector<size_t>{0, 2}));
  EXPECT_EQ(listed(lists.get(2)), std::vector<size_t>{1});
  EXPECT_TRUE(lists.get(3).empty());
  EXPECT_TRUE(lists.get(99).empty());
  for (uint32_t id : {9, 2}) lists.add(id);  // edges 3, 4, after a read
  EXPECT_EQ(listed(lists.get(2)), (std::vector<size_t>{1, 4}));
  EXPECT_EQ(listed(lists.get(9)), std::vector<size_t>{3});
  EXPECT_EQ(lists.ids(), (std::vector<uint32_t>{5, 2, 9}));
  EXPECT_TRUE(lists.contains(9));
  EXPECT_FALSE(lists.contains(3));

  EdgeLists copy = lists;
  EdgeLists moved = std::move(lists);
  for (const EdgeLists* each : {&copy, &moved}) {
    EXPECT_EQ(listed(each->get(5)), (std::vector<size_t>{0, 2}));
    EXPECT_EQ(each->ids(), (std::vector<uint32_t>{5, 2, 9}));
  }
  EXPECT_TRUE(lists.empty());
  EXPECT_TRUE(lists.get(5).empty());
  lists.add(1);  // the moved-from lists start afresh
  EXPECT_EQ(listed(lists.get(1)), std::vector<size_t>{0});

  copy.add(5);  // edge 5
  std::vector<std::vector<size_t>> seen(4);
  std::vector<std::thread> readers;
  for (auto& out : seen) readers.emplace_back([&copy, &out] { out = listed(copy.get(5)); });
  for (std::thread& reader : readers) reader.join();
  for (const auto& out : seen) EXPECT_EQ(out, (std::vector<size_t>{0, 2, 5}));
  EXPECT_EQ(listed(moved.get(5)), (std::vector<size_t>{0, 2}));
}

// Each interned id maps to its symbol's position in the map, on one thread or, for a large graph, several; ids
// without a symbol and symbols without an interned id map to nothing.
TEST(Model, SymbolPositionsByInternedId) {
  for (int count : {3, 20000}) {
    RepoGraph g;
    for (int i = 0; i < count; ++i) {
      Symbol s;
      s.id = "s" + std::to_string(i);
      g.symbols.insert_or_assign(s);
    }
    const uint32_t edge_only = g.ids.intern("not a symbol");
    // Interned in reverse order, and the first symbol never, so numbers and positions differ.
    for (int i = count - 1; i >= 1; --i) g.ids.intern("s" + std::to_string(i));
    const std::vector<uint32_t> positions = g.symbol_positions_by_id();
    ASSERT_EQ(positions.size(), g.ids.size());
    EXPECT_EQ(positions[edge_only], RepoGraph::NO_SYMBOL_POSITION);
    for (int i = 1; i < count; ++i) {
      ASSERT_EQ(positions[*g.ids.find("s" + std::to_string(i))], static_cast<uint32_t>(i)) << count;
    }
  }
}

class CacheDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("korvane-cache-" + std::to_string(getpid()));
    fs::create_directories(root_ / "home");
    old_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", (root_ / "home").c_str(), 1);
  }
  void TearDown() override {
    setenv("HOME", old_home_.c_str(), 1);
    fs::remove_all(root_);
  }
  fs::path root_;
  std::string old_home_;
};

TEST_F(CacheDirTest, LinkedPathsShareOneDirectorySameNamesDoNot) {
  fs::create_directories(root_ / "a" / "proj");
  fs::create_directories(root_ / "b" / "proj");
  fs::create_directory_symlink(root_ / "a" / "proj", root_ / "link");
  std::string real = get_project_cache_dir((root_ / "a" / "proj").string());
  EXPECT_EQ(get_project_cache_dir((root_ / "link").string()), real);
  EXPECT_EQ(get_project_cache_dir((root_ / "a" / "proj" / ".." / "proj").string()), real);
  std::string other = get_project_cache_dir((root_ / "b" / "proj").string());
  EXPECT_NE(other, real);
  std::string key = md5_hex(fs::canonical(root_ / "a" / "proj").string()).substr(0, 8);
  EXPECT_EQ(real, (root_ / "home" / ".cache" / "korvane" / ("proj_" + key)).string());
  EXPECT_TRUE(fs::is_directory(real));
  EXPECT_EQ(fs::path(other).filename().string().substr(0, 5), "proj_");
}

TEST_F(CacheDirTest, TildeMissingTailAndRootAndFileNames) {
  std::string home = (root_ / "home").string();
  EXPECT_EQ(canonical_project_path("~/not/there/.."), home + "/not");
  EXPECT_EQ(fs::path(get_project_cache_dir("/")).filename().string(), "_" + md5_hex("/").substr(0, 8));
  auto [symbols, snapshot] = get_cache_paths("/");
  EXPECT_EQ(fs::path(symbols).filename(), "symbols.json");
  EXPECT_EQ(fs::path(snapshot).filename(), "last_snapshot.json");
  EXPECT_EQ(fs::path(get_session_cache_path("/")).filename(), "session_scan.json");
  EXPECT_EQ(fs::path(get_incremental_cache_path("/")).filename(), "incremental.json");
}

}  // namespace
}  // namespace korvane
