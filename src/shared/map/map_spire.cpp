// "spire": a stepped pyramid with a needle in a 100 x 100 hall, corner towers joined by
// walkways along the walls, and a pair of bridged walls near every side.
#include "shared/map/builtin_maps_internal.h"
#include "shared/map/map_shapes.h"

namespace {

using namespace palette;

// Four tiers 34, 26, 18 and 10 wide rising 3 each, the capped wall and the needle (11 boxes).
void spireCentre(Builder& b) {
    const float halfWidths[4] = {17, 13, 9, 5};
    for (int tier = 0; tier < 4; ++tier) {
        float h = halfWidths[tier];
        float base = 3.0f * float(tier);
        tower(b, -h, -h, h, h, base, base + 3, kRed, tier < 2 ? kSlab : kStep);
    }
    b.wall(-1.5f, -1.5f, 1.5f, 1.5f, 12, 26, kRed);
    b.box(-0.6f, 26, -0.6f, 0.6f, 34, 0.6f, kRed, 1);
}

// One quarter (31 boxes); the others are the same turned.
void spireQuarter(Builder& b) {
    // Up the first tier from the south.
    stair(b, {0, 23, 0, -1, 5, 6});
    // Two walls near the east wall, bridged on their caps.
    b.wall(39, -13, 40, 13, 0, 10, kBlue);
    b.wall(44, -13, 45, 13, 0, 10, kBlue);
    platform(b, 38.5f, -2, 45.5f, 2, 10.65f, kBlue);
    // Stepping stones between the pyramid and the bridged walls.
    platform(b, 21, -10, 26, -4, 5, kCyan);
    platform(b, 21, 4, 26, 10, 5, kCyan);
    platform(b, 29, -3, 34, 3, 8, kCyan);
    // The corner tower, climbed by three lit steps, with its post.
    tower(b, 39, 39, 47, 47, 0, 14, kOrange, kStep);
    platform(b, 31, 40, 35, 44, 3, kOrange);
    platform(b, 33, 33, 37, 37, 6, kOrange);
    platform(b, 40, 32, 44, 36, 9.5f, kOrange);
    post(b, 43, 43, 14, 22, kOrange);
    // The walkway from the tower of the next quarter along the north wall, with cover.
    platform(b, -47, -50, 22, -47, 14, kYellow);
    b.wall(-10, -47.5f, 2, -47, 14, 15.2f, kYellow);
}

}  // namespace

MapDef makeSpireMap() {
    Builder b;
    b.map.name = "spire";
    b.map.sky = 0xBFD8EA;
    b.map.sun = {-0.5f, -1, -0.35f};
    b.room(50, 50, 20, kCyan, 0xBDBDBD);
    spireCentre(b);
    for (b.turns = 0; b.turns < 4; ++b.turns) spireQuarter(b);
    for (b.turns = 0; b.turns < 4; ++b.turns) {
        b.spawn(44, 0.1f, 20);
        b.spawn(28, 0.1f, 28);
        b.spawn(15, 3.1f, 0);
        b.spawn(41, 14.1f, 45);
    }
    return b.map;
}
