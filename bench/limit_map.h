#pragma once

// A map at the size limits for the benchmarks: a dense 512 x 512 map with the
// most boxes and solids a map may hold, boxes of all sizes stacked up to
// y = 20, and solids of every shape, half of them turned.

#include <random>

#include "shared/map/map_def.h"

inline MapDef makeLimitMap() {
    std::mt19937 random(12345);
    auto uniform = [&](float lo, float hi) {
        return std::uniform_real_distribution<float>(lo, hi)(random);
    };
    MapDef map;
    map.name = "limits";
    map.boxes.push_back({{-256, -1, -256}, {256, 0, 256}});
    while (map.boxes.size() < kMaxMapBoxes) {
        vec3 corner{uniform(-256, 250), uniform(0, 20), uniform(-256, 250)};
        MapBox box;
        box.min = corner;
        box.max = corner + vec3{uniform(0.5f, 6), uniform(0.2f, 4), uniform(0.5f, 6)};
        map.boxes.push_back(box);
    }
    while (map.solids.size() < kMaxMapSolids) {
        MapSolid solid;
        solid.shape = static_cast<MapSolid::Shape>(map.solids.size() % 3);
        solid.center = {uniform(-250, 250), uniform(0, 20), uniform(-250, 250)};
        solid.half = {uniform(0.3f, 3), uniform(0.3f, 3), uniform(0.3f, 3)};
        if (map.solids.size() % 2) {
            solid.rotation = turned(uniform(0, 360), uniform(-30, 30), uniform(-30, 30));
        }
        map.solids.push_back(solid);
    }
    return map;
}
