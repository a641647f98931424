#include "graph/clusters.h"

#include <tsl/ordered_map.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "model/text_slots.h"
#include "topic/words.h"

namespace korvane {
namespace {

constexpr uint32_t kSeed = 42;
constexpr double kImportLinkWeight = 1.0;
constexpr double kCallLinkWeight = 0.5;
constexpr size_t kMaxRepresentatives = 5;

// One file's neighbours (file indices) with their summed link weights, in the order they were first linked.
using Neighbours = std::vector<std::pair<size_t, double>>;

// The files with a symbol list, ascending, as views of the graph's keys, and their positions by path. Every import
// and call written in a file is looked up here, nearly all in vain, so the table only compares texts whose hashes
// match.
struct FileIndex {
  std::vector<std::string_view> files;
  TextSlots positions;

  explicit FileIndex(const RepoGraph& graph) {
    files.reserve(graph.file_symbols.size());
    for (const auto& [file, ids] : graph.file_symbols) files.emplace_back(file);
    std::sort(files.begin(), files.end());
    positions.grow(2 * files.size());
    for (size_t i = 0; i < files.size(); ++i) {
      const uint32_t hash = TextSlots::hash_of(files[i]);
      positions.set(slot_for(files[i], hash), hash, static_cast<uint32_t>(i));
    }
  }
  std::optional<size_t> find(std::string_view file) const {
    const uint32_t position = positions.number_at(slot_for(file, TextSlots::hash_of(file)));
    if (position == TextSlots::kNone) return std::nullopt;
    return position;
  }

 private:
  size_t slot_for(std::string_view file, uint32_t hash) const {
    return positions.slot_for(hash, [&](uint32_t position) { return files[position] == file; });
  }
};

std::vector<Neighbours> neighbour_weights(const RepoGraph& graph, const FileIndex& index) {
  // Every link is recorded in both directions as it is met. Sorting the records by (file, neighbour, order met)
  // brings each pair's weights together in the order they came, so they add up exactly as they would one by one;
  // a file's neighbours are then put back in the order each was first met. One flat list costs far less than a
  // map per file.
  struct Link {
    size_t from;
    size_t to;
    size_t met;
    double weight;
  };
  std::vector<Link> links;
  auto link = [&](size_t from, std::string_view to, double weight) {
    const std::optional<size_t> other = index.find(to);
    if (!other) return;
    links.push_back({from, *other, links.size(), weight});
    links.push_back({*other, from, links.size(), weight});
  };
  for (size_t i = 0; i < index.files.size(); ++i) {
    for (const std::string& module : graph.file_imports.get(index.files[i])) link(i, module, kImportLinkWeight);
    for (const CallReference& call : graph.file_calls.get(index.files[i])) link(i, call.name, kCallLinkWeight);
  }
  std::sort(links.begin(), links.end(), [](const Link& a, const Link& b) {
    if (a.from != b.from) return a.from < b.from;
    if (a.to != b.to) return a.to < b.to;
    return a.met < b.met;
  });
  std::vector<Neighbours> neighbours(index.files.size());
  std::vector<size_t> first_met;  // of the current file's neighbours, in neighbour order
  for (size_t at = 0; at < links.size();) {
    const size_t from = links[at].from;
    Neighbours& out = neighbours[from];
    first_met.clear();
    while (at < links.size() && links[at].from == from) {
      const size_t to = links[at].to;
      first_met.push_back(links[at].met);
      double sum = 0.0;
      for (; at < links.size() && links[at].from == from && links[at].to == to; ++at) sum += links[at].weight;
      out.emplace_back(to, sum);
    }
    std::vector<size_t> order(out.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return first_met[a] < first_met[b]; });
    Neighbours in_order;
    in_order.reserve(out.size());
    for (size_t i : order) in_order.push_back(out[i]);
    out = std::move(in_order);
  }
  return neighbours;
}

// The starting group of a path: its first two components; a root file whose name starts with "." its name
// without the dots; any other root file "__root__".
std::string initial_group_key(std::string_view path) {
  std::string_view rest = path;
  while (!rest.empty() && (rest.front() == '.' || rest.front() == '/')) rest.remove_prefix(1);
  std::vector<std::string_view> parts;
  while (!rest.empty() && parts.size() < 2) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (!part.empty()) parts.push_back(part);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  if (parts.size() >= 2) return std::string(parts[0]) + "/" + std::string(parts[1]);
  if (parts.size() == 1 && parts[0] != path) return std::string(parts[0]);
  return "__root__";
}

std::vector<int> initial_labels(const FileIndex& index) {
  OrderedMap<int> numbers;
  std::vector<int> labels;
  labels.reserve(index.files.size());
  for (std::string_view file : index.files) {
    auto [it, added] = numbers.emplace(initial_group_key(file), static_cast<int>(numbers.size()));
    labels.push_back(it->second);
  }
  return labels;
}

// The neighbours' strongest label; among equal sums the label met first in neighbour order. Sums are kept per
// label number in arrays reused from call to call.
class StrongestLabel {
 public:
  explicit StrongestLabel(size_t label_count) : sums_(label_count, 0.0), met_(label_count, false) {}

  int operator()(const Neighbours& neighbours, const std::vector<int>& labels) {
    for (const auto& [other, weight] : neighbours) {
      const int label = labels[other];
      if (!met_[label]) {
        met_[label] = true;
        order_.push_back(label);
      }
      sums_[label] += weight;
    }
    int best = order_.front();
    for (int label : order_) {
      if (sums_[label] > sums_[best]) best = label;
    }
    for (int label : order_) {
      sums_[label] = 0.0;
      met_[label] = false;
    }
    order_.clear();
    return best;
  }

 private:
  std::vector<double> sums_;
  std::vector<bool> met_;
  std::vector<int> order_;  // labels in the order first met
};

void propagate(const std::vector<Neighbours>& neighbours, std::vector<int>& labels, int max_iterations) {
  Mt19937 generator({kSeed});
  std::vector<size_t> order(labels.size());
  const int largest = labels.empty() ? 0 : *std::max_element(labels.begin(), labels.end());
  StrongestLabel strongest_label(static_cast<size_t>(largest) + 1);
  for (int pass = 0; pass < max_iterations; ++pass) {
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    generator.shuffle(order);
    bool changed = false;
    for (size_t file : order) {
      if (neighbours[file].empty()) continue;
      int label = strongest_label(neighbours[file], labels);
      if (label != labels[file]) {
        labels[file] = label;
        changed = true;
      }
    }
    if (!changed) break;
  }
}

// Renumbers labels by size, largest first; equal sizes keep the order of first appearance.
std::vector<int> renumber_by_size(const std::vector<int>& labels) {
  tsl::ordered_map<int, int64_t> counts;
  for (int label : labels) ++counts[label];
  std::vector<std::pair<int, int64_t>> ranked(counts.begin(), counts.end());
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  tsl::ordered_map<int, int> number;
  for (size_t i = 0; i < ranked.size(); ++i) number[ranked[i].first] = static_cast<int>(i);
  std::vector<int> out;
  out.reserve(labels.size());
  for (int label : labels) out.push_back(number.at(label));
  return out;
}

std::string parent_dir(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return slash == 0 ? "/" : std::string(path.substr(0, slash));
}

std::string most_frequent_dir(const std::vector<std::string>& members) {
  OrderedMap<int64_t> counts;
  for (const std::string& member : members) ++counts[parent_dir(member)];
  auto best = counts.begin();
  for (auto it = counts.begin(); it != counts.end(); ++it) {
    if (it->second > best->second) best = it;
  }
  return best->first;
}

std::vector<std::string> representatives(const std::vector<std::string>& members) {
  std::vector<std::string> picked;
  for (const std::string& member : members) {
    if (picked.size() == kMaxRepresentatives) break;
    if (!contains_lowered(member, "test")) picked.push_back(member);
  }
  if (picked.empty()) {
    size_t n = std::min(members.size(), kMaxRepresentatives);
    picked.assign(members.begin(), members.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return picked;
}

}  // namespace

// ---- the reference generator -----------------------------------------------------------------------------------

Mt19937::Mt19937(const std::vector<uint32_t>& key) {
  state_[0] = 19650218u;
  for (uint32_t i = 1; i < kN; ++i) state_[i] = 1812433253u * (state_[i - 1] ^ (state_[i - 1] >> 30)) + i;
  uint32_t i = 1;
  size_t j = 0;
  const size_t key_length = key.empty() ? 1 : key.size();
  for (size_t k = std::max<size_t>(kN, key_length); k > 0; --k) {
    uint32_t word = key.empty() ? 0 : key[j];
    state_[i] = (state_[i] ^ ((state_[i - 1] ^ (state_[i - 1] >> 30)) * 1664525u)) + word + static_cast<uint32_t>(j);
    ++i, ++j;
    if (i >= kN) state_[0] = state_[kN - 1], i = 1;
    if (j >= key_length) j = 0;
  }
  for (size_t k = kN - 1; k > 0; --k) {
    state_[i] = (state_[i] ^ ((state_[i - 1] ^ (state_[i - 1] >> 30)) * 1566083941u)) - i;
    ++i;
    if (i >= kN) state_[0] = state_[kN - 1], i = 1;
  }
  state_[0] = 0x80000000u;  // the top bit set assures a non-zero state
}

void Mt19937::twist() {
  constexpr int kM = 397;
  constexpr uint32_t kMatrixA = 0x9908b0dfu;
  for (int k = 0; k < kN; ++k) {
    uint32_t y = (state_[k] & 0x80000000u) | (state_[(k + 1) % kN] & 0x7fffffffu);
    state_[k] = state_[(k + kM) % kN] ^ (y >> 1) ^ ((y & 1u) ? kMatrixA : 0u);
  }
  index_ = 0;
}

uint32_t Mt19937::next() {
  if (index_ >= kN) twist();
  uint32_t y = state_[index_++];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9d2c5680u;
  y ^= (y << 15) & 0xefc60000u;
  y ^= y >> 18;
  return y;
}

uint32_t Mt19937::below(uint32_t n) {
  if (n <= 1) return 0;
  const int bits = 32 - __builtin_clz(n);  // bit length of n
  for (;;) {
    uint32_t value = next() >> (32 - bits);
    if (value < n) return value;
  }
}

// ---- clusters --------------------------------------------------------------------------------------------------

Json to_json(const ClusterRow& row) {
  return Json{{"cluster_id", row.cluster_id},
              {"size", row.size},
              {"label", row.label},
              {"top_dir", row.top_dir},
              {"representatives", row.representatives}};
}

ClusterAssignment detect_file_clusters(const RepoGraph& graph, int max_iterations) {
  const FileIndex index(graph);
  ClusterAssignment out;
  out.reserve(index.files.size());
  if (index.files.size() < 3) {
    for (std::string_view file : index.files) out.emplace(file, 0);
    return out;
  }
  std::vector<int> labels = initial_labels(index);
  propagate(neighbour_weights(graph, index), labels, max_iterations);
  std::vector<int> numbers = renumber_by_size(labels);
  for (size_t i = 0; i < index.files.size(); ++i) out.emplace(index.files[i], numbers[i]);
  return out;
}

std::vector<ClusterRow> format_cluster_summary(const ClusterAssignment& clusters, int top_n) {
  tsl::ordered_map<int, std::vector<std::string>> groups;
  for (const auto& [file, number] : clusters) groups[number].push_back(file);
  std::vector<std::pair<int, std::vector<std::string>>> ordered(groups.begin(), groups.end());
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto& a, const auto& b) { return a.second.size() > b.second.size(); });
  if (top_n < 0) top_n = 0;
  if (ordered.size() > static_cast<size_t>(top_n)) ordered.resize(static_cast<size_t>(top_n));

  std::vector<ClusterRow> rows;
  for (auto& [number, members] : ordered) {
    ClusterRow row;
    row.cluster_id = number;
    row.size = static_cast<int64_t>(members.size());
    row.top_dir = most_frequent_dir(members);
    size_t slash = row.top_dir.rfind('/');
    row.label = slash == std::string::npos ? row.top_dir : row.top_dir.substr(slash + 1);
    row.representatives = representatives(members);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace korvane
