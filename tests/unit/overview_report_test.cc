/*
 * Renders project overview reports from small graphs built by hand and compares the text, whole or
 * in part, with what those graphs must give. Most cases fill an engine's graph, routes and scan
 * counters directly, without a scan, then call the report or one of its helpers such as the
 * project summary. The git cases instead build a real repository, commit to it several times and
 * scan a subfolder, because hot files and co-change pairs come from commit history. Sizes and
 * counts are chosen to sit on both sides of a limit, so changing a limit in the report code shows
 * up here.
 */
#include "report/overview_report.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "engine/engine.h"
#include "report/report_common.h"
#include "support/git_repo.h"
#include "support/temp_project.h"
#include "topic/related.h"
#include "util/text.h"

namespace korvane {
namespace {

using testing_support::TempProject;

// Puts a newline between entries and none after the last. An entry that itself ends in a newline
// therefore gives a blank line after it, and an empty last entry gives the report its final
// newline.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

// The search resumes one byte after each hit rather than after the whole match, so overlapping
// matches count separately.
size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// An engine over a hand-made graph (nothing is parsed), so every score in a report is known in advance.
struct Fixture {
  TempProject project;
  // Built from project.root(), so project has to stay declared above it: members are constructed
  // in the order of their declaration.
  KorvaneEngine engine{project.root()};

  // Puts the symbol in both places the graph keeps it, the list of ids per file and the symbol
  // table, and returns the id for use in call(). The id holds file, name and line, so ten "div"
  // symbols in one file stay distinct as long as their lines differ.
  std::string add(const std::string& file, const std::string& name, int line, const std::string& kind = "function",
                  const std::string& visibility = "private", double pagerank = 0.0, const std::string& signature = "") {
    Symbol s;
    s.id = file + "::" + name + "::" + std::to_string(line);
    s.name = name;
    s.kind = kind;
    s.file = file;
    s.line = line;
    s.visibility = visibility;
    s.pagerank = pagerank;
    s.signature = signature;
    engine.graph.file_symbols.at(file).push_back(s.id);
    engine.graph.symbols.insert_or_assign(s);
    return s.id;
  }
  void call(const std::string& source, const std::string& target) {
    // The same weight for every call edge, so the caller and callee counts in the expected text
    // depend only on which edges were added.
    engine.graph.add_edge(source, target, 0.5, "call");
  }
  // Bare files: the project summary and granularity only look at paths and counts.
  void files(const std::vector<std::string>& paths) {
    // Each path gets one symbol, named "f", so that the file is present in the graph. The file
    // itself is not written to disk.
    for (const std::string& path : paths) add(path, "f", 1);
  }
};

// Five files whose scores are easy to follow: an entry point calling into src/app.py, a module with a
// high-ranked leaf and a private helper, a page of markup with three functions, and a test.
void build_sample(Fixture& f) {
  const std::string main = f.add("main.py", "main", 1, "function", "public");
  f.add("src/app.py", "App", 3, "class", "exported");
  const std::string run = f.add("src/app.py", "run", 10, "function", "public", 0.025, "def run(x)");
  const std::string helper = f.add("src/app.py", "helper", 20, "function", "private", 0.3);
  f.add("src/util.py", "format_name", 1, "function", "exported");
  f.add("src/util.py", "big", 5, "function", "public", 0.25);
  f.add("src/util.py", "_cache", 9, "function", "private");
  // Ten markup elements against three functions: the page has 13 symbols but a semantic count of
  // 3.0, which shows that elements add nothing to it.
  for (int line = 1; line <= 10; ++line) f.add("web/index.html", "div", line, "element");
  for (int i = 1; i <= 3; ++i) f.add("web/index.html", "f" + std::to_string(i), 10 + i);
  f.add("tests/test_app.py", "test_run", 1);
  // These two edges, main to run and run to helper, are the source of the "callers" and "callees"
  // notes in the expected report; run shows one of each.
  f.call(main, run);
  f.call(run, helper);
  f.engine.routes = {{"GET", "/health", "health", "src/app.py", 30, "fastapi"}};
  // No scan runs on this engine, so its counters are set by hand. The four values differ, so a
  // report that mixed two of them up would not match.
  f.engine.scan_stats.processed_files = 5;
  f.engine.scan_stats.filtered_path_files = 2;
  f.engine.scan_stats.filtered_large_files = 1;
  f.engine.scan_stats.truncated_files = 3;
  // The one file that really exists on disk. It appears under Supporting Files and not among the 5
  // files and 21 symbols, since it is never added to the graph.
  f.project.write("README.md", "# sample\n");
}

TEST(OverviewReport, FullReportSectionsInOrder) {
  Fixture f;
  build_sample(f);
  // The totals can be checked by hand. Symbols are 1 + 3 + 3 + 13 + 1 = 21, and semantic symbols
  // are 1 + 3 + 2.9 + 3.0 + 1 = 10.9. PR is the page rank times 1000, so helper's 0.3 reads 300.0
  // and run's 0.025 reads 25.0. The test file is listed in the reading order but has no section
  // among the key symbols.
  const std::vector<std::string> expected = {
      "# Project Map — root\n",
      "**Files**: 5  **Symbols**: 21  **Semantic symbols**: 10.9  **Edges**: 2  **Filtered paths**: 2  "
      "**Filtered large files**: 1\n",
      "> `max_files` truncated 3 candidate files\n",
      "> **Project Type**: Web Service | **Language**: Python (4f) + HTML (1f) | **Framework**: fastapi\n",
      "## Recommended Reading Order\n",
      "1. `main.py` — Entry point, good starting path for understanding；Symbols 1; key symbols: main",
      "2. `src/app.py` — key symbols concentrated；Symbols 3; key symbols: helper, run, App",
      "3. `src/util.py` — key symbols concentrated；Semantic symbols 2.9(total symbols 3）; key symbols: big, "
      "format_name, _cache",
      "4. `web/index.html` — key symbols concentrated；Semantic symbols 3.0(total symbols 13）; key symbols: f1, f2, "
      "f3",
      "5. `tests/test_app.py` — test verification entry；Symbols 1; key symbols: test_run",
      "",
      "## Supporting Files (non-AST)\n",
      "> Source graph prioritizes source code; key docs, scripts, and configs listed below. Does not replace "
      "AGENTS.md/CLAUDE.md context.\n",
      "- `README.md` — User/project entrypoint（readme）",
      "",
      "## Module Summary\n",
      "- `src/app.py` — 1 files / 3 symbols; representative `src/app.py`; key symbols: helper, run, App",
      "- `src/util.py` — 1 files / Semantic symbols 2.9(total symbols 3）; representative `src/util.py`; key symbols: "
      "big, format_name, _cache",
      "- `web` — 1 files / Semantic symbols 3.0(total symbols 13）; representative `web/index.html`; key symbols: f1, "
      "f2, f3",
      "- `(root)` — 1 files / 1 symbols; representative `main.py`; key symbols: main",
      "- `tests` — 1 files / 1 symbols; representative `tests/test_app.py`; key symbols: test_run",
      "",
      "## Module Clusters (auto-detected)\n",
      "- **.** (1 files): `main.py`",
      "- **src** (1 files): `src/app.py`",
      "- **src** (1 files): `src/util.py`",
      "- **tests** (1 files): `tests/test_app.py`",
      "- **web** (1 files): `web/index.html`",
      "",
      "## Entry Points\n",
      "- `main.py`",
      "",
      "## API Routes",
      "",
      "| Method | Path | Handler | File | Framework |",
      "|--------|------|---------|------|-----------|",
      "| GET | `/health` | `health` | `src/app.py:30` | fastapi |",
      "",
      "## High-Density Files (by semantic symbol density, label/config noise reduced)\n",
      "- [low] `web/index.html` — Semantic symbols 3.0(total symbols 13）",
      "- [low] `src/app.py` — 3  symbols",
      "- [low] `src/util.py` — Semantic symbols 2.9(total symbols 3）",
      "- [low] `main.py` — 1  symbols",
      "- [low] `tests/test_app.py` — 1  symbols",
      "",
      "## Key Implementation Symbols\n",
      "> Implementation symbols ranked by importance; tests, HTML tags, CSS selectors, and JSON keys are "
      "deprioritized.\n",
      "### `main.py`\n",
      "- Reason: Entry point, good starting path for understanding",
      "- [public] **main** `(function)` L1 Score=2.50 PR=0.0  (→ 1 callees)",
      "",
      "### `src/app.py`\n",
      "- Reason: key symbols concentrated",
      "- [private] **helper** `(function)` L20 Score=16.55 PR=300.0  (← 1 callers)",
      "- [public] **run** `(function)` L10 Score=7.50 PR=25.0  (← 1 callers, → 1 callees)  \n  *`def run(x)`*",
      "- [exported] **App** `(class)` L3 Score=2.20 PR=0.0  (type definition)",
      "",
      "### `src/util.py`\n",
      "- Reason: key symbols concentrated",
      "- [public] **big** `(function)` L5 Score=11.00 PR=250.0  (high-importance leaf)",
      "- [exported] **format_name** `(function)` L1 Score=1.75 PR=0.0  (exported)",
      "- [private] **_cache** `(function)` L9 Score=0.47 PR=0.0  (leaf/entry)",
      "",
      "### `web/index.html`\n",
      "- Reason: key symbols concentrated",
      "- [private] **f1** `(function)` L11 Score=0.55 PR=0.0  (leaf/entry)",
      "- [private] **f2** `(function)` L12 Score=0.55 PR=0.0  (leaf/entry)",
      "- [private] **f3** `(function)` L13 Score=0.55 PR=0.0  (leaf/entry)",
      "- [private] **div** `(element)` L1 Score=0.00 PR=0.0  (leaf/entry)",
      "",
  };
  EXPECT_EQ(render_overview_report(f.engine), joined(expected));
  // Heat and co-change fall back to nothing outside a git repository.
  EXPECT_EQ(render_overview_report(f.engine, 0, true, true), joined(expected));
}

TEST(OverviewReport, GranularityFollowsProcessedFiles) {
  Fixture f;
  build_sample(f);
  struct Case {
    int64_t processed;
    std::string title;
    bool reading_and_hotspots;
    size_t module_lines;
    size_t symbol_sections;
  };
  // The values 49/50 and 300/301 sit on either side of the two switches: full below 50 files,
  // medium from 50 to 300, compact above that. The sample has five modules, so the module count
  // cannot change here; compact drops two whole sections and shows three symbol sections instead
  // of four.
  const Case cases[] = {
      {49, "# Project Map — root\n", true, 5, 4},
      {50, "# Project Map — root (medium mode)\n", true, 5, 4},
      {300, "# Project Map — root (medium mode)\n", true, 5, 4},
      {301, "# Project Map — root (compact mode)\n", false, 5, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.processed);
    // Only the counter changes between rounds. The graph stays the same, so a difference between
    // two reports comes from the granularity alone.
    f.engine.scan_stats.processed_files = c.processed;
    std::string report = render_overview_report(f.engine, 0);
    EXPECT_EQ(report.substr(0, report.find('\n') + 1), c.title);
    EXPECT_EQ(report.find("## Recommended Reading Order") != std::string::npos, c.reading_and_hotspots);
    EXPECT_EQ(report.find("## High-Density Files") != std::string::npos, c.reading_and_hotspots);
    // " files / " occurs once in each module summary line, and a newline followed by "### `" once
    // in each symbol section, so counting them counts the lines and sections.
    EXPECT_EQ(occurrences(report, " files / "), c.module_lines);
    EXPECT_EQ(occurrences(report, "\n### `"), c.symbol_sections);
  }
  // An explicit granularity overrides the file count; unknown words read as full.
  f.engine.scan_stats.processed_files = 5;
  EXPECT_EQ(render_overview_report(f.engine, 0, false, false, "compact").find("## Recommended Reading Order"),
            std::string::npos);
  EXPECT_EQ(render_overview_report(f.engine, 0, false, false, "full").rfind("# Project Map — root\n", 0), 0u);
  EXPECT_EQ(granularity_limits("other").hotspots, granularity_limits("full").hotspots);
}

TEST(OverviewReport, CompactModuleSummaryStopsAtFive) {
  Fixture f;
  // Seven modules of one file each. In compact mode the summary ends after the fifth, so "e" is
  // the last one shown and "f" the first one left out.
  f.files({"a/x.py", "b/x.py", "c/x.py", "d/x.py", "e/x.py", "f/x.py", "g/x.py"});
  f.engine.scan_stats.processed_files = 400;
  std::string report = render_overview_report(f.engine, 0);
  EXPECT_NE(report.find("- `e` — "), std::string::npos);
  EXPECT_EQ(report.find("- `f` — "), std::string::npos);
  EXPECT_EQ(auto_granularity(int64_t{0}), "full");
}

TEST(OverviewReport, ClusterLinesShowThreeRepresentatives) {
  Fixture f;
  f.files({"pkg/core/a.py", "pkg/core/b.py", "pkg/core/c.py", "pkg/core/d.py", "tools/run.py"});
  // All four files count in the "core" line, but only the first three are named. The cluster takes
  // the name of the innermost folder, "core" and not "pkg/core".
  std::string report = render_overview_report(f.engine, 0);
  EXPECT_NE(report.find("## Module Clusters (auto-detected)\n\n"
                        "- **core** (4 files): `pkg/core/a.py`, `pkg/core/b.py`, `pkg/core/c.py`\n"
                        "- **tools** (1 files): `tools/run.py`\n\n"),
            std::string::npos)
      << report;
}

TEST(OverviewReport, SizeLimitCutsByCharacters) {
  const std::string twenty_thousand(20000, 'x');
  // The notice is added after the 16000 characters kept, so the result is longer than the limit.
  // Zero and negative limits switch cutting off, and a text exactly as long as the limit is
  // returned unchanged.
  EXPECT_EQ(truncate_output(twenty_thousand, 16000), std::string(16000, 'x') + "\n\n[output truncated]");
  EXPECT_EQ(truncate_output(twenty_thousand, 0), twenty_thousand);
  EXPECT_EQ(truncate_output(twenty_thousand, -5), twenty_thousand);
  EXPECT_EQ(truncate_output(twenty_thousand, 20000), twenty_thousand);
  // Characters, not bytes: the cut never splits a sequence.
  EXPECT_EQ(truncate_output("→→→→", 2), "→→\n\n[output truncated]");
  EXPECT_EQ(truncate_output("→→→→", 4), "→→→→");

  Fixture f;
  build_sample(f);
  std::string full = render_overview_report(f.engine, 0);
  // The limit applies to the finished report: the expected text is the start of the unlimited one
  // plus the notice.
  EXPECT_EQ(render_overview_report(f.engine, 100), std::string(utf8_prefix(full, 100)) + "\n\n[output truncated]");
}

TEST(OverviewReport, EmptyProjectHasOnlyTitleAndTotals) {
  Fixture f;
  // With no symbols the type line and every section are left out, and the semantic count reads
  // "0", not "0.0".
  EXPECT_EQ(render_overview_report(f.engine),
            "# Project Map — root\n\n**Files**: 0  **Symbols**: 0  **Semantic symbols**: 0  **Edges**: 0  "
            "**Filtered paths**: 0  **Filtered large files**: 0\n");
}

TEST(OverviewReport, ProjectSummaryTypesLanguagesAndFrameworks) {
  struct Case {
    std::vector<std::string> files;
    std::string summary;
  };
  // Each case is decided by paths alone. Files in no known language give an empty summary. A
  // config file such as vite.config.ts names the framework even beside a .tsx file, which on its
  // own reads as react. In the six-file case Go and Python tie at two files, Ruby comes third, and
  // Kotlin is dropped.
  const Case cases[] = {
      {{"README.md", "notes.txt"}, ""},
      {{"src/main.rs", "src/tui/app.rs"}, "**Project Type**: TUI App | **Language**: Rust (2f)"},
      {{"src/main.rs", "src/actix_glue.rs"},
       "**Project Type**: Binary/CLI App | **Language**: Rust (2f) | "
       "**Framework**: actix-web"},
      {{"src/lib.rs", "axum_ext/x.rs", "tauri.rs"},
       "**Project Type**: Library | **Language**: Rust (3f) | "
       "**Framework**: axum, tauri"},
      {{"server.py", "util.py"}, "**Project Type**: Web Service | **Language**: Python (2f)"},
      {{"cmd/main.go", "lib/x.c"}, "**Project Type**: Binary/CLI App | **Language**: Go (1f) + C (1f)"},
      // Ties keep the order in which the languages were met; only three are named.
      {{"a.go", "b.py", "c.go", "d.py", "e.rb", "f.kt"},
       "**Project Type**: Application | **Language**: Go (2f) + "
       "Python (2f) + Ruby (1f)"},
      {{"ui/a.tsx", "b.ts", "vite.config.ts"},
       "**Project Type**: Application | **Language**: TS (2f) + TSX (1f) | "
       "**Framework**: vite"},
      {{"ui/a.jsx", "next.config.js"},
       "**Project Type**: Application | **Language**: JS (2f) | **Framework**: next.js"},
      {{"ui/a.tsx"}, "**Project Type**: Application | **Language**: TSX (1f) | **Framework**: react"},
  };
  for (const Case& c : cases) {
    // A new fixture for each case, as files left from the one before would change the language
    // counts.
    Fixture f;
    f.files(c.files);
    EXPECT_EQ(project_summary(f.engine), c.summary) << c.files.front();
  }
  // Route frameworks come first, sorted, and routes make a Web Service only when there are entry points.
  Fixture f;
  f.files({"main.py", "x.ts"});
  f.engine.routes = {{"GET", "/", "h", "x.ts", 1, "express"}, {"GET", "/", "h", "main.py", 1, "fastapi"}};
  EXPECT_EQ(project_summary(f.engine),
            "**Project Type**: Web Service | **Language**: Python (1f) + TS (1f) | **Framework**: express, fastapi");
  // Axum routes in a project whose paths also say "axum": the framework is named once.
  Fixture axum;
  axum.files({"src/main.rs", "axum-demo/src/routes.rs"});
  axum.engine.routes = {{"GET", "/", "h", "src/main.rs", 1, "axum"}};
  EXPECT_EQ(project_summary(axum.engine),
            "**Project Type**: Binary/CLI App | **Language**: Rust (2f) | **Framework**: axum");
  Fixture no_entry;
  no_entry.files({"api.py"});
  no_entry.engine.routes = {{"GET", "/", "h", "api.py", 1, "fastapi"}};
  EXPECT_EQ(project_summary(no_entry.engine),
            "**Project Type**: Application | **Language**: Python (1f) | **Framework**: fastapi");
}

TEST(OverviewReport, ManyRoutesAreSummarisedPerFile) {
  Fixture f;
  f.files({"main.py"});
  // Thirteen routes spread over seven files by i % 7: api0.py gets routes 0 and 7, and api6.py
  // only route 6. Six files are listed and the seventh becomes "1 more", with the table replaced
  // by these lines.
  for (int i = 0; i < 13; ++i) {
    f.engine.routes.push_back(
        {"GET", "/r" + std::to_string(i), "h", "api" + std::to_string(i % 7) + ".py", i, "fastapi"});
  }
  std::string report = render_overview_report(f.engine, 0);
  EXPECT_NE(report.find("## API Routes\n\n- `api0.py` — 2 routes (GETx2)\n"), std::string::npos) << report;
  EXPECT_NE(report.find("- ... 1 more files with routes\n"), std::string::npos);
  EXPECT_EQ(report.find("| Method |"), std::string::npos);
}

// A repository whose project lies in its subfolder app/: a.py and b.py changed together in three commits, c.py
// only in the first.
class OverviewGit : public testing::Test {
 protected:
  void SetUp() override {
    // Co-change results are cached outside the engine, so the cache is emptied before this test
    // builds its own history.
    clear_co_change_cache();
    for (const char* name : {"a", "b", "c"}) {
      project_.write(std::string("app/") + name + ".py", std::string("def ") + name + "():\n    return 1\n");
    }
    project_.write("other/x.py", "def x():\n    return 1\n");
    repo_.commit_all("first");
    // The number written differs in each round. With the same content git would see no change, and
    // the commit would not count for a.py and b.py.
    for (int i = 2; i <= 3; ++i) {
      project_.write("app/a.py", "def a():\n    return " + std::to_string(i) + "\n");
      project_.write("app/b.py", "def b():\n    return " + std::to_string(i) + "\n");
      repo_.commit_all("together " + std::to_string(i));
    }
    // The engine is constructed before SetUp() writes anything, so the scan has to wait until the
    // files and commits exist.
    engine_.scan();
  }

  // The order matters: both the repository and the engine take their path from project_.root().
  TempProject project_;
  testing_support::GitRepo repo_{project_.root()};
  KorvaneEngine engine_{project_.root() + "/app"};
};

TEST_F(OverviewGit, HotFilesLoseTheProjectPrefix) {
  std::unordered_set<std::string> hot = get_hot_files(engine_.project_root());
  // The paths are relative to app/, the project root, and not to the repository root. c.py changed
  // only in the first commit, so it is not hot.
  EXPECT_EQ(hot, (std::unordered_set<std::string>{"a.py", "b.py"}));
  std::string report = render_overview_report(engine_, 0, true);
  EXPECT_NE(report.find("`a.py` [HOT] — "), std::string::npos) << report;
  // The dash directly after the file name shows that c.py has no [HOT] mark.
  EXPECT_NE(report.find("`c.py` — "), std::string::npos);
  EXPECT_EQ(render_overview_report(engine_, 0).find("[HOT]"), std::string::npos);
}

TEST_F(OverviewGit, CoChangePairsAreListedOnceAndOnlyFromTwoCommits) {
  // a.py and b.py share three commits. Each of them shares only the first with c.py, which is too
  // few to be listed, and the pair appears in one direction only.
  EXPECT_EQ(render_co_change_section(engine_),
            (std::vector<std::string>{
                "## Implicit Coupling (Git Co-change)\n",
                "> Files frequently changed together in git history; may indicate implicit dependencies not declared "
                "in code.\n",
                "- `a.py` ↔ `b.py` — co-changed 3 times", ""}));
  std::string report = render_overview_report(engine_, 0, false, true);
  // The comparison runs to the end of the report, so it also requires this section to come last.
  EXPECT_EQ(report.substr(report.find("## Implicit Coupling")),
            "## Implicit Coupling (Git Co-change)\n\n> Files frequently changed together in git history; may indicate "
            "implicit dependencies not declared in code.\n\n- `a.py` ↔ `b.py` — co-changed 3 times\n");
  EXPECT_EQ(render_overview_report(engine_, 0).find("## Implicit Coupling"), std::string::npos);
}

}  // namespace
}  // namespace korvane
