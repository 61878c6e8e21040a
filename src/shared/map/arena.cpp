#include "shared/map/arena.h"

#include "shared/map/map_builder.h"

namespace {

constexpr uint32_t kFloorGrey = 0xBDBDBD;
constexpr uint32_t kWallGrey = palette::kWall;
constexpr uint32_t kTrimCyan = palette::kCyan;
constexpr uint32_t kPillarRed = palette::kRed;
constexpr uint32_t kStepGrey = palette::kStep;
constexpr uint32_t kBlockGrey = palette::kSlab;
constexpr uint32_t kBlue = palette::kBlue;
constexpr uint32_t kOrange = palette::kOrange;
constexpr uint32_t kPostYellow = palette::kYellow;

// Four blocks centred on the axes at distance from the centre, in the order
// -x, +x, -z, +z; radial and across are half sizes.
void onAxes(Builder& b, float distance, float radial, float across, float y0, float y1,
            uint32_t color, float glow) {
    for (float side : {-1.0f, 1.0f}) {
        float c = side * distance;
        b.box(c - radial, y0, -across, c + radial, y1, across, color, glow);
    }
    for (float side : {-1.0f, 1.0f}) {
        float c = side * distance;
        b.box(-across, y0, c - radial, across, y1, c + radial, color, glow);
    }
}

// A softly lit block from the floor up to height with a bright cap on top.
void cappedBlock(Builder& b, float x0, float z0, float x1, float z1, float height, uint32_t color) {
    b.wall(x0, z0, x1, z1, 0, height, color);
}

struct Footprint {
    float x0, z0, x1, z1;
};

// The four outer walls, as floor rectangles.
constexpr Footprint kOuterWalls[] = {
    {-33, -33, 33, -32}, {-33, 32, 33, 33}, {-33, -32, -32, 32}, {32, -32, 33, 32}};

struct ColoredFootprint {
    Footprint area;
    uint32_t color;
};

// Two parallel walls in each quadrant: blue where x < 0, orange where x > 0.
constexpr ColoredFootprint kQuadrantWalls[] = {
    {{-20, -14, -8, -13}, kBlue}, {{-20, -9, -8, -8}, kBlue},   {{8, 8, 20, 9}, kOrange},
    {{8, 13, 20, 14}, kOrange},   {{13, -20, 14, -8}, kOrange}, {{8, -20, 9, -8}, kOrange},
    {{-14, 8, -13, 20}, kBlue},   {{-9, 8, -8, 20}, kBlue},
};

// Corner directions of the raised platforms, in building order.
constexpr float kCorners[][2] = {{1, 1}, {-1, -1}, {1, -1}, {-1, 1}};

// Spawn points on the floor (x, z), in order.
constexpr float kSpawnPoints[][2] = {
    {-28, 0},   {28, 0},   {0, -28},  {0, 28},  {-13, -26}, {13, -26}, {-13, 26}, {13, 26},
    {-26, -16}, {-26, 16}, {26, -16}, {26, 16}, {-6, -11},  {6, 11},   {-11, 6},  {11, -6},
};

constexpr float kPlatformHeight = 3;
constexpr int kStairSteps = 6;

}  // namespace

MapDef makeDefaultMap() {
    Builder b;
    b.map.name = "arena";

    b.box(-32, -1, -32, 32, 0, 32, kFloorGrey, 0);
    for (const Footprint& w : kOuterWalls) b.box(w.x0, 0, w.z0, w.x1, 12, w.z1, kWallGrey, 0);
    for (const Footprint& w : kOuterWalls) b.box(w.x0, 12, w.z0, w.x1, 12.2f, w.z1, kTrimCyan, 1);

    cappedBlock(b, -3, -3, 3, 3, 6, kPillarRed);
    b.box(-5, 0, -5, 5, 0.5f, 5, kStepGrey, 0);
    b.box(-4, 0.5f, -4, 4, 1, 4, kStepGrey, 0);

    for (const ColoredFootprint& w : kQuadrantWalls) {
        cappedBlock(b, w.area.x0, w.area.z0, w.area.x1, w.area.z1, 7, w.color);
    }

    // Each platform's stair climbs along x towards it, lowest step first, the
    // top step level with the platform.
    for (const auto& corner : kCorners) {
        float sx = corner[0], sz = corner[1];
        b.box(sx * 22, 0, sz * 22, sx * 30, kPlatformHeight, sz * 30, kBlockGrey, 0);
        for (int step = 0; step < kStairSteps; ++step) {
            float x = 16.0f + float(step);
            float height = 0.5f * float(step + 1);
            b.box(sx * x, 0, sz * 24, sx * (x + 1), height, sz * 28, kStepGrey, 0);
        }
    }

    onAxes(b, 24, 1.5f, 1.5f, 0, 1.5f, kBlockGrey, 0);
    onAxes(b, 12, 1.5f, 1.5f, 0, 1.2f, kBlockGrey, 0);
    onAxes(b, 18, 0.4f, 0.4f, 0, 9, kPostYellow, 1);

    // The floating slabs run across the axes: the two on z first, then x.
    b.box(-6, 4, -22, 6, 4.5f, -18, kBlockGrey, 0);
    b.box(-6, 4, 18, 6, 4.5f, 22, kBlockGrey, 0);
    b.box(-22, 4, -6, -18, 4.5f, 6, kBlockGrey, 0);
    b.box(18, 4, -6, 22, 4.5f, 6, kBlockGrey, 0);

    for (const auto& p : kSpawnPoints) b.spawn(p[0], 0.1f, p[1]);  // facing the centre
    return b.map;
}
