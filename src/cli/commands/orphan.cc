// `orphan`: dead-code candidates in confidence tiers, grouped by module, with a checklist before deleting any.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>

#include "cli/commands/verify.h"
#include "cli/exit_codes.h"
#include "cli/output.h"
#include "cli/project.h"
#include "engine/engine.h"
#include "session/session.h"
#include "engine/references.h"
#include "graph/analyzer.h"
#include "util/json.h"

namespace korvane::cli {
namespace {

// The fixed texts of one confidence tier: its key in the JSON document and its mark and title in
// the Markdown report. `name` must match what orphan_tier returns, or split_tiers would put
// nothing in the tier.
struct Tier {
  std::string_view name;  // as orphan_tier names it
  std::string_view json_key;
  std::string_view mark;
  std::string_view title;
};

// The order here is the order of output, and it also gives the index into TierItems.
// append_closing relies on "low" being at index 2, so a reordering must change that as well.
constexpr std::array<Tier, 3> kTiers = {{
    {"high", "high_confidence", "🔴", "HIGH (review recommended)"},
    {"medium", "medium_confidence", "🟡", "MEDIUM (verify needed)"},
    {"low", "low_confidence", "🟢", "LOW (likely active)"},
}};

// The least number of items a module may list, even when its share of the limit is smaller.
constexpr int kMinShownPerModule = 3;
constexpr int kSuggestedThresholdStep = 20;

using TierItems = std::array<std::vector<const OrphanCandidate*>, kTiers.size()>;

// The result points into `candidates`, so that vector must outlive it and must not grow meanwhile.
// Within a tier the candidates keep their order.
TierItems split_tiers(const std::vector<OrphanCandidate>& candidates, int min_confidence) {
  TierItems tiers;
  for (const OrphanCandidate& candidate : candidates) {
    // A threshold of zero or below turns the filter off. The comparison is strict, so with a
    // threshold of 40 a candidate at 40 stays and one at 39 goes.
    if (min_confidence > 0 && candidate.confidence < min_confidence) continue;
    std::string_view tier = orphan_tier(candidate.confidence);
    for (size_t i = 0; i < kTiers.size(); ++i) {
      if (kTiers[i].name == tier) tiers[i].push_back(&candidate);
    }
  }
  return tiers;
}

Json candidate_json(const OrphanCandidate& candidate) {
  // The symbol pointer is followed without a check, so each candidate must carry a symbol that is
  // still alive.
  const Symbol& s = *candidate.symbol;
  Json item = Json::object();
  item["name"] = s.name;
  item["kind"] = s.kind;
  item["file"] = s.file;
  item["line"] = s.line;
  item["confidence"] = candidate.confidence;
  item["note"] = candidate.note;
  item["visibility"] = s.visibility;
  return item;
}

struct ModuleGroup {
  std::string module;
  std::vector<const OrphanCandidate*> items;
};

// The tier's items by module bucket, largest group first; equal sizes keep the order of their first item.
std::vector<ModuleGroup> group_by_module(const std::vector<const OrphanCandidate*>& items) {
  std::vector<ModuleGroup> groups;
  // Maps a module to its position in `groups`. The positions hold only until the sort below, after
  // which the map is not used.
  OrderedMap<size_t> index;
  for (const OrphanCandidate* item : items) {
    std::string module = module_bucket_for_file(item->symbol->file);
    // groups.size() is the position a new group is about to take. For a known module try_emplace
    // changes nothing and returns the old position, so the item joins the existing group.
    auto [it, added] = index.try_emplace(module, groups.size());
    if (added) groups.push_back({std::move(module), {}});
    groups[it->second].items.push_back(item);
  }
  // The groups stand in the order of their first items here, and a stable sort is what keeps that
  // order among groups of equal size.
  std::stable_sort(groups.begin(), groups.end(),
                   [](const ModuleGroup& a, const ModuleGroup& b) { return a.items.size() > b.items.size(); });
  return groups;
}

// `limit` is a budget for the whole tier, shared evenly among its modules, and each tier gets it
// anew. As the minimum per module can exceed the share, a tier may list more than `limit` items.
void append_tier(std::vector<std::string>& lines, const Tier& tier, const std::vector<const OrphanCandidate*>& items,
                 int limit) {
  // Besides leaving out an empty heading, this guarantees at least one group, so the divisions
  // below cannot be by zero.
  if (items.empty()) return;
  lines.push_back(fmt::format("### {} {} — {}", tier.mark, tier.title, items.size()));
  lines.emplace_back();
  std::vector<ModuleGroup> groups = group_by_module(items);
  // Floor division, as the per-tier budget may be negative.
  const int64_t group_count = static_cast<int64_t>(groups.size());
  // A limit of 20 over 3 groups gives 6. A limit of -5 over 3 groups gives -((5 + 2) / 3) = -2,
  // where plain division would give -1. Widening before the negation keeps the smallest int from
  // overflowing.
  int64_t share = limit >= 0 ? limit / group_count : -((-static_cast<int64_t>(limit) + group_count - 1) / group_count);
  // The maximum is taken while the value is still signed; a negative share cast to size_t first
  // would become a huge count. A share of 1 or -2 becomes 3 here.
  const size_t shown = static_cast<size_t>(std::max<int64_t>(kMinShownPerModule, share));
  for (const ModuleGroup& group : groups) {
    lines.push_back(fmt::format("**`{}/`** ({})", group.module, group.items.size()));
    for (size_t i = 0; i < group.items.size() && i < shown; ++i) {
      const OrphanCandidate& c = *group.items[i];
      lines.push_back(fmt::format("- `{}` ({}) `{}:{}` — {}% | {}", c.symbol->name, c.symbol->kind, c.symbol->file,
                                  c.symbol->line, c.confidence, c.note));
    }
    // With 10 items and 6 shown, this reads "... 4 more".
    if (group.items.size() > shown) lines.push_back(fmt::format("  ... {} more", group.items.size() - shown));
  }
  lines.emplace_back();
}

// Ends the report in one of three ways: a hint to lower the threshold when the filter is on and
// nothing is left, a note that nothing was found, or the warning and checklist when there are
// candidates.
void append_closing(std::vector<std::string>& lines, const TierItems& tiers, int min_confidence) {
  bool all_empty = std::all_of(tiers.begin(), tiers.end(), [](const auto& items) { return items.empty(); });
  if (all_empty && min_confidence > 0) {
    lines.emplace_back();
    lines.push_back(fmt::format("> Using `--min-confidence {}` filter returned no results.", min_confidence));
    // Suggests 20 less than the current value but not below zero: 70 gives 50, and 15 gives 0,
    // which switches the filter off.
    lines.push_back(fmt::format("> Try a lower threshold, e.g.: `--min-confidence {}`",
                                std::max(0, min_confidence - kSuggestedThresholdStep)));
    return;
  }
  if (all_empty) {
    lines.emplace_back();
    lines.emplace_back("> No dead code candidates found.");
    lines.emplace_back("> This may indicate good code quality, or analysis parameters need adjustment.");
    return;
  }
  // The hint appears only if the low tier has items, as there is nothing for it to filter
  // otherwise.
  if (!tiers[2].empty()) lines.emplace_back("> Using `--min-confidence 40` filter low-confidence items.");
  lines.insert(lines.end(),
               {"> Do not delete solely based on this output. Verify with `refs` and business review. Use `--json` "
                "for structured output.",
                "", "## Pre-deletion checklist", "",
                "1. Verify each candidate with `refs --project <project> --symbol <name>` or `query-symbol` before "
                "deletion.",
                "2. Check for dynamic references: string-based calls, reflection, macro expansions, test fixtures, "
                "config-driven dispatch.",
                "3. Check project-specific rules about code ownership, generated code, or feature flags.",
                "4. Run the full test suite after deletion.",
                "5. Never delete solely from `orphan` output; treat it as a starting point for investigation."});
}

std::string orphan_text(const OrphanScan& scan, const TierItems& tiers, int limit, int min_confidence) {
  // The total counts the candidates before the threshold is applied, so it can exceed the sum of
  // the tier headings.
  std::vector<std::string> lines = {"## Dead Code Analysis", "",
                                    fmt::format("Total {} candidates ({} structural elements filtered)",
                                                scan.candidates.size(), scan.filtered_structural)};
  if (min_confidence > 0) {
    lines.push_back(fmt::format("Confidence threshold: {} (low-confidence items filtered)", min_confidence));
  }
  lines.emplace_back();
  for (size_t i = 0; i < kTiers.size(); ++i) append_tier(lines, kTiers[i], tiers[i], limit);
  append_closing(lines, tiers, min_confidence);
  return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace

// `scan` and `engine` must stay alive until the output is built, since the tiers only point at
// candidates. `limit` shortens the text form only; the JSON form lists every candidate that
// split_tiers placed.
int run_orphan(const std::string& project, int max_files, bool as_json, int limit, int min_confidence) {
  try {
    std::shared_ptr<KorvaneEngine> engine = scan_engine(project, max_files);
    OrphanScan scan = find_orphans(engine->graph);
    TierItems tiers = split_tiers(scan.candidates, min_confidence);
    std::string out;
    if (as_json) {
      Json doc = Json::object();
      doc["project_root"] = engine->project_root();
      doc["total_candidates"] = scan.candidates.size();
      doc["filtered_structural"] = scan.filtered_structural;
      // All tier keys are written even when a tier is empty, so readers of the JSON can rely on
      // them.
      for (size_t i = 0; i < kTiers.size(); ++i) {
        Json items = Json::array();
        for (const OrphanCandidate* candidate : tiers[i]) items.push_back(candidate_json(*candidate));
        doc[std::string(kTiers[i].json_key)] = std::move(items);
      }
      out = json_dumps(doc, pretty_json());
    } else {
      out = orphan_text(scan, tiers, limit, min_confidence);
    }
    out += '\n';
    write_stdout(out);
    return kExitSuccess;
  } catch (const std::exception& error) {
    write_stderr(fmt::format("[korvane] orphan failed: {}\n", error.what()));
    return kExitError;
  }
}

}  // namespace korvane::cli
