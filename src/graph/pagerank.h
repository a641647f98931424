// Weighted PageRank over the symbol graph.
#pragma once

#include "model/records.h"

namespace korvane {

inline constexpr double PAGERANK_DAMPING = 0.85;
inline constexpr int PAGERANK_MAX_ITERATIONS = 50;
inline constexpr double PAGERANK_TOLERANCE = 1e-06;

// Writes every symbol's `pagerank`. Each edge passes on its weight's share of its source's total outgoing weight
// (edges to ids outside the symbol map count in that total but pass nothing on); after every iteration the scores
// are divided by their sum, so they always total 1. Stops when no score moved by `tolerance` or more, or after
// `max_iterations`. An empty graph is left alone. Returns the number of iterations run.
int calculate_pagerank(RepoGraph& graph, double damping = PAGERANK_DAMPING,
                       int max_iterations = PAGERANK_MAX_ITERATIONS, double tolerance = PAGERANK_TOLERANCE);

}  // namespace korvane
