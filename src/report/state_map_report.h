// The text the `state-map` command prints for the state definitions it found.
#pragma once

#include <string>
#include <vector>

#include "state/state_map.h"

namespace korvane {

inline constexpr size_t STATE_MAP_SHOWN_USES = 10;

// One section per definition: its place and kind, its values, its first 10 writers and readers, and the risk hint;
// lines joined by "\n". Not size-limited.
std::string render_state_map(const std::vector<StateDefinition>& definitions);

}  // namespace korvane
