#include "graph/pagerank.h"

#include <cmath>
#include <optional>
#include <vector>

namespace korvane {
namespace {

struct Inflow {
  size_t source;      // index of the source symbol
  double weight;      // the edge's weight
  double out_weight;  // the source's total outgoing weight
};

}  // namespace

int calculate_pagerank(RepoGraph& graph, double damping, int max_iterations, double tolerance) {
  const size_t n = graph.symbols.size();
  if (n == 0) return 0;

  // Symbols are addressed by their position in the (insertion-ordered) symbol map, found from an edge end's
  // interned number; ends that are no symbol have none.
  constexpr uint32_t kNone = RepoGraph::NO_SYMBOL_POSITION;
  const std::vector<uint32_t> position = graph.symbol_positions_by_id();

  // The inflows of every target, in one array grouped by target (first[t] .. first[t + 1]), each group in the
  // order the edges are met; two passes over the edges, one to count and one to place.
  auto for_each_inflow = [&](auto&& visit) {
    for (uint32_t source_number : graph.outgoing.ids()) {
      const std::span<const size_t> edge_indices = graph.outgoing.get(source_number);
      const uint32_t source = position[source_number];
      if (source == kNone) continue;
      double out_weight = 0.0;
      for (size_t e : edge_indices) out_weight += graph.edge(e).weight;
      if (!(out_weight > 0.0)) continue;
      for (size_t e : edge_indices) {
        const Edge& edge = graph.edge(e);
        const uint32_t target = position[edge.target];
        if (target == kNone) continue;  // its share is lost
        visit(target, Inflow{source, edge.weight, out_weight});
      }
    }
  };
  std::vector<size_t> first(n + 1, 0);
  for_each_inflow([&](size_t target, const Inflow&) { ++first[target + 1]; });
  for (size_t t = 0; t < n; ++t) first[t + 1] += first[t];
  std::vector<Inflow> inflows(first[n]);
  std::vector<size_t> placed(first.begin(), first.end() - 1);
  for_each_inflow([&](size_t target, const Inflow& in) { inflows[placed[target]++] = in; });

  std::vector<double> scores(n, 1.0 / static_cast<double>(n));
  std::vector<double> fresh(n);
  const double base = (1.0 - damping) / static_cast<double>(n);
  int iterations = 0;
  while (iterations < max_iterations) {
    ++iterations;
    for (size_t t = 0; t < n; ++t) {
      double rank = base;
      for (size_t i = first[t]; i < first[t + 1]; ++i) {
        const Inflow& in = inflows[i];
        rank += damping * scores[in.source] * in.weight / in.out_weight;
      }
      fresh[t] = rank;
    }
    double total = 0.0;
    for (double value : fresh) total += value;
    if (total == 0.0) total = 1.0;
    double delta = 0.0;
    for (size_t t = 0; t < n; ++t) {
      fresh[t] /= total;
      delta = std::max(delta, std::fabs(fresh[t] - scores[t]));
    }
    scores.swap(fresh);
    if (delta < tolerance) break;
  }

  size_t i = 0;
  for (auto it = graph.symbols.begin(); it != graph.symbols.end(); ++it) it.value().pagerank = scores[i++];
  return iterations;
}

}  // namespace korvane
