/*
 * Runs file clustering on the engine's graph and returns the result as summary rows.
 */
#include "engine/engine.h"
#include "graph/clusters.h"

namespace korvane {

std::vector<ClusterRow> KorvaneEngine::file_clusters(int limit) const {
  return format_cluster_summary(detect_file_clusters(graph), limit);
}

}  // namespace korvane
