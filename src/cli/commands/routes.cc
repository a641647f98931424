/*
 * Scans a project and prints its HTTP routes as text or JSON, optionally with the places that call
 * them. The consumer lookup runs between scan and output because it needs the scanned file list
 * and routes. Its optional result travels to either output form, where an absent value means the
 * lookup was not requested, as opposed to a lookup that found nothing.
 */
#include "cli/commands/routes.h"

#include <fmt/format.h>

#include <cstdio>
#include <optional>

#include "cli/exit_codes.h"
#include "cli/output.h"
#include "cli/project.h"
#include "report/routes_report.h"
#include "routes/consumers.h"
#include "session/session.h"
#include "util/json.h"

namespace korvane::cli {

namespace {

// Every file of the engine's graph, in the graph's order.
std::vector<std::string> graph_files(const KorvaneEngine& engine) {
  std::vector<std::string> files;
  // One entry is added per key of file_symbols, so the reserved size is exact.
  files.reserve(engine.graph.file_symbols.size());
  for (const auto& entry : engine.graph.file_symbols) files.push_back(entry.first);
  return files;
}

// Turns each map key into an object key holding an array of its consumers, in list order. A key
// with an empty list still appears, with an empty array.
Json consumers_json(const RouteConsumers& consumers) {
  Json out = Json::object();
  for (const auto& [key, list] : consumers) {
    Json rows = Json::array();
    for (const RouteConsumer& c : list) {
      rows.push_back(Json{{"file", c.file},
                          {"line", c.line},
                          {"context", c.context},
                          {"confidence", c.confidence},
                          {"match_type", c.match_type}});
    }
    out[key] = std::move(rows);
  }
  return out;
}

Json routes_json(const KorvaneEngine& engine, const std::optional<RouteConsumers>& consumers) {
  Json routes = Json::array();
  for (const HttpRoute& route : engine.list_routes()) routes.push_back(route_payload(route));
  Json doc = Json::object();
  doc["command"] = "routes";
  doc["project"] = engine.project_root();
  doc["scanStats"] = scan_stats_payload(engine);
  doc["routes"] = std::move(routes);
  // The key is left out when consumers were not requested; a lookup without hits gives an empty
  // object instead.
  if (consumers) doc["consumers"] = consumers_json(*consumers);
  return doc;
}

}  // namespace

int run_routes(const std::string& project, int max_files, bool as_json, bool with_consumers) {
  try {
    std::shared_ptr<KorvaneEngine> engine = scan_engine(project, max_files);
    std::optional<RouteConsumers> consumers;
    if (with_consumers)
      consumers = find_route_consumers(engine->project_root(), graph_files(*engine), engine->list_routes());
    // The text renderer takes a pointer, null when no lookup ran. It points into the local
    // optional, which outlives the call.
    std::string out = as_json ? json_dumps(routes_json(*engine, consumers), pretty_json())
                              : render_routes_report(*engine, consumers ? &*consumers : nullptr);
    out += '\n';
    write_stdout(out);
    return kExitSuccess;
  } catch (const std::exception& error) {
    write_stderr(fmt::format("[korvane] routes failed: {}\n", error.what()));
    return kExitError;
  }
}

}  // namespace korvane::cli
