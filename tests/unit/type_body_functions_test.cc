#include "engine/type_body_functions.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/engine.h"
#include "support/temp_project.h"

namespace korvane {
namespace {

using testing_support::TempProject;

size_t call_edges_into(const RepoGraph& graph, const std::string& id) {
  size_t n = 0;
  for (size_t e : graph.incoming_of(id)) n += graph.edge(e).kind == "call";
  return n;
}

// A receiverless `new()` in another file never reaches the one `new` of the project when that lies in an impl
// block, whether the file was parsed by this scan or restored from the incremental cache; a free function does.
TEST(TypeBodyFunctions, FullAndIncrementalScansAgree) {
  TempProject project;
  project.write("src/point.rs",
                "pub struct Point {}\n"
                "impl<T> Point {\n"
                "    pub fn new() -> Self { Point {} }\n"
                "}\n"
                "pub fn helper() {}\n");
  project.write("src/main.rs", "fn main() {\n    new();\n    helper();\n}\n");
  for (bool incremental : {false, true}) {
    KorvaneEngine engine(project.root());
    engine.scan(DEFAULT_MAX_FILES, DEFAULT_MAX_SCAN_SECONDS, incremental);
    engine.wait_for_cache_writes();
    EXPECT_EQ(call_edges_into(engine.graph, "src/point.rs::new::3"), 0u) << incremental;
    EXPECT_EQ(call_edges_into(engine.graph, "src/point.rs::helper::5"), 1u) << incremental;
    if (incremental) {
      EXPECT_GT(engine.scan_stats.skipped_files, 0);
    }
  }
}

}  // namespace
}  // namespace korvane
