#pragma once

#include <string>

#include "maptool/tool_map.h"

// What a bot run shows at a glance.
struct TrailSummary {
    int falls = 0;       // deaths below the kill height
    int stuckSpots = 0;  // places where a bot stayed within 1.5 units for 5 s
    float distance = 0;  // map units walked by all bots together
};

// Plays the map without a network for `seconds` with `bots` bots (the server's
// own bot driver, seed and spawn rules) and draws their paths over the plan of
// mapPlanSvg: one colour per bot, a dot where it spawned, a red cross where it fell
// out of the map and an orange ring where it stayed stuck.
std::string mapTrails(const ToolMap& map, const PropLibrary& props, int bots, float seconds,
                      TrailSummary& summary);
