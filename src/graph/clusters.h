// File clusters: groups of files that belong together, found by label propagation over file-to-file links and
// seeded by a grouping on the first two path components. The overview prints the largest few with a label, a size
// and representative files.
//
// The propagation visits files in an order shuffled by a Mersenne Twister with a fixed seed, so the clusters of
// an unchanged project are the same on every run (and equal to those of any other implementation of the
// reference generator and shuffle).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "model/ordered_map.h"
#include "model/records.h"
#include "util/json.h"

namespace korvane {

// File path -> cluster number (0 is the largest cluster), in ascending path order.
using ClusterAssignment = OrderedMap<int>;

struct ClusterRow {
  int cluster_id = 0;
  int64_t size = 0;
  std::string label;                         // last component of top_dir ("." for root files)
  std::string top_dir;                       // the members' most frequent parent directory
  std::vector<std::string> representatives;  // at most 5 members, non-test paths preferred
};

// {"cluster_id", "size", "label", "top_dir", "representatives"}.
Json to_json(const ClusterRow& row);

// Assigns every file of `graph.file_symbols` a cluster. With fewer than 3 files all are in cluster 0. A file's
// links are the entries of its import list (weight 1.0) and the names of its call references (0.5) that are
// exactly the path of another listed file; each counts in both directions. At most `max_iterations` passes.
ClusterAssignment detect_file_clusters(const RepoGraph& graph, int max_iterations = 20);

// The `top_n` largest clusters (ties keep the order of first appearance in `clusters`), largest first.
std::vector<ClusterRow> format_cluster_summary(const ClusterAssignment& clusters, int top_n = 8);

// The MT19937 generator of the published reference implementation, seeded through its array initialisation
// (init_by_array), with the reference shuffle on top. Exposed for tests.
class Mt19937 {
 public:
  explicit Mt19937(const std::vector<uint32_t>& key);

  // The next 32-bit output (genrand_int32).
  uint32_t next();
  // Uniform in [0, n) for n >= 1: the top bit_length(n) bits of an output, drawn again while not below n.
  uint32_t below(uint32_t n);

  // Walks i from size-1 down to 1 and swaps positions i and below(i + 1).
  template <typename T>
  void shuffle(std::vector<T>& items) {
    for (size_t i = items.size(); i-- > 1;) {
      size_t j = below(static_cast<uint32_t>(i + 1));
      std::swap(items[i], items[j]);
    }
  }

 private:
  static constexpr int kN = 624;
  void twist();

  std::array<uint32_t, kN> state_{};
  int index_ = kN;
};

}  // namespace korvane
