/*
 * Looks up state definitions by symbol or query in a scanned project and prints them as text or
 * JSON. Arguments are checked before the scan, so a call without a usable selector fails at once
 * with its own exit code. Finding no definition is a normal outcome and still returns success.
 */
#include "cli/commands/state_map.h"

#include <fmt/format.h>

#include "cli/exit_codes.h"
#include "cli/output.h"
#include "cli/project.h"
#include "engine/engine.h"
#include "report/state_map_report.h"
#include "state/state_map.h"
#include "util/json.h"

namespace korvane::cli {
namespace {

// An empty selector selects nothing, so it counts as absent.
std::optional<std::string> given(const std::optional<std::string>& value) {
  return value && !value->empty() ? value : std::nullopt;
}

// An absent value becomes JSON null, so the document has the same keys whichever selector was
// given.
Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

int run_state_map(const std::string& project, int max_files, const std::optional<std::string>& symbol_arg,
                  const std::optional<std::string>& query_arg, bool as_json) {
  // The cleaned copies drive the check and the lookup; an empty --symbol beside a filled --query
  // therefore acts as a lookup by query alone.
  const std::optional<std::string> symbol = given(symbol_arg);
  const std::optional<std::string> query = given(query_arg);
  if (!symbol && !query) {
    write_stderr("[korvane] state-map requires --symbol or --query\n");
    return kExitInvalidArgs;
  }
  try {
    std::shared_ptr<KorvaneEngine> engine = scan_engine(project, max_files);
    std::vector<StateDefinition> definitions =
        find_state_definitions(engine->project_root(), engine->graph, query, symbol);
    if (as_json) {
      Json doc = Json::object();
      doc["command"] = "state-map";
      doc["project"] = engine->project_root();
      // The document echoes the arguments as given, not the cleaned copies: an empty --query shows
      // as "" here, although the lookup treated it as absent.
      doc["query"] = optional_text(query_arg);
      doc["symbol"] = optional_text(symbol_arg);
      Json list = Json::array();
      for (const StateDefinition& d : definitions) list.push_back(to_json(d));
      doc["definitions"] = std::move(list);
      // JSON needs no separate case for an empty result, since the definitions array is then
      // simply empty; the text form prints a sentence instead.
      write_stdout(json_dumps(doc, pretty_json()) + "\n");
    } else if (definitions.empty()) {
      write_stdout(fmt::format("> No state definitions found for symbol={} query={}.\n", symbol.value_or("N/A"),
                               query.value_or("N/A")));
    } else {
      write_stdout(render_state_map(definitions) + "\n");
    }
    return kExitSuccess;
  } catch (const std::exception& error) {
    write_stderr(fmt::format("[korvane] state-map failed: {}\n", error.what()));
    return kExitError;
  }
}

}  // namespace korvane::cli
