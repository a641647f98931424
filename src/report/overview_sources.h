// What the overview takes from file clustering and from git history, behind one seam: the module clusters, the
// files changed recently (heat) and the files that change together (co-change). Each answer is empty when its
// source has nothing to say.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace korvane {

class KorvaneEngine;

struct OverviewCluster {
  std::string label;
  int64_t size = 0;
  std::vector<std::string> representatives;  // best first
};

// The largest file clusters, at most `limit`.
std::vector<OverviewCluster> overview_clusters(KorvaneEngine& engine, int limit);

// The git repository's top directory for `project_root`; empty when there is none or git fails.
std::string overview_git_toplevel(const std::string& project_root);

// Repository-relative paths changed between HEAD `days` days ago and HEAD, limited to `project_root`.
std::vector<std::string> overview_git_changed_files(const std::string& project_root, int days);

// The strongest co-change neighbours (repository-relative path, commit count) of `repo_path`, at most `top_n`.
std::vector<std::pair<std::string, int64_t>> overview_co_change_neighbors(const std::string& project_root,
                                                                          const std::string& repo_path, int top_n,
                                                                          int days);

}  // namespace korvane
