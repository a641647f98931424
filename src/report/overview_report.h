// The overview: a size-limited Markdown map of a whole project — what kind of project it is, what to read first,
// supporting files, modules, clusters, entry points, routes, dense files, key symbols and, on request, files that
// git history shows changing together.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "model/constants.h"

namespace korvane {

class KorvaneEngine;

// How much of each section a granularity shows.
struct GranularityLimits {
  int reading_order;
  int modules;
  int hotspots;
  int summary_files;
  int symbols_per_file;
  int supporting_files;
};

// "compact" and "medium" have their own limits; "full" and every other word the largest ones.
GranularityLimits granularity_limits(std::string_view granularity);

// "full" below 50 processed files, "medium" up to 300, "compact" above.
std::string auto_granularity(int64_t processed_files);
std::string auto_granularity(const KorvaneEngine& engine);

// "**Project Type**: … | **Language**: … [| **Framework**: …]", or "" when no file of the graph has a known
// language.
std::string project_summary(KorvaneEngine& engine);

// The overview report, cut to `max_chars` characters (0 or less: no limit). `granularity` "auto" is resolved from
// the number of processed files. With `with_heat`, files git saw change in the last 30 days are marked [HOT]; with
// `with_co_change`, a section lists file pairs that changed together in the last `co_change_days` days. Git
// problems leave those marks and that section out; anything else that fails propagates.
std::string render_overview_report(KorvaneEngine& engine, int64_t max_chars = DEFAULT_OVERVIEW_MAX_CHARS,
                                   bool with_heat = false, bool with_co_change = false,
                                   std::string_view granularity = "auto", int co_change_days = 30);

// Project-relative paths of the files changed between HEAD as it was `days` days ago and HEAD; empty outside a
// repository or when git fails.
std::unordered_set<std::string> get_hot_files(const std::string& project_root, int days = 30);

// The co-change section's lines (heading included), empty when git has no pair to show.
std::vector<std::string> render_co_change_section(KorvaneEngine& engine, int co_change_days = 30);

}  // namespace korvane
