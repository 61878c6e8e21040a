// "ascent": a tall central tower climbed by a spiral of platforms, in an 80 x 80 hall with
// low walls and four corner towers of rising height.
#include "shared/map/builtin_maps_internal.h"
#include "shared/map/map_shapes.h"

namespace {

using namespace palette;

constexpr uint32_t kStoreyColors[4] = {kGreen, kCyan, kBlue, kPurple};

// Four storeys up to 36, the roof platform, the needle and two walls on the roof (15 boxes).
void ascentTower(Builder& b) {
    for (int storey = 0; storey < 4; ++storey) {
        float base = 9.0f * float(storey), top = base + 9;
        b.box(-8, base, -8, 8, top - 0.15f, 8, kStoreyColors[storey], 0.3f);
        b.box(-8, top - 0.15f, -8, 8, top, 8, kStoreyColors[storey], 1);
    }
    platform(b, -11, -11, 11, 11, 36.5f, kYellow);
    b.box(-0.6f, 36.5f, -0.6f, 0.6f, 46, 0.6f, kYellow, 1);
    b.wall(-4.5f, -3, -3.9f, 3, 36.5f, 38, kYellow);
    b.wall(3.9f, -3, 4.5f, 3, 36.5f, 38, kYellow);
}

// Twelve platforms 3 apart in height from 3 to 36, three on each side of the tower, going
// round from the east side to the north; every other one has a railing on its outer edge.
void ascentSpiral(Builder& b) {
    struct Footprint {
        float x0, z0, x1, z1;
        bool outerIsX;  // the outer edge is at x1, else at z0
    };
    // The three platforms of the east side; each next side is these turned back a quarter.
    const Footprint kSide[3] = {
        {11, -2.5f, 15, 2.5f, true}, {11, -10.5f, 15, -5.5f, true}, {5.5f, -15, 10.5f, -11, false}};
    for (int k = 0; k < 12; ++k) {
        b.turns = (4 - k / 3) % 4;
        const Footprint& f = kSide[k % 3];
        float top = 3.0f * float(k + 1);
        uint32_t color = kStoreyColors[k / 3];
        platform(b, f.x0, f.z0, f.x1, f.z1, top, color);
        if (k % 2 == 1) {
            if (f.outerIsX) {
                b.wall(f.x1 - 0.6f, f.z0, f.x1, f.z1, top, top + 4, color);
            } else {
                b.wall(f.x0, f.z0, f.x1, f.z0 + 0.6f, top, top + 4, color);
            }
        }
    }
    b.turns = 0;
    // From the floor up to the first platform.
    stair(b, {12, 8.5f, 0, -1, 4, 6});
}

// One corner (9 boxes): a tower with a post, the walkway at its side and two walls.
void ascentQuarter(Builder& b, int quarter) {
    uint32_t color = kStoreyColors[quarter];
    float top = 10 + 6.0f * float(quarter);
    tower(b, 28, 30, 36, 38, 0, top, color, kSlab);
    post(b, 32, 34, top, top + 6, color);
    platform(b, 16, 31, 28, 34, top - 1, kYellow);
    b.wall(24, 8, 25, 22, 0, 8, color);
    b.wall(29, 8, 30, 22, 0, 8, color);
}

}  // namespace

MapDef makeAscentMap() {
    Builder b;
    b.map.name = "ascent";
    b.map.sky = 0x9FD0E8;
    b.map.sun = {0.4f, -1, 0.45f};
    b.room(40, 40, 14, kGreen, 0xBDBDBD);
    ascentTower(b);
    ascentSpiral(b);
    for (b.turns = 0; b.turns < 4; ++b.turns) ascentQuarter(b, b.turns);
    b.turns = 0;
    b.spawn(12, 3.1f, -1);
    b.spawn(-1, 12.1f, -12);
    b.spawn(-12, 21.1f, 1);
    b.spawn(1, 30.1f, 12);
    for (b.turns = 0; b.turns < 4; ++b.turns) {
        b.spawn(34, 0.1f, 0);
        b.spawn(22, 0.1f, 22);
        b.spawn(30, 10.1f + 6.0f * float(b.turns), 34);
    }
    b.turns = 0;
    b.map.spawns.push_back({{-7, 36.6f, 6}, -90});
    b.map.spawns.push_back({{7, 36.6f, 6}, -90});
    return b.map;
}
