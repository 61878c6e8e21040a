#pragma once

#include <cstdint>

#include "shared/map/map_builder.h"

// The patterns that the built-in maps repeat, drawn through the builder (turned).

// A slab (0.35 thick) whose top is the walking height over a glowing strip 0.15 thick.
void platform(Builder& b, float x0, float z0, float x1, float z1, float top, uint32_t stripColor,
              float thickness = 0.35f);

// Steps 1 wide (or `depth`) rising 0.5 each from `base`, each a box from the base up to its
// tread, listed from the lowest up. The stair climbs from (x, z) along (dx, dz), one of the
// four axis directions, and is `width` wide, centred on its line.
struct StairRun {
    float x, z;  // where the lowest step begins
    int dx, dz;  // climbing direction
    float width;
    int steps;
    float base = 0;
    float depth = 1;
};
void stair(Builder& b, const StairRun& run);

// A glowing strip 0.15 high from `base` with a block on it up to `top`.
void tower(Builder& b, float x0, float z0, float x1, float z1, float base, float top,
           uint32_t stripColor, uint32_t blockColor);

// A glowing column 0.8 x 0.8 centred on (x, z).
void post(Builder& b, float x, float z, float y0, float y1, uint32_t color);
