#pragma once

#include <string>
#include <vector>

#include "maptool/tool_map.h"

// The summary line of a map: "LABEL: N boxes, N solids, N props, N spawns", with the
// props' collision solids counted apart.
std::string mapSummary(const ToolMap& map);

// What a map author should fix, one line each ("LABEL: warning: ..."): spawns stuck in a
// box or solid, outside the walls or below the kill height, props without collision,
// and counts over the limits.
std::vector<std::string> mapWarnings(const ToolMap& map, const PropLibrary& props);
