// Work per file stays linear in the file and inside the scan's time budget, whatever the file looks like.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/file_extraction.h"
#include "engine/precise_edges.h"
#include "parse/adapter.h"
#include "parse/extract.h"
#include "parse/html_nesting.h"
#include "parse/languages.h"
#include "support/temp_project.h"
#include "util/deadline.h"
#include "util/log.h"

namespace korvane {
namespace {

using testing_support::TempProject;

const TreeSitterAdapter& adapter() { return *shared_adapter(); }

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Everything the scan does with one file's text: parse, extract, summarize for the precise call graph.
void process(const std::string& content, std::string_view lang) {
  std::optional<SyntaxTree> tree = adapter().parse(content, lang);
  ASSERT_TRUE(tree) << lang;
  extract_file_facts(adapter(), *tree, lang, "file");
  summarize_for_precise_pass(*tree, lang, "file");
}

// The least processor time of a few runs, which is what the work costs without the noise of a busy machine.
double cpu_seconds_of(const std::string& content, std::string_view lang) {
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    double start = thread_cpu_seconds();
    process(content, lang);
    best = std::min(best, thread_cpu_seconds() - start);
  }
  return best;
}

std::string repeat(std::string_view part, int count) {
  std::string out;
  out.reserve(part.size() * static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) out.append(part);
  return out;
}

// Nesting beyond the bracket guard's window: the guard reads only the first characters.
std::string past_the_guard_window() { return "// " + std::string(MAX_NESTING_SCAN_CHARS, 'x') + "\n"; }

struct Shape {
  const char* label;
  const char* lang;
  std::function<std::string(int)> text;  // a file of this shape with n repetitions
};

// Each shape once quadratic somewhere: ancestor searches per call or per definition, the query cursor's states
// per ancestor, a docstring's previous-sibling search. A file four times as large must cost about four times as
// much, not sixteen.
TEST(BoundedWork, FileFourTimesAsLargeCostsAboutFourTimesAsMuch) {
  const Shape shapes[] = {
      {"call chain", "javascript", [](int n) { return "a" + repeat(".f()", n) + ";\n"; }},
      {"call chain", "python", [](int n) { return "a" + repeat(".f()", n) + "\n"; }},
      {"call chain", "go", [](int n) { return "package a\nfunc g() { a" + repeat(".f()", n) + " }\n"; }},
      {"call chain", "rust", [](int n) { return "fn g() { a" + repeat(".f()", n) + "; }\n"; }},
      {"call chain", "kotlin", [](int n) { return "fun g() { a" + repeat(".f()", n) + " }\n"; }},
      {"call chain", "ruby", [](int n) { return "a" + repeat(".f()", n) + "\n"; }},
      {"nested functions", "javascript",
       [](int n) { return past_the_guard_window() + repeat("function f(){", n) + repeat("}", n) + "\n"; }},
      {"nested classes and methods", "typescript",
       [](int n) { return past_the_guard_window() + repeat("class A{ m(){ ", n) + repeat("} }", n) + "\n"; }},
      {"nested functions", "rust",
       [](int n) { return past_the_guard_window() + repeat("fn f(){", n) + repeat("}", n) + "\n"; }},
  };
  const int n = 2500;
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(fmt::format("{} ({})", shape.label, shape.lang));
    double single = cpu_seconds_of(shape.text(n), shape.lang);
    double fourfold = cpu_seconds_of(shape.text(4 * n), shape.lang);
    // Linear work gives a ratio near 4, quadratic near 16; the floor keeps timer granularity out of it.
    EXPECT_LT(fourfold, 8.0 * std::max(single, 0.002)) << single << "s for n, " << fourfold << "s for 4n";
  }
}

// The ancestors and previous sibling found by the one walk are those the tree-sitter node calls give.
TEST(BoundedWork, AncestorWalkAgreesWithParentAndSiblingCalls) {
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(KORVANE_SOURCE_DIR) + "/tests/fixtures/languages")) {
    std::optional<std::string_view> lang = language_for_path(entry.path().filename().string());
    ASSERT_TRUE(lang);
    std::ifstream in(entry.path(), std::ios::binary);
    std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::optional<SyntaxTree> tree = adapter().parse(source, *lang);
    ASSERT_TRUE(tree);
    std::vector<TSNode> nodes = walk_tree(tree->root());
    std::reverse(nodes.begin(), nodes.end());  // any order will do
    std::vector<int> seen(nodes.size(), 0);
    visit_with_ancestors(tree->root(), nodes, [&](size_t i, const NodeContext& context) {
      ++seen[i];
      TSNode node = nodes[i];
      EXPECT_TRUE(ts_node_eq(context.parent(), ts_node_parent(node))) << *lang << " " << ts_node_type(node);
      size_t depth = 0;
      for (TSNode up = ts_node_parent(node); !ts_node_is_null(up); up = ts_node_parent(up)) ++depth;
      EXPECT_EQ(context.ancestors.size(), depth);
      EXPECT_TRUE(ts_node_eq(context.previous_sibling, ts_node_prev_sibling(node)))
          << *lang << " " << ts_node_type(node) << " at byte " << ts_node_start_byte(node);
    });
    EXPECT_EQ(seen, std::vector<int>(nodes.size(), 1)) << *lang;
  }
}

// Patterns start no deeper than the cursor's bound: the shallow calls of a very deep chain are still found.
TEST(BoundedWork, DeepChainKeepsItsShallowCalls) {
  std::string source = "g(a" + repeat(".f()", 5000) + ");\n";
  std::optional<SyntaxTree> tree = adapter().parse(source, "javascript");
  ASSERT_TRUE(tree);
  FileFacts facts = extract_file_facts(adapter(), *tree, "javascript", "a.js");
  EXPECT_EQ(facts.calls, (std::vector<CallReference>{{"f", 1, "member"}, {"g", 1, "direct"}}));
}

TEST(BoundedWork, HtmlElementDepth) {
  struct Case {
    std::string html;
    int depth;
  };
  const Case cases[] = {
      {"<div><span>x</span><div><b>y</b></div></div>", 3},
      {"<DIV><Div></div></DIV>", 2},
      {"<ul>" + repeat("<li>item", 5000) + "</ul>", 1},  // end tags that may be left out
      {repeat("<div><br><img src=x><input/>", 3), 3},    // void and self-closing elements
      {"<div/><div/>", 0},
      {"<!-- <div><div> --><p>", 0},
      {"<script>if (a <b) { x = '<div>'; }</script><div>", 1},
      {"</div></div><div>", 1},  // never below zero
      {"a < b and c <5", 0},
      {repeat("<div>", 1001), 1001},
  };
  for (const Case& c : cases) EXPECT_EQ(max_element_depth(c.html), c.depth) << c.html.substr(0, 60);
}

// Every <div> opens and closes its angle brackets, so only the element count sees this nesting.
TEST(BoundedWork, DeeplyNestedHtmlIsRefused) {
  std::vector<std::string> lines;
  set_log_sink([&](std::string_view line) { lines.emplace_back(line); });
  std::optional<SyntaxTree> deep = adapter().parse(repeat("<div>", 1001) + repeat("</div>", 1001), "html");
  std::optional<SyntaxTree> allowed = adapter().parse(repeat("<div>", 1000) + repeat("</div>", 1000), "html");
  set_log_sink({});
  EXPECT_FALSE(deep);
  EXPECT_TRUE(allowed);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[WARNING] korvane: Extreme nesting detected (1001 levels), skipping file to prevent "
                          "parser crash"),
            std::string::npos);
}

// Parsing, query runs and tree walks all give up once the thread's deadline has passed.
TEST(BoundedWork, PassedDeadlineStopsEveryStep) {
  // Walks look at the clock every few thousand nodes: this tree has more.
  std::string source = "def f():\n    return g(" + repeat("1, ", DeadlinePoll::STRIDE) + ")\n";
  std::optional<SyntaxTree> tree = adapter().parse(source, "python");
  ASSERT_TRUE(tree);
  std::vector<TSNode> nodes = walk_tree(tree->root());
  ScopedDeadline passed(std::chrono::steady_clock::now() - std::chrono::seconds(1));
  EXPECT_TRUE(deadline_passed());
  EXPECT_THROW(adapter().parse(source, "python"), TimeoutError);
  EXPECT_THROW(adapter().run_queries("python", *tree), TimeoutError);
  EXPECT_THROW(visit_with_ancestors(tree->root(), nodes, [](size_t, const NodeContext&) {}), TimeoutError);
  EXPECT_THROW(visit_tree(tree->root(), DEFAULT_WALK_LIMIT, [](TSNode) {}), TimeoutError);
}

TEST(BoundedWork, DeadlinesNestAndEnd) {
  EXPECT_FALSE(deadline_passed());
  {
    ScopedDeadline later(std::chrono::steady_clock::now() + std::chrono::hours(1));
    EXPECT_FALSE(deadline_passed());
    {
      ScopedDeadline passed(std::chrono::steady_clock::now() - std::chrono::seconds(1));
      EXPECT_THROW(check_deadline(), TimeoutError);
    }
    EXPECT_NO_THROW(check_deadline());
  }
  EXPECT_FALSE(deadline_passed());
}

// A file still being worked on when the budget runs out is given up as that file's failure. The file (1,000
// nested elements, a hundred times over) takes the HTML grammar seconds; the budget is a tenth of a second.
TEST(BoundedWork, FileRunningPastTheBudgetFails) {
  TempProject p;
  p.write("slow.html", repeat(repeat("<div>", 1000) + repeat("</div>", 1000), 100));
  ExtractionContext context{p.root(), &adapter(), int64_t{1} << 30,
                            std::chrono::steady_clock::now() + std::chrono::milliseconds(100)};
  FileOutcome outcome = extract_listed_file(context, "slow.html");
  EXPECT_FALSE(outcome.started_late);
  EXPECT_EQ(outcome.status, FileOutcome::Status::kFailed);
  EXPECT_EQ(outcome.failure_kind, "TimeoutError");
  EXPECT_EQ(outcome.failure_text, "ran past the scan time budget");
  EXPECT_FALSE(deadline_passed());  // the file's deadline ends with it

  // After the budget no file is started at all.
  context.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  FileOutcome late = extract_listed_file(context, "slow.html");
  EXPECT_TRUE(late.started_late);
  EXPECT_EQ(late.status, FileOutcome::Status::kSkipped);
}

}  // namespace
}  // namespace korvane
