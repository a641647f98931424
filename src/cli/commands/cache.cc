/*
 * Saves a snapshot of the project's symbol graph as a baseline and reports what has changed
 * against it. Both commands resolve the project, scan it through the same engine setup and take a
 * snapshot of the graph. Saving then stores the snapshot, while diffing compares it and yields a
 * JSON result that is printed as it is or rendered as text. The save belongs before the edits that
 * are to be measured.
 */
#include "cli/commands/cache.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/exit_codes.h"
#include "cli/output.h"
#include "cli/project.h"
#include "session/session.h"
#include "engine/baseline.h"
#include "util/json.h"

namespace korvane::cli {
namespace {

// Uses standard error so that messages from the comparison do not mix with the report or JSON on
// standard output.
void notice(const std::string& message) { write_stderr(message + "\n"); }

// Gives strings without JSON quotes, null as the fallback and other values serialised, so the
// number 12 becomes "12".
std::string text_of(const Json& value, std::string_view fallback = "") {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return std::string(fallback);
  return json_dumps(value);
}

}  // namespace

// Shared by save and diff so that both scan with the same file limit. With different limits, files
// covered by only one scan could show up as added or removed symbols.
std::shared_ptr<KorvaneEngine> baseline_engine(const std::string& project_root) {
  // The session cache holds exactly what a full scan of the unchanged tree makes, and an incremental scan makes
  // the same graph as a full one, so a baseline never needs to parse files that did not change.
  return scan_engine(project_root, BASELINE_MAX_FILES, /*incremental=*/true);
}

Json diff_project_result(const std::string& project_root) {
  std::shared_ptr<KorvaneEngine> engine = baseline_engine(project_root);
  return diff_against_baseline(project_root, snapshot_of(engine->graph), notice);
}

// Expects a result without an "error" key: apart from last_scan, top-level fields are read without
// testing that they exist.
std::string render_diff_report(const Json& result) {
  const Json& summary = result["summary"];
  std::string last_scan = result.contains("last_scan") ? text_of(result["last_scan"], "unknown") : "unknown";
  std::vector<std::string> lines = {"## Change Detection", "",
                                    fmt::format("**Compare**: {} → {}", last_scan, text_of(result["scan_time"])), ""};
  lines.push_back(fmt::format("- Added symbols: {}", summary["added"].get<int64_t>()));
  lines.push_back(fmt::format("- Removed symbols: {}", summary["removed"].get<int64_t>()));
  lines.push_back(fmt::format("- Modified symbols: {}", summary["modified"].get<int64_t>()));
  lines.push_back(fmt::format("- Added calls: {}", summary["edges_added"].get<int64_t>()));
  lines.push_back(fmt::format("- Removed calls: {}", summary["edges_removed"].get<int64_t>()));
  lines.push_back("");
  const Json& added = result["added_symbols"];
  if (!added.empty()) {
    lines.push_back("**Added symbols** (Top 10):");
    // The count above comes from the summary and is not capped: 25 added symbols print as 25 there
    // but give ten lines here.
    for (size_t i = 0; i < added.size() && i < 10; ++i) {
      lines.push_back(fmt::format("  - `{}` ({}:{})", text_of(added[i]["name"]), text_of(added[i]["file"]),
                                  text_of(added[i]["line"])));
    }
  }
  const Json& calls = result["call_chain_changes"]["new_calls"];
  if (!calls.empty()) {
    lines.push_back("");
    lines.push_back("**Added calls** (Top 10):");
    for (size_t i = 0; i < calls.size() && i < 10; ++i) {
      lines.push_back(fmt::format("  - `{}` -[{}]-> `{}`", edge_end_name(text_of(calls[i]["from"])),
                                  text_of(calls[i]["kind"]), edge_end_name(text_of(calls[i]["to"]))));
    }
  }
  return fmt::format("{}", fmt::join(lines, "\n"));
}

// The project is resolved before the action is checked, so a path that fails gives kExitError even
// when the action is unsupported too.
int run_cache(const std::string& project, const std::string& action) {
  std::string root;
  try {
    root = resolve_project(project);
  } catch (const std::exception& error) {
    write_stderr(fmt::format("{}\n", error.what()));
    return kExitError;
  }
  if (action != "save") {
    write_stderr(fmt::format("[korvane] unsupported cache action: {}\n", action));
    return kExitInvalidArgs;
  }
  try {
    std::shared_ptr<KorvaneEngine> engine = baseline_engine(root);
    GraphSnapshot snapshot = snapshot_of(engine->graph);
    std::string path = save_cache(root, snapshot);
    std::vector<std::string> lines = {
        "✅ Graph baseline saved for a future comparison",
        fmt::format("- Path: `{}`", path),
        fmt::format("- Symbols: {}", snapshot.symbols.size()),
        fmt::format("- Edges: {}", snapshot.edges.size()),
        "- Use before the target edits; saving after edits cannot prove those edits are safe.",
    };
    write_stdout(fmt::format("{}\n", fmt::join(lines, "\n")));
    return kExitSuccess;
  } catch (const std::exception& error) {
    write_stderr(fmt::format("[korvane] cache save failed: {}\n", error.what()));
    return kExitError;
  }
}

int run_diff(const std::string& project, bool as_json) {
  Json result;
  try {
    result = diff_project_result(resolve_project(project));
  } catch (const std::exception& error) {
    write_stderr(fmt::format("{}\n", error.what()));
    return kExitError;
  }
  // A comparison can fail without throwing, by returning an object with "error". This must be
  // caught before rendering, and it goes to standard error in JSON mode too.
  if (result.contains("error")) {
    write_stderr(fmt::format("{}\n", text_of(result["error"])));
    return kExitError;
  }
  write_stdout((as_json ? json_dumps(result, pretty_json()) : render_diff_report(result)) + "\n");
  return kExitSuccess;
}

}  // namespace korvane::cli
