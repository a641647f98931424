#include "report/overview_sources.h"

namespace korvane {

// File clustering and the git backend are not part of this build yet: until they are, the overview shows no
// clusters, no heat and no co-change.

std::vector<OverviewCluster> overview_clusters(KorvaneEngine&, int) { return {}; }

std::string overview_git_toplevel(const std::string&) { return ""; }

std::vector<std::string> overview_git_changed_files(const std::string&, int) { return {}; }

std::vector<std::pair<std::string, int64_t>> overview_co_change_neighbors(const std::string&, const std::string&, int,
                                                                          int) {
  return {};
}

}  // namespace korvane
