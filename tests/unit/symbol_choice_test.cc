/*
 * Resolves symbol names to one symbol or a message, grades the risk of a change, and turns symbol
 * ids into names and JSON. Each test fills the graph of its own HandMadeEngine through `add` and
 * hands that engine to the function under test. The ids that `add` returns serve as edge ends and
 * as lookup keys, so symbols are added before the edges between them. Messages and notes are
 * compared as text, so a change of wording in the report code shows up here.
 */
#include "report/symbol_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine.h"
#include "support/graph_builder.h"
#include "support/temp_project.h"

using korvane::testing_support::TempProject;

namespace korvane {
namespace {

// An engine over an empty folder whose graph the test fills by hand.
struct HandMadeEngine {
  // `engine` is built from `project.root()`, so `project` has to stay declared first: members are
  // initialised in declaration order and destroyed in reverse.
  TempProject project;
  KorvaneEngine engine{project.root()};

  // The rank is set before the symbol is moved into the graph. The id comes back as a copy, in the
  // form file::name::line, for example `b.py::load::2`.
  std::string add(const std::string& file, const std::string& name, int line, const std::string& kind = "function",
                  double pagerank = 0.0) {
    Symbol s = testing_support::make_symbol(file, name, line, kind);
    s.pagerank = pagerank;
    return testing_support::list_symbol(engine.graph, std::move(s)).id;
  }
};

TEST(SelectSymbolMatch, ManyExactMatchesListTenCandidatesAndTheRest) {
  HandMadeEngine h;
  // Ranks fall from 0.50 to 0.39 without a tie, and the expected list follows them from f0 to f9,
  // leaving f10 and f11 as the "2 more". Sorting by path would put f10 before f2 and fail.
  for (int i = 0; i < 12; ++i) h.add("pkg/f" + std::to_string(i) + ".py", "run", 3, "function", 0.5 - i * 0.01);
  SymbolChoice choice = select_symbol_match(h.engine, "run");
  ASSERT_EQ(choice.symbol, nullptr);
  ASSERT_TRUE(choice.message);
  std::string expected = "> Symbol `run` has multiple candidates; use `--file-path` to specify:\n";
  for (int i = 0; i < 10; ++i) expected += "- `pkg/f" + std::to_string(i) + ".py:3` (function)\n";
  expected +=
      "- ... 2 more candidates\n\nTip: use `--file-path <file>` to specify the target file, e.g.:\n"
      "  korvane call-chain --symbol run --file-path pkg/f0.py";
  EXPECT_EQ(*choice.message, expected);
  EXPECT_EQ(choice.tier, "treesitter");
}

TEST(SelectSymbolMatch, TiersAndFileFilter) {
  HandMadeEngine h;
  // All three names contain "load" when case is ignored, but only `load` equals it exactly. `LOAD`
  // therefore has three loose candidates, and the file filter `c.py` narrows them to one.
  h.add("a.py", "load_user", 1, "function", 0.3);
  h.add("b.py", "load", 2, "function", 0.1);
  h.add("c.py", "loader", 5, "class", 0.2);

  struct Case {
    std::string symbol;
    std::optional<std::string> file;
    std::string chosen;  // "" when no symbol is chosen
    std::string message_start;
    std::string tier;
  };
  const std::vector<Case> cases = {
      {"load", std::nullopt, "b.py::load::2", "", "treesitter"},  // the exact match among fuzzy ones
      {"LOAD", std::nullopt, "", "> Symbol `LOAD` has multiple candidates", "fuzzy"},
      {"LOAD", std::string("c.py"), "c.py::loader::5", "", "treesitter"},
      {"load", std::string("./b.py"), "", "> Symbol `load` not found in `./b.py`", "fuzzy"},
      {"nothing", std::nullopt, "", "> Symbol `nothing` not found", "fuzzy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.symbol + " " + c.file.value_or("-"));
    SymbolChoice choice = select_symbol_match(h.engine, c.symbol, c.file);
    EXPECT_EQ(choice.symbol ? choice.symbol->id : "", c.chosen);
    EXPECT_EQ(choice.message.value_or("").substr(0, c.message_start.size()), c.message_start);
    // An empty `message_start` makes the prefix check above pass for any message, so this line is
    // what demands that a chosen symbol comes with no message.
    EXPECT_EQ(choice.message.has_value(), !c.message_start.empty());
    EXPECT_EQ(choice.tier, c.tier);
  }
}

TEST(AssessRisk, StructureDomainAndChangeType) {
  HandMadeEngine h;
  std::string login = h.add("src/auth/login.ts", "login", 1, "function", 0.02);
  // Each caller sits in a file of its own, so the ten call edges become the "10 files" of the
  // first expected note.
  for (int i = 0; i < 10; ++i) {
    std::string other = h.add("src/n" + std::to_string(i) + ".ts", "use" + std::to_string(i), 1);
    h.engine.graph.add_edge(other, login, 0.5, "call");
  }
  ChangeRisk risk = assess_risk({"src/auth/login.ts"}, {}, h.engine);
  EXPECT_EQ(risk.level, "high");  // 4 + 1 + 3
  EXPECT_EQ(risk.notes,
            (std::vector<std::string>{"`src/auth/login.ts` associated with 10 files, very high blast radius",
                                      "touches medium-risk domain (terminal/config/build)"}));

  struct Case {
    std::vector<std::string> targets;
    std::vector<std::string> affected;
    std::string level;
    std::vector<std::string> notes;
  };
  // None of these paths was added to the graph, so the results rest on the path texts alone. The
  // last case shows that affected paths count towards the domain as well as targets.
  const std::vector<Case> cases = {
      {{"src/auth_service.ts"}, {}, "low", {}},  // "auth" is not a whole word there
      {{"db/session.py"}, {"db/database.py"}, "high", {"touches high-risk domain (auth/security/data persistence)"}},
      // "config" is a whole word between the dots: 1 for the domain, 2 for the config file.
      {{"vite.config.ts"}, {}, "medium", {"`vite.config.ts` is a config file change with global impact"}},
      {{"web/package.json", "src/types/user.ts"},
       {},
       "medium",
       {"`web/package.json` is a config file change with global impact",
        "`src/types/user.ts` is a type definition change with wide impact"}},
      {{"tests/test_config.py"}, {}, "low", {}},  // "config" needs a boundary; a test file adds no change type
      {{"unknown/file.go"}, {"build/ci/deploy.sh"}, "medium", {"touches medium-risk domain (terminal/config/build)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.targets.front());
    ChangeRisk r = assess_risk(c.targets, c.affected, h.engine);
    EXPECT_EQ(r.level, c.level);
    EXPECT_EQ(r.notes, c.notes);
  }
}

TEST(SymbolRefs, KnownAndUnknownIds) {
  HandMadeEngine h;
  std::string id = h.add("a.go", "Serve", 7);
  EXPECT_EQ(sym_name(h.engine, id), "Serve");
  EXPECT_EQ(sym_name(h.engine, "a.go::gone::1"), "?");
  EXPECT_EQ(json_dumps(format_symbol_ref(h.engine, id)), R"({"name": "Serve", "file": "a.go", "line": 7})");
  // The placeholders are expected even though the id itself spells out a file, a name and a line:
  // an unknown id is not taken apart.
  EXPECT_EQ(json_dumps(format_symbol_ref(h.engine, "x::y::1")), R"({"name": "?", "file": "?", "line": 0})");
}

}  // namespace
}  // namespace korvane
