#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "resolve/import_resolver.h"
#include "resolver_test_util.h"

namespace korvane {
namespace {

using resolver_testing::Files;
using resolver_testing::Project;

JSImportBinding named(const std::string& local, const std::string& imported, const std::string& module) {
  return {local, imported, module, 1, "named"};
}

// Chain a -> b -> c -> d -> e of `export { x } from "./next"`, with x defined in `definer` only.
Files chain_result(const std::string& definer) {
  Project p;
  const char* files[] = {"a", "b", "c", "d", "e"};
  for (int i = 1; i < 4; ++i) {
    p.export_from(std::string(files[i]) + ".ts", "x", "x", std::string("./") + files[i + 1]);
  }
  p.files({"a.ts", "b.ts", "c.ts", "d.ts", "e.ts"});
  p.symbol(definer + ".ts", "x", "function", 1, 3, "exported");
  return p.resolver().resolve_import_binding_targets("a.ts", named("x", "x", "./b"));
}

TEST(BindingTargets, ReExportChainsStopAfterThreeFiles) {
  EXPECT_EQ(chain_result("c"), Files{"c.ts::x::1"});
  EXPECT_EQ(chain_result("d"), Files{"d.ts::x::1"});  // d examined at depth 2
  EXPECT_EQ(chain_result("e"), Files{});              // e would be depth 3
  EXPECT_EQ(chain_result("b"), Files{"b.ts::x::1"});
}

TEST(BindingTargets, FollowsWildcardsAndDefaults) {
  Project p;
  p.export_all("b.ts", "./c");
  p.symbol("c.ts", "x", "function", 1, 2, "exported");
  p.symbol("c.ts", "hidden", "function", 4, 5, "private");
  p.files({"b.ts"});
  p.export_local("App.tsx", "default", "App");
  p.symbol("App.tsx", "App", "function", 3, 9, "private");
  p.files({"a.ts", "api.ts"});
  ImportResolver& r = p.resolver();
  EXPECT_EQ(r.resolve_import_binding_targets("a.ts", named("x", "x", "./b")), Files{"c.ts::x::1"});
  // Re-export following needs the exported visibility; a non-exported name of c is not reached through b.
  EXPECT_EQ(r.resolve_import_binding_targets("a.ts", named("hidden", "hidden", "./b")), Files{});
  // The last resort trusts the name in the imported file itself.
  EXPECT_EQ(r.resolve_import_binding_targets("a.ts", named("hidden", "hidden", "./c")), Files{"c.ts::hidden::4"});
  EXPECT_EQ(r.resolve_import_binding_targets("a.ts", named("App", "default", "./App")), Files{"App.tsx::App::3"});
  EXPECT_EQ(r.resolve_import_binding_targets("a.ts", {"api", "*", "./api", 1, "namespace"}), Files{});
  EXPECT_EQ(r.resolve_import_binding_targets("a.ts", named("x", "x", "./nowhere")), Files{});
}

TEST(BindingTargets, BarrelCyclesTerminate) {
  Project p;
  p.export_all("one.ts", "./two");
  p.export_all("two.ts", "./one");
  p.symbol("two.ts", "y", "function", 1, 2, "exported");
  p.files({"a.ts", "one.ts"});
  ImportResolver& r = p.resolver();
  EXPECT_EQ(r.resolve_import_binding_targets("a.ts", named("q", "q", "./one")), Files{});
  EXPECT_EQ(r.resolve_import_binding_targets("a.ts", named("y", "y", "./one")), Files{"two.ts::y::1"});
}

TEST(CallingSymbol, InnermostEnclosingSymbol) {
  Project p;
  p.symbol("s.ts", "Store", "class", 1, 40);
  std::string save = p.symbol("s.ts", "save", "method", 10, 20);
  p.symbol("s.ts", "oneLiner", "function", 30);  // end unknown: covers its own line
  std::string inner = p.symbol("s.ts", "inner", "function", 12, 14, "private", 4);
  p.symbol("s.ts", "lambda", "anonymous_function", 12, 14, "private", 8);
  p.graph.file_symbols.at("s.ts").push_back("s.ts::ghost::1");  // listed but not in the graph
  ImportResolver& r = p.resolver();
  EXPECT_EQ(r.resolve_calling_symbol("s.ts", 11), save);
  EXPECT_EQ(r.resolve_calling_symbol("s.ts", 13), inner);  // same span: the smaller column wins
  EXPECT_EQ(r.resolve_calling_symbol("s.ts", 30), "s.ts::oneLiner::30");
  EXPECT_EQ(r.resolve_calling_symbol("s.ts", 1), "s.ts::Store::1");
  EXPECT_EQ(r.resolve_calling_symbol("s.ts", 45), std::nullopt);
  EXPECT_EQ(r.resolve_calling_symbol("other.ts", 1), std::nullopt);
}

// The interval search must agree with a plain scan on any layout of symbols.
TEST(CallingSymbol, AgreesWithPlainScanOnRandomFiles) {
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    Project p;
    int count = 1 + static_cast<int>(random() % 60);
    for (int i = 0; i < count; ++i) {
      int line = 1 + static_cast<int>(random() % 100);
      int end = random() % 4 == 0 ? 0 : line + static_cast<int>(random() % 30);
      p.symbol("f.ts", "s" + std::to_string(i), "function", line, end, "private", static_cast<int>(random() % 3));
    }
    ImportResolver& r = p.resolver();
    for (int line = 0; line <= 135; ++line) {
      const Symbol* best = nullptr;
      for (const std::string& id : p.graph.file_symbols.get("f.ts")) {
        const Symbol& s = p.graph.symbols.at(id);
        int last = std::max(s.end_line, s.line);
        if (s.line > line || line > last) continue;
        auto key = [](const Symbol& x) {
          return std::make_tuple(std::max(x.end_line, x.line) - x.line, -x.line, x.col, x.name);
        };
        if (!best || key(s) < key(*best)) best = &s;
      }
      std::optional<std::string> expected = best ? std::optional<std::string>(best->id) : std::nullopt;
      ASSERT_EQ(r.resolve_calling_symbol("f.ts", line), expected) << "round " << round << " line " << line;
    }
  }
}

// One project for the call-target cases: the caller c.ts, an imported file, and others it does not import.
class CallTarget : public ::testing::Test {
 protected:
  void SetUp() override {
    p.symbol("c.ts", "main", "function", 1, 50);
    p.symbol("c.ts", "helper", "function", 60, 62);
    p.symbol("x.ts", "helper", "function", 5, 6, "exported");
    p.symbol("y.ts", "helper", "function", 5, 6, "exported");
    p.symbol("imp.ts", "helper", "function", 30, 31);
    p.symbol("imp.ts", "save", "method", 3, 4);
    p.symbol("c.ts", "save", "method", 40, 45);
    p.symbol("far.ts", "render", "method", 1, 2);
    p.symbol("x.ts", "only", "function", 1, 2);
    p.symbol("x.ts", "pub", "function", 1, 2, "exported");
    p.symbol("y.ts", "pub", "function", 8, 9);
    p.symbol("y.ts", "Widget", "class", 1, 20);
    p.symbol("c.ts", "local", "function", 70, 71);
  }

  std::optional<std::string> target(const std::string& name, const std::string& kind = "direct") {
    return p.resolver().resolve_call_target("c.ts", name, 10, kind, targets, symbol_targets);
  }

  Project p;
  ImportTargetsByFile targets;
  ImportSymbolTargetsByFile symbol_targets;
};

TEST_F(CallTarget, PrefersImportedThenOwnThenUniqueCandidates) {
  EXPECT_EQ(target("helper"), "c.ts::helper::60");
  targets["c.ts"] = {"imp.ts"};
  EXPECT_EQ(target("helper"), "imp.ts::helper::30");
  EXPECT_EQ(target("only"), "x.ts::only::1");  // the one candidate in the project
  EXPECT_EQ(target("pub"), "x.ts::pub::1");    // the one exported candidate
  EXPECT_EQ(target("Widget"), std::nullopt);   // classes are not call targets
  EXPECT_EQ(target("missing"), std::nullopt);
}

TEST_F(CallTarget, BindingTargetsComeFirst) {
  targets["c.ts"] = {"imp.ts"};
  symbol_targets["c.ts"]["helper"] = {"x.ts::helper::5", "y.ts::Widget::1"};
  EXPECT_EQ(target("helper"), "x.ts::helper::5");
  // Several: nearest line wins across files (both are at distance 5 from line 10 here, so path order decides).
  symbol_targets["c.ts"]["helper"] = {"y.ts::helper::5", "x.ts::helper::5"};
  EXPECT_EQ(target("helper"), "x.ts::helper::5");
  // Bound only to non-callable symbols: the imported files decide.
  symbol_targets["c.ts"]["helper"] = {"y.ts::Widget::1"};
  EXPECT_EQ(target("helper"), "imp.ts::helper::30");
}

TEST_F(CallTarget, MemberCallsStayInTheFileOrItsImports) {
  EXPECT_EQ(target("save", "member"), "c.ts::save::40");
  EXPECT_EQ(target("helper", "member"), std::nullopt);  // own helper is a function, not a method
  targets["c.ts"] = {"imp.ts"};
  EXPECT_EQ(target("save", "member"), "imp.ts::save::3");
  EXPECT_EQ(target("helper", "member"), "imp.ts::helper::30");  // imported files offer any callable
  EXPECT_EQ(target("render", "member"), std::nullopt);          // the only render is in a file c.ts does not import
  EXPECT_EQ(target("render"), std::nullopt);                    // nor can a direct call: a method needs a receiver
}

// A call without a receiver cannot reach a method defined in another file in Go, Rust, Python, JavaScript and
// TypeScript, so the project-wide guesses skip methods (and, in Rust, the functions of impl and trait blocks) for
// such calls; every other rule and language keeps them.
TEST(ProjectWideCallGuesses, SkipMethodsForReceiverlessCalls) {
  struct Case {
    const char* caller;
    const char* name;
    const char* kind;
    std::optional<std::string> expected;
  } cases[] = {
      {"main.go", "len", "direct", std::nullopt},  // builtin len() is no call of memChunk.len
      {"main.go", "len", "member", std::nullopt},
      {"Main.java", "len", "direct", "chunk.go::len::3"},
      {"app.py", "save", "direct", std::nullopt},
      {"app.js", "save", "direct", std::nullopt},
      {"app.tsx", "save", "direct", std::nullopt},
      {"app.cpp", "save", "direct", "store.py::save::7"},
      {"main.rs", "new", "direct", std::nullopt},  // Point::new() lies in an impl block
      {"main.go", "new", "direct", std::nullopt},
      {"Main.java", "new", "direct", "point.rs::new::4"},
      {"main.rs", "helper", "direct", "util.rs::helper::1"},
      {"main.go", "run", "direct", "util.go::run::9"},  // the one free run among a method and a function
      {"app.ts", "pub", "direct", "lib.ts::pub::2"},    // the one exported function, beside an exported method
  };
  Project p;
  for (const char* caller : {"main.go", "Main.java", "app.py", "app.js", "app.tsx", "app.cpp", "main.rs", "app.ts"}) {
    p.symbol(caller, "entry", "function", 1, 50);
  }
  p.symbol("chunk.go", "len", "method", 3, 5);
  p.symbol("store.py", "save", "method", 7, 9);
  std::string in_impl = p.symbol("point.rs", "new", "function", 4, 6);
  p.symbol("util.rs", "helper", "function", 1, 2);
  p.symbol("server.go", "run", "method", 2, 3);
  p.symbol("util.go", "run", "function", 9, 12);
  p.symbol("lib.ts", "pub", "function", 2, 3, "exported");
  p.symbol("api.ts", "pub", "method", 5, 6, "exported");
  p.symbol("other.ts", "pub", "function", 8, 9);
  ImportResolver& r = p.resolver();
  r.set_type_body_function_test([&](const Symbol& s) { return s.id == in_impl; });
  for (const Case& c : cases) {
    EXPECT_EQ(r.resolve_call_target(c.caller, c.name, 10, c.kind, {}, {}), c.expected) << c.caller << " " << c.name;
  }
}

TEST_F(CallTarget, ImportedNameWithUnknownTargetIsNotGuessed) {
  p.import_binding("c.ts", "helper", "helper", "some-package");
  p.import_binding("c.ts", "only", "only", "./nowhere");
  EXPECT_EQ(target("helper"), std::nullopt);
  EXPECT_EQ(target("only"), std::nullopt);
  EXPECT_EQ(target("save", "member"), "c.ts::save::40");
}

TEST(PickBestTarget, OrdersByFileDistanceVisibilityPathLine) {
  Project p;
  p.symbol("c.ts", "main", "function", 1, 100);
  p.symbol("c.ts", "f", "function", 90, 91);
  p.symbol("c.ts", "f", "function", 30, 31);
  p.symbol("c.ts", "f", "function", 10, 11, "exported");
  p.symbol("b.ts", "f", "function", 20, 21);
  p.symbol("a.ts", "f", "function", 20, 21, "exported");
  p.symbol("a.ts", "f", "function", 19, 19);
  p.symbol("b.ts", "g", "function", 20, 21);
  p.symbol("a.ts", "g", "function", 20, 21);
  ImportTargetsByFile targets{{"c.ts", {"a.ts", "b.ts"}}};
  ImportResolver& r = p.resolver();
  auto pick = [&](const std::string& file, int line) {
    return r.resolve_call_target(file, "f", line, "direct", targets, {});
  };
  // Only imported files compete when the caller imports some: distance first, then exported, then path.
  EXPECT_EQ(pick("c.ts", 20), "a.ts::f::20");
  EXPECT_EQ(pick("c.ts", 19), "a.ts::f::19");
  EXPECT_EQ(pick("c.ts", 23), "a.ts::f::20");
  EXPECT_EQ(r.resolve_call_target("c.ts", "g", 20, "direct", targets, {}), "a.ts::g::20");  // full tie: path
  // Own file: nearest line, the exported one only on a tie.
  targets.clear();
  EXPECT_EQ(pick("c.ts", 25), "c.ts::f::30");
  EXPECT_EQ(pick("c.ts", 20), "c.ts::f::10");
}

}  // namespace
}  // namespace korvane
