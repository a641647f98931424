/*
 * Checks the way from source text to call edges stage by stage. The language sections write small
 * sources into a TestTree, run one analyser over them and compare the ModuleInfo it returns;
 * several then pass the module map to resolve_precise_edges. The resolution rules are tested on
 * modules built by hand, and the merge into a RepoGraph on a graph built by hand. The last test
 * joins the stages, with symbols extracted from the same sources. Expected line numbers count from
 * 1 at the opening of each embedded source, so a line inserted into a sample shifts the
 * expectations for what follows it.
 */
#include "parse/callgraph/callgraph.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "discovery_test_tree.h"
#include "engine/precise_edges.h"
#include "parse/adapter.h"
#include "parse/symbols.h"
#include "util/log.h"

namespace korvane {
namespace {

using discovery_testing::TestTree;

// One adapter serves the whole test program. It is built on the first call and handed out as
// const, so tests cannot leave state in it through this reference.
const TreeSitterAdapter& adapter() {
  static TreeSitterAdapter instance;
  return instance;
}

using Entries = std::vector<std::pair<std::string, std::string>>;
using Lines = std::vector<std::pair<std::string, int>>;
using Call = std::tuple<std::string, std::string, int, std::string>;  // name, class, line, caller

// Copies the map in its own iteration order, so a comparison with the vector checks the order of
// the entries as well as their values.
Lines lines_of(const OrderedMap<int>& map) { return Lines(map.begin(), map.end()); }
Entries entries_of(const OrderedMap<std::string>& map) { return Entries(map.begin(), map.end()); }

// Flattens the call sites into comparable tuples in recorded order. An empty class means the call
// is outside any class, and an empty caller means no function was entered.
std::vector<Call> calls_of(const ModuleInfo& info) {
  std::vector<Call> out;
  for (const CallSite& c : info.calls) out.emplace_back(c.name, c.class_name, c.line, c.caller);
  return out;
}

// Renders a class as one string, for example "Store: save@13 flush@16". A class without methods
// gives just its name and the colon, and the order of both classes and methods counts in the
// comparison.
std::vector<std::string> classes_of(const ModuleInfo& info) {
  std::vector<std::string> out;
  for (const auto& [name, cls] : info.classes) {
    std::string row = name + ":";
    for (const auto& [method, line] : cls.methods) row += " " + method + "@" + std::to_string(line);
    out.push_back(row);
  }
  return out;
}

// The module map is a sequence of path and module pairs, so the result shows which files were
// summarised and in what order.
std::vector<std::string> paths_of(const ModuleMap& modules) {
  std::vector<std::string> out;
  for (const auto& entry : modules) out.push_back(entry.first);
  return out;
}

PreciseEdge edge(std::string caller_file, std::string caller, std::string callee_file, int line, std::string kind) {
  return {std::move(caller_file), std::move(caller), std::move(callee_file), line, std::move(kind)};
}

// Collects log lines at debug level while alive.
class LogCapture {
 public:
  // The level and the sink are global settings and the sink holds this object's address, so the
  // object must stay where it was built for as long as it captures.
  LogCapture() {
    set_log_level(LogLevel::kDebug);
    set_log_sink([this](std::string_view line) { lines_.emplace_back(line); });
  }
  // The destructor body runs before lines_ is destroyed, so the sink that appends to it is removed
  // first. The level ends at info, whatever it was before the capture.
  ~LogCapture() {
    set_log_sink({});
    set_log_level(LogLevel::kInfo);
  }
  // Looks for the text within single log lines; a needle spread over two lines is not found.
  bool contains(std::string_view needle) const {
    for (const std::string& line : lines_) {
      if (line.find(needle) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::vector<std::string> lines_;
};

// ------------------------------------------------------------------------------------------------ Python

constexpr const char* kStorePy = R"(import os.path
import utils
from .helpers import fmt as f2, other
from . import sibling
from pkg import *

setup(config(1))

class Store(Base):
    name = make_name()

    @property
    def save(self):
        return os.path.join("a", "b")

    async def flush(self, x=default()):
        self.save()
        def inner():
            self.save()

    class Meta:
        def opts(self):
            pass

def helper():
    logger.info("x")
    utils.slugify("t")

def tail():
    pass

def helper():
    pass

@app.route("/x")
def view():
    render()
)";

constexpr const char* kUtilsImplPy = R"(def slugify(t):
    return t

def logger():
    pass
)";

// Covers the four parts of a Python module summary in one sample. A decorated def is listed at its
// def line, not at the decorator: save is on 13 with @property on 12, and view on 36 with its
// decorator on 35.
TEST(CallgraphPython, ModuleSummary) {
  TestTree tree;
  tree.write("store.py", kStorePy);
  ModuleMap modules = analyze_python_callgraph(tree.root(), {"store.py"}, adapter());
  ASSERT_EQ(modules.size(), 1u);
  const ModuleInfo& info = modules[0].second;
  EXPECT_EQ(info.filepath, "store.py");
  // Methods are direct (possibly decorated) defs of the body; nested classes register under their own name.
  EXPECT_EQ(classes_of(info), (std::vector<std::string>{"Store: save@13 flush@16", "Meta: opts@22"}));
  // Only top-level defs; a redefinition keeps the first position with the later line.
  EXPECT_EQ(lines_of(info.functions), (Lines{{"helper", 32}, {"tail", 29}, {"view", 36}}));
  // Keys are the local names, so an alias replaces the original name. The leading dot of a
  // relative module is dropped, turning .helpers into helpers.fmt, and `from . import sibling`
  // leaves no entry.
  EXPECT_EQ(entries_of(info.imports), (Entries{{"os.path", "os.path"},
                                               {"utils", "utils"},
                                               {"f2", "helpers.fmt"},
                                               {"other", "helpers.other"},
                                               {"*", "pkg.*"}}));
  // Class-body calls are skipped; module-level calls go into their arguments; function calls carry the class on
  // the stack and the innermost def (decorator calls run outside the function they decorate).
  EXPECT_EQ(calls_of(info), (std::vector<Call>{{"setup", "", 7, ""},
                                               {"config", "", 7, ""},
                                               {"os.path.join", "Store", 14, "save"},
                                               {"default", "Store", 16, "flush"},
                                               {"self.save", "Store", 17, "flush"},
                                               {"self.save", "Store", 19, "inner"},
                                               {"logger.info", "", 26, "helper"},
                                               {"utils.slugify", "", 27, "helper"},
                                               {"app.route", "", 35, ""},
                                               {"render", "", 37, "view"}}));
}

// Pins how the text of a call becomes its name. Names are listed outermost call first, since a
// call is recorded before the calls inside it.
TEST(CallgraphPython, CallNames) {
  struct Case {
    const char* statement;
    std::vector<std::string> names;
  };
  // Only the run of plain names at the end of the callee survives: items[0].x.y() becomes x.y, and
  // foo().bar() becomes bar, followed by foo for the inner call. A callee with no such name, like
  // fns[0] or a lambda, records nothing, yet a call inside a lambda argument is still found.
  const Case cases[] = {
      {"self.repo.save()", {"self.repo.save"}},
      {"os.path.join(a, b)", {"os.path.join"}},
      {"foo().bar()", {"bar", "foo"}},
      {"items[0].x.y()", {"x.y"}},
      {"fns[0]()", {}},
      {"(lambda: 1)()", {}},
      {"(obj).run()", {"obj.run"}},
      {"await fetch(lambda: inner())", {"fetch", "inner"}},
  };
  for (const Case& c : cases) {
    TestTree tree;
    // The statement goes into an async function because one of the cases uses await.
    tree.write("m.py", std::string("async def f():\n    ") + c.statement + "\n");
    ModuleMap modules = analyze_python_callgraph(tree.root(), {"m.py"}, adapter());
    ASSERT_EQ(modules.size(), 1u) << c.statement;
    std::vector<std::string> names;
    for (const CallSite& call : modules[0].second.calls) names.push_back(call.name);
    EXPECT_EQ(names, c.names) << c.statement;
  }
}

// Missing files and files with syntax errors are left out of the map, which includes the Python 2
// print statement. A file that is merely not valid UTF-8 is kept, because the lone \xe9 byte sits
// in a comment and the rest still parses.
TEST(CallgraphPython, FilesThatContributeNothing) {
  TestTree tree;
  tree.write("ok.py", "def f():\n    g()\n");
  tree.write("broken.py", "def f(:\n    g()\n");
  tree.write("py2.py", "def f():\n    print \"hello\"\n");
  tree.write("latin1.py", "# caf\xe9\ndef h():\n    pass\n");
  LogCapture log;  // the Latin-1 file's decoding warning
  ModuleMap modules =
      analyze_python_callgraph(tree.root(), {"ok.py", "missing.py", "broken.py", "py2.py", "latin1.py"}, adapter());
  EXPECT_EQ(paths_of(modules), (std::vector<std::string>{"ok.py", "latin1.py"}));
  EXPECT_EQ(lines_of(modules[1].second.functions), (Lines{{"h", 2}}));
}

// Nests 900 calls of f inside each other at module level. Each call adds both a call node and an
// argument list to the syntax tree, so the tree is far deeper than the call count suggests, and no
// call may be lost on the way down.
TEST(CallgraphPython, DeepNestingDoesNotExhaustTheStack) {
  std::string source = "x = ";
  for (int i = 0; i < 900; ++i) source += "f(";
  for (int i = 0; i < 900; ++i) source += ")";
  source += "\n";
  TestTree tree;
  tree.write("deep.py", source);
  ModuleMap modules = analyze_python_callgraph(tree.root(), {"deep.py"}, adapter());
  ASSERT_EQ(modules.size(), 1u);
  EXPECT_EQ(modules[0].second.calls.size(), 900u);
}

// Edges follow the order of the calls in the caller's module. Calls such as os.path.join, default
// and render find no definition in either file and drop out silently.
TEST(CallgraphPython, ResolvedEdges) {
  TestTree tree;
  tree.write("store.py", kStorePy);
  tree.write("utils_impl.py", kUtilsImplPy);
  std::vector<PreciseEdge> edges =
      resolve_precise_edges(analyze_python_callgraph(tree.root(), {"store.py", "utils_impl.py"}, adapter()));
  EXPECT_EQ(edges, (std::vector<PreciseEdge>{
                       // self.save() inside Store.flush, and inside the function nested in it
                       edge("store.py", "flush", "store.py", 13, "method_call"),
                       edge("store.py", "inner", "store.py", 13, "method_call"),
                       // logger.info(): no class logger, but a function logger elsewhere
                       edge("store.py", "helper", "utils_impl.py", 4, "call"),
                       // utils.slugify(): the import's target is not checked against the file
                       edge("store.py", "helper", "utils_impl.py", 1, "import_call"),
                   }));
}

// ------------------------------------------------------------------------------------------------ TypeScript

constexpr const char* kViewTs = R"(import Default, * as NS from "./ns";
import { a, b as c } from './lib';
class View {
  render() { return 1; }
  show() { this.render(); helper(); NS.helper(); }
  #hidden() {}
}
function after() { this.render(); }
const arrow = () => { api.get(); };
const expr = function () { run(); };
const obj = { load: async () => { fetchIt(); } };
function outer() { const cb = function () { work(); }; }
foo().then();
)";

TEST(CallgraphTypeScript, ModuleSummaryAndEdges) {
  TestTree tree;
  tree.write("view.ts", kViewTs);
  // This file contains a JSX element, so it has to be parsed as TSX rather than plain TypeScript
  // for helper to be summarised and reached by the edges below.
  tree.write("helpers.tsx", "export function helper() { return <div className=\"x\" />; }\n");
  ModuleMap modules = analyze_ts_callgraph(tree.root(), {"view.ts", "helpers.tsx"}, adapter());
  ASSERT_EQ(paths_of(modules), (std::vector<std::string>{"view.ts", "helpers.tsx"}));
  const ModuleInfo& info = modules[0].second;
  // The private method #hidden is not listed with the others.
  EXPECT_EQ(classes_of(info), (std::vector<std::string>{"View: render@4 show@5"}));
  // Variables bound to a function count as functions, even nested ones like cb inside outer. The
  // load property of an object literal does not, although it does name the caller of fetchIt
  // below.
  EXPECT_EQ(lines_of(info.functions), (Lines{{"after", 8}, {"arrow", 9}, {"expr", 10}, {"outer", 12}, {"cb", 12}}));
  // The value is the module text alone, so `b as c` maps c to ./lib and the original name b is not
  // kept.
  EXPECT_EQ(entries_of(info.imports), (Entries{{"Default", "./ns"}, {"NS", "./ns"}, {"a", "./lib"}, {"c", "./lib"}}));
  // A variable bound to a function expression gets no symbol, so it never names the caller.
  EXPECT_EQ(calls_of(info), (std::vector<Call>{{"this.render", "View", 5, "show"},
                                               {"helper", "View", 5, "show"},
                                               {"NS.helper", "View", 5, "show"},
                                               {"this.render", "", 8, "after"},
                                               {"api.get", "", 9, "arrow"},
                                               {"run", "", 10, ""},
                                               {"fetchIt", "", 11, "load"},
                                               {"work", "", 12, "outer"},
                                               {"foo().then", "", 13, ""},
                                               {"foo", "", 13, ""}}));
  EXPECT_EQ(lines_of(modules[1].second.functions), (Lines{{"helper", 1}}));

  // this.render() in a plain function after the class carries no class and stays unresolved.
  EXPECT_EQ(resolve_precise_edges(modules), (std::vector<PreciseEdge>{
                                                edge("view.ts", "show", "view.ts", 4, "method_call"),
                                                edge("view.ts", "show", "helpers.tsx", 1, "call"),
                                                edge("view.ts", "show", "helpers.tsx", 1, "import_call"),
                                            }));
}

// With 49 blocks the class is at depth 50 and is still visited; with 50 it is at depth 51 and is
// missed.
TEST(CallgraphTypeScript, WalkStopsBelowDepthFifty) {
  // Each block adds one level below the program node, so the class sits at depth blocks + 1.
  for (auto [blocks, seen] : {std::pair{49, true}, std::pair{50, false}}) {
    std::string source(blocks, '{');
    source += "class Deep { m() {} }";
    source += std::string(blocks, '}');
    TestTree tree;
    tree.write("deep.ts", source);
    ModuleMap modules = analyze_ts_callgraph(tree.root(), {"deep.ts"}, adapter());
    // Reaching the depth limit does not drop the file: a module comes back in both cases, and only
    // the class is absent from the deeper one.
    ASSERT_EQ(modules.size(), 1u);
    EXPECT_EQ(modules[0].second.classes.contains("Deep"), seen) << blocks;
  }
}

// ------------------------------------------------------------------------------------------------ Go

constexpr const char* kServerGo = R"(package main

import (
	"fmt"
	str "strings"
	_ "net/http/pprof"
)

func (s *Server) Start() {
	s.run()
	fmt.Println("x")
}

func (s Server) run() {}

func (p *Pair[K, V]) Get() {}

func later() {
	s.run()
	helper()
	str.ToUpper("a")
}
)";

// Covers receivers, import aliases and edges for Go. s.run() inside Start gives no edge although
// Server has a run method, because the receiver's variable name is not treated like self.
// str.ToUpper() does reach util.go, matched by function name although str stands for the strings
// package.
TEST(CallgraphGo, ModuleSummaryAndEdges) {
  TestTree tree;
  tree.write("server.go", kServerGo);
  tree.write("util.go", "package main\n\nfunc helper() {}\n\nfunc ToUpper(s string) string { return s }\n");
  ModuleMap modules = analyze_go_callgraph(tree.root(), {"server.go", "util.go"}, adapter());
  ASSERT_EQ(modules.size(), 2u);
  const ModuleInfo& info = modules[0].second;
  // Pointer and value receivers are merged, so (s *Server) and (s Server) fill the same class,
  // while a generic receiver keeps its type parameters in the name.
  EXPECT_EQ(classes_of(info), (std::vector<std::string>{"Server: Start@9 run@14", "Pair[K, V]: Get@16"}));
  EXPECT_EQ(lines_of(info.functions), (Lines{{"later", 18}}));
  // An import without a usable alias, including one under the blank name, is keyed by the last
  // part of its path, so net/http/pprof becomes pprof.
  EXPECT_EQ(entries_of(info.imports), (Entries{{"fmt", "fmt"}, {"str", "strings"}, {"pprof", "net/http/pprof"}}));
  // After the method, a later plain function's calls carry the empty class again.
  EXPECT_EQ(calls_of(info), (std::vector<Call>{{"s.run", "Server", 10, "Start"},
                                               {"fmt.Println", "Server", 11, "Start"},
                                               {"s.run", "", 19, "later"},
                                               {"helper", "", 20, "later"},
                                               {"str.ToUpper", "", 21, "later"}}));
  EXPECT_EQ(resolve_precise_edges(modules), (std::vector<PreciseEdge>{
                                                edge("server.go", "later", "util.go", 3, "call"),
                                                edge("server.go", "later", "util.go", 5, "import_call"),
                                            }));
}

// ------------------------------------------------------------------------------------------------ Rust

constexpr const char* kGeomRs = R"(use std::collections::HashMap;
use crate::util::self;
use std::io::{self};

struct Point { x: i32 }

impl Point {
    fn new(x: i32) -> Self { Self::make(x) }
    fn make(x: i32) -> Self { Point { x } }
}

impl Display for Point {
    fn fmt(&self) { self.show(); }
}

impl<T> Stack<T> {
    fn push(&self) {}
}

trait Shape {
    fn area(&self) -> f64 { compute() }
}

fn main() {
    let p = Point::new(1, 2);
    helper();
    p.x.abs();
}

fn helper() {}
)";

// Covers impl blocks, trait bodies and `use` forms for Rust. Self:: inside an impl and the type
// name Point:: outside it both lead to method edges. self.show() has no matching method in Point
// and p.x.abs() has no matching definition, so neither gives an edge.
TEST(CallgraphRust, ModuleSummaryAndEdges) {
  TestTree tree;
  tree.write("geom.rs", kGeomRs);
  tree.write("other.rs", "fn helper() {}\n");
  ModuleMap modules = analyze_rust_callgraph(tree.root(), {"geom.rs", "other.rs"}, adapter());
  ASSERT_EQ(modules.size(), 2u);
  const ModuleInfo& info = modules[0].second;
  // Methods of one type accumulate over its impl blocks; a generic impl keeps its type text.
  EXPECT_EQ(classes_of(info), (std::vector<std::string>{"Point: new@8 make@9 fmt@13", "Stack<T>: push@17"}));
  // A default method in a trait is listed as a plain function, so area appears here and its call
  // to compute carries no class.
  EXPECT_EQ(lines_of(info.functions), (Lines{{"area", 21}, {"main", 24}, {"helper", 30}}));
  EXPECT_EQ(
      entries_of(info.imports),
      (Entries{{"HashMap", "std::collections::HashMap"}, {"util", "crate::util::self"}, {"io", "std::io::{self}"}}));
  EXPECT_EQ(calls_of(info), (std::vector<Call>{{"Self::make", "Point", 8, "new"},
                                               {"self.show", "Point", 13, "fmt"},
                                               {"compute", "", 21, "area"},
                                               {"Point::new", "", 25, "main"},
                                               {"helper", "", 26, "main"},
                                               {"p.x.abs", "", 27, "main"}}));
  // helper() is defined in both files: the one outside the caller's file wins.
  EXPECT_EQ(resolve_precise_edges(modules), (std::vector<PreciseEdge>{
                                                edge("geom.rs", "new", "geom.rs", 9, "method_call"),
                                                edge("geom.rs", "main", "geom.rs", 8, "method_call"),
                                                edge("geom.rs", "main", "other.rs", 1, "call"),
                                            }));
}

// ------------------------------------------------------------------------------------------------ Missing fields

// Optional fields may be absent (a declarator without a value) and trees with syntax errors lack others; such
// TypeScript, Go and Rust files are still summarised.
TEST(CallgraphRobustness, NodesWithoutExpectedFields) {
  struct Case {
    const char* file;
    const char* source;
  };
  // The sources mix unfinished code with legal forms that lack a usual part, such as a computed
  // method name, a Go function without a name or a declaration without a value. The last one
  // starts with bytes that are not valid UTF-8.
  const Case cases[] = {
      {"a.ts", "let pending;\nclass { m() { this."},
      {"b.ts", "import { from\nfunction (\nconst = () =>\nfoo.(\n"},
      {"c.tsx", "const o = { [k]: () => {}, 1: function () {} };\nclass A { [x]() {} }\n<div"},
      {"d.go", "package p\nfunc (\nfunc (s *) M() { x.( }\nimport (\n"},
      {"e.go", "package p\nfunc () {}\nfunc (...) N() {}\n"},
      {"f.rs", "impl {\nfn (\nuse ;\nimpl for X {}\nfn g() { Foo::() }\n"},
      {"g.rs", "\xff\xfe fn h() { x.0(); }\n"},
  };
  TestTree tree;
  std::vector<std::string> ts, go, rs;
  for (const Case& c : cases) {
    tree.write(c.file, c.source);
    // Files are sorted by ending for the three analysers; whatever is neither .go nor .rs goes to
    // the TypeScript list, which takes in both .ts and .tsx.
    std::string_view file = c.file;
    (file.ends_with(".go") ? go : file.ends_with(".rs") ? rs : ts).emplace_back(file);
  }
  LogCapture log;  // decoding warnings
  // Nothing in the damaged TypeScript may resolve to an edge by accident, for instance through an
  // empty name matching another empty name.
  EXPECT_EQ(resolve_precise_edges(analyze_ts_callgraph(tree.root(), ts, adapter())).size(), 0u);
  // The module count must equal the file count, here and for Go and Rust below. This differs from
  // the Python analyser, which leaves out files with syntax errors.
  EXPECT_EQ(analyze_ts_callgraph(tree.root(), ts, adapter()).size(), ts.size());
  EXPECT_EQ(analyze_go_callgraph(tree.root(), go, adapter()).size(), go.size());
  EXPECT_EQ(analyze_rust_callgraph(tree.root(), rs, adapter()).size(), rs.size());
}

// ------------------------------------------------------------------------------------------------ Resolution

ModuleInfo module(std::string path, std::vector<std::pair<std::string, int>> functions,
                  std::vector<std::pair<std::string, std::vector<std::pair<std::string, int>>>> classes,
                  std::vector<std::string> imports, std::vector<CallSite> calls) {
  ModuleInfo info;
  info.filepath = std::move(path);
  // Entries are assigned by key, so a name given twice keeps its first position and takes the
  // later line, as in the analysers' own function maps.
  for (auto& [name, line] : functions) info.functions[name] = line;
  for (auto& [name, methods] : classes) {
    ClassInfo& cls = info.classes[name];
    cls.name = name;
    for (auto& [method, line] : methods) cls.methods[method] = line;
  }
  // An import is mapped to itself; the cases here only need the local name to be present.
  for (auto& local : imports) info.imports[local] = local;
  info.calls = std::move(calls);
  return info;
}

TEST(CallgraphResolve, OrderAndPreferenceRules) {
  ModuleMap modules;
  // The path is copied into the entry before the module is moved into it, because std::move is
  // only a cast and the path comes first in the pair.
  auto add = [&](ModuleInfo info) { modules.emplace_back(info.filepath, std::move(info)); };
  add(module("a.py", {{"own", 1}, {"shared", 2}}, {{"Repo", {{"load", 5}}}}, {"mod"},
             {
                 {"own", "", 10, "f"},           // only in the caller's file: that one
                 {"shared", "", 11, "f"},        // also in b.py: the other file wins
                 {"cls.load", "Repo", 12, "f"},  // cls like self
                 {"Self::load", "Repo", 13, "f"},
                 {"self.load", "", 14, "f"},  // no class: not a method call, and no function "self"
                 {"Repo.load", "", 15, "f"},  // the first class named Repo with load
                 {"mod.own", "", 16, "f"},    // imported, but own is only in the caller's file
                 {"shared", "", 17, ""},      // no caller: no edge
                 {"missing", "", 18, "f"},
             }));
  add(module("b.py", {{"shared", 7}}, {{"Repo", {{"load", 9}}}}, {}, {}));
  // Nine calls give five edges, in call order. Repeats are kept at this stage: cls.load,
  // Self::load and Repo.load give three equal edges, which add_precise_edges would later join into
  // one.
  EXPECT_EQ(resolve_precise_edges(modules), (std::vector<PreciseEdge>{
                                                edge("a.py", "f", "a.py", 1, "call"),
                                                edge("a.py", "f", "b.py", 7, "call"),
                                                edge("a.py", "f", "a.py", 5, "method_call"),
                                                edge("a.py", "f", "a.py", 5, "method_call"),
                                                edge("a.py", "f", "a.py", 5, "method_call"),
                                            }));
}

// ------------------------------------------------------------------------------------------------ Merge

// a.py: class Store (1-20) with methods save (3-5) and flush (7-12); functions helper and twin on 15-16.
// b.py: run (1-3) and a symbol without end line on 5.
RepoGraph sample_graph() {
  RepoGraph graph;
  auto add = [&](std::string file, std::string name, std::string kind, int line, int end_line) {
    Symbol s;
    // Ids have the form file::name::line, so twin and helper stay distinct although they share
    // their lines.
    s.id = file + "::" + name + "::" + std::to_string(line);
    s.name = name;
    s.kind = kind;
    s.file = file;
    s.line = line;
    s.end_line = end_line;
    // Here at() creates the list for a file not seen before, unlike std::map::at, which throws.
    // The order of insertion is the file order that settles ties between equal spans.
    graph.file_symbols.at(file).push_back(s.id);
    graph.symbols.insert_or_assign(s);
  };
  add("a.py", "Store", "class", 1, 20);
  add("a.py", "save", "method", 3, 5);
  add("a.py", "flush", "method", 7, 12);
  add("a.py", "helper", "function", 15, 16);
  add("a.py", "twin", "function", 15, 16);
  add("b.py", "run", "function", 1, 3);
  add("b.py", "CONST", "function", 5, 0);
  return graph;
}

TEST(PreciseEdges, FindSymbolId) {
  RepoGraph graph = sample_graph();
  EXPECT_EQ(find_symbol_id(graph, "a.py", "flush"), "a.py::flush::7");
  EXPECT_EQ(find_symbol_id(graph, "a.py", "Store.flush"), "a.py::flush::7");
  EXPECT_EQ(find_symbol_id(graph, "a.py", "Store"), "a.py::Store::1");
  EXPECT_EQ(find_symbol_id(graph, "a.py", "run"), std::nullopt);
  EXPECT_EQ(find_symbol_id(graph, "c.py", "run"), std::nullopt);

  struct Case {
    const char* file;
    int line;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {"a.py", 3, "a.py::save::3"},                                     // the method, not the class around it
      {"a.py", 6, "a.py::Store::1"}, {"a.py", 15, "a.py::helper::15"},  // equal spans: first in file order
      {"a.py", 21, std::nullopt},    {"b.py", 5, "b.py::CONST::5"},     // no end line: only its own line
      {"b.py", 6, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(find_symbol_id_by_line(graph, c.file, c.line), c.id) << c.file << c.line;
}

TEST(PreciseEdges, AddPreciseEdges) {
  RepoGraph graph = sample_graph();
  graph.add_edge("a.py::flush::7", "a.py::save::3", 0.5, "call");
  // A pair already joined by a call edge gets no precise edge.
  EXPECT_EQ(add_precise_edges(graph, {edge("a.py", "flush", "a.py", 3, "method_call")}), 0u);

  size_t added =
      add_precise_edges(graph, {
                                   edge("a.py", "Store.flush", "b.py", 1, "import_call"),
                                   edge("a.py", "flush", "b.py", 2, "call"),  // same pair again
                                   edge("a.py", "nobody", "b.py", 1, "call"), edge("a.py", "helper", "b.py", 9, "call"),
                                   edge("a.py", "helper", "a.py", 15, "call"),  // to itself
                               });
  EXPECT_EQ(added, 2u);
  ASSERT_EQ(graph.edges.size(), 3u);
  const Edge& first = graph.edges[1];
  EXPECT_EQ(graph.source_of(first), "a.py::flush::7");
  EXPECT_EQ(graph.target_of(first), "b.py::run::1");
  EXPECT_EQ(first.weight, PRECISE_EDGE_WEIGHT);
  // The first edge offered for a pair decides its kind; the later one of kind "call" does not
  // replace it.
  EXPECT_EQ(first.kind, "import_call");
  EXPECT_EQ(graph.source_of(graph.edges[2]), "a.py::helper::15");
  EXPECT_EQ(graph.target_of(graph.edges[2]), "a.py::helper::15");
  // The adjacency lists hold positions in graph.edges, so flush has the edge present from the
  // start at 0 and the new one at 1. Edge 2 belongs to helper.
  EXPECT_EQ(std::vector<size_t>(graph.outgoing_of("a.py::flush::7").begin(), graph.outgoing_of("a.py::flush::7").end()),
            (std::vector<size_t>{0, 1}));
  EXPECT_EQ(graph.incoming_of("b.py::run::1").size(), 1u);
  EXPECT_EQ(graph.incoming_of("b.py::run::1").front(), 1u);
}

TEST(PreciseEdges, PassRunsOnlyForItsFilesAndSwallowsFailures) {
  RepoGraph graph;
  // Calling at() is enough to register the file with an empty symbol list; the pass selects files
  // by name and needs no symbols for that.
  graph.file_symbols.at("app.js");
  graph.file_symbols.at("lib.PY");  // endings are case-sensitive
  bool ran = false;
  CallgraphAnalyzer spy = [&](std::string_view, const std::vector<std::string>&, const TreeSitterAdapter&) {
    ran = true;
    return ModuleMap{};
  };
  // With no matching file the pass returns 0 without calling the analyser at all, which the flag
  // confirms.
  EXPECT_EQ(run_precise_pass(graph, "/nowhere", adapter(), "Python", {".py", ".pyi"}, spy), 0u);
  EXPECT_FALSE(ran);

  graph.file_symbols.at("stubs.pyi");
  std::vector<std::string> seen;
  // The return type has to be written out: the body only throws, so it would otherwise be deduced
  // as void and would not fit the analyser type.
  CallgraphAnalyzer failing = [&](std::string_view, const std::vector<std::string>& files,
                                  const TreeSitterAdapter&) -> ModuleMap {
    seen = files;
    throw std::runtime_error("boom");
  };
  // The failure is logged at debug level, which the capture switches on; it must exist before the
  // pass runs.
  LogCapture log;
  EXPECT_EQ(run_precise_pass(graph, "/nowhere", adapter(), "Python", {".py", ".pyi"}, failing), 0u);
  // Only the matching file reaches the analyser; app.js and lib.PY are filtered out beforehand.
  EXPECT_EQ(seen, (std::vector<std::string>{"stubs.pyi"}));
  EXPECT_TRUE(log.contains("[DEBUG] korvane: Python call graph enrichment failed: boom"));
}

// The caller names the analysers produce must be found among the symbols the scan extracts.
TEST(PreciseEdges, EnrichCallEdgesWithExtractedSymbols) {
  TestTree tree;
  tree.write("store.py", kStorePy);
  tree.write("utils_impl.py", kUtilsImplPy);
  tree.write("view.ts", kViewTs);
  tree.write("helpers.tsx", "export function helper() { return <div className=\"x\" />; }\n");
  RepoGraph graph;
  // The language is given by hand for each file, with TSX separate from TypeScript because
  // helpers.tsx contains JSX.
  for (auto [file, lang] : {std::pair{"store.py", "python"}, std::pair{"utils_impl.py", "python"},
                            std::pair{"view.ts", "typescript"}, std::pair{"helpers.tsx", "tsx"}}) {
    std::ifstream in(tree.path(file), std::ios::binary);
    auto parsed = adapter().parse_owned(std::string(std::istreambuf_iterator<char>(in), {}), lang);
    ASSERT_TRUE(parsed);
    for (Symbol& s : extract_symbols(adapter(), *parsed, lang, file)) {
      graph.file_symbols.at(file).push_back(s.id);
      graph.symbols.insert_or_assign(s);
    }
  }
  LogCapture log;
  // show() calls helper() both plainly and through the namespace import: one pair, one edge.
  EXPECT_EQ(enrich_call_edges(graph, tree.root(), adapter()), 6u);
  std::vector<std::tuple<std::string, std::string, std::string>> got;
  // Edges store their ends in the graph's own form, so source_of and target_of are needed to turn
  // them back into readable ids.
  for (const Edge& e : graph.edges) got.emplace_back(graph.source_of(e), graph.target_of(e), e.kind);
  EXPECT_EQ(got, (std::vector<std::tuple<std::string, std::string, std::string>>{
                     {"store.py::flush::16", "store.py::save::13", "method_call"},
                     {"store.py::inner::18", "store.py::save::13", "method_call"},
                     {"store.py::helper::25", "utils_impl.py::logger::4", "call"},
                     {"store.py::helper::25", "utils_impl.py::slugify::1", "import_call"},
                     {"view.ts::show::5", "view.ts::render::4", "method_call"},
                     {"view.ts::show::5", "helpers.tsx::helper::1", "call"},
                 }));
  // The counts are those of edges really added, four here and two for TypeScript, which together
  // make the six returned. The TypeScript resolver yields three edges, but two of them join the
  // same pair.
  EXPECT_TRUE(log.contains("] korvane: Python precise call graph added 4 edges"));
  EXPECT_TRUE(log.contains("] korvane: TypeScript precise call graph added 2 edges"));
}

}  // namespace
}  // namespace korvane
