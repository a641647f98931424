// The query, search and state-map commands run as the real binary on small projects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_korvane.h"
#include "support/temp_project.h"
#include "util/json.h"

namespace korvane {
namespace {

using testing_support::RunOutcome;
using testing_support::TempProject;

class TopicCommands : public testing::Test {
 protected:
  RunOutcome run(std::vector<std::string> args) {
    args.insert(args.begin() + 1, {"-p", project_.root()});
    return testing_support::run_korvane_at_home(args, project_.home());
  }
  TempProject project_;
};

TEST_F(TopicCommands, SearchRanksFallsBackAndReportsNothing) {
  RunOutcome empty = run({"search", "-q", "anything"});
  EXPECT_EQ(empty.exit_code, 3);
  EXPECT_EQ(empty.out, "> No symbols found for query: `anything`\n");

  project_.write("billing/discount.py",
                 "def apply_checkout_discount(cart):\n"
                 "    \"\"\"Apply the discount code to the checkout cart.\"\"\"\n"
                 "    return cart\n"
                 "\n"
                 "def unrelated():\n"
                 "    return 1\n");
  RunOutcome found = run({"search", "-q", "where is the checkout discount applied?", "--top-k", "1"});
  EXPECT_EQ(found.exit_code, 0);
  EXPECT_EQ(found.out.substr(0, found.out.find("score=")),
            "Found 1 symbols (backend: BM25)\n\n"
            "## Search results for `where is the checkout discount applied?`\n\n"
            "- **apply_checkout_discount** (function) `billing/discount.py:1` ");

  for (const std::string& query : {std::string("?!*"), std::string("zzz"), std::string(10000, 'x')}) {
    RunOutcome fallback = run({"search", "-q", query});
    EXPECT_EQ(fallback.exit_code, 0);
    EXPECT_EQ(
        fallback.out.rfind("(fallback — no direct matches found)\n\n## Hotspot files (no symbol matches for `", 0), 0u)
        << fallback.out;
    EXPECT_NE(fallback.out.find("- `billing/discount.py` — 2 symbols, semantic density: 2.0\n"), std::string::npos);
  }
  EXPECT_EQ(run({"search", "-q", "discount", "--top-k", "0"}).exit_code, 0);
}

}  // namespace
}  // namespace korvane
