// "foundry": a central tower of two platforms in an 88 x 88 hall, a raised ring walkway
// bridged to it, ledges along the walls and dark corner towers under a square of beams.
#include "shared/map/builtin_maps_internal.h"
#include "shared/map/map_shapes.h"

namespace {

using namespace palette;

// Pillar, lower platform, wall, upper platform and needle (9 boxes).
void foundryCentre(Builder& b) {
    b.wall(-2, -2, 2, 2, 0, 6, kYellow);
    platform(b, -7, -7, 7, 7, 6.65f, kYellow);
    b.wall(-1, -1, 1, 1, 6.65f, 13, kYellow);
    platform(b, -4, -4, 4, 4, 13.65f, kRed);
    b.box(-0.5f, 13.65f, -0.5f, 0.5f, 21, 0.5f, kRed, 1);
}

// A floor block on a glowing orange base strip.
void floorBlock(Builder& b, float x0, float z0, float x1, float z1, float top) {
    b.box(x0, 0, z0, x1, 0.15f, z1, kOrange, 1);
    b.box(x0, 0.15f, z0, x1, top, z1, kSlab, 0);
}

// One quarter (39 boxes); the others are the same turned.
void foundryQuarter(Builder& b) {
    // The ledge along the east wall, its stair along the wall and the landing.
    platform(b, 34, -12, 44, 12, 5, kCyan);
    stair(b, {42, 24, 0, -1, 4, 10});
    b.box(40, 0, 12, 44, 5, 14, kSlab, 0);
    // The ring walkway (one side of a square pinwheel), its pillars and the bridge in.
    platform(b, 26, -30, 30, 26, 10, kBlue);
    for (float z : {-27.0f, -9.0f, 9.0f, 23.0f}) b.wall(27, z - 1, 29, z + 1, 0, 9.35f, kBlue);
    platform(b, 7, -1.5f, 26, 1.5f, 10, kBlue);
    // A balcony on a column against the south wall, next to the turned ledge.
    platform(b, 14, 36, 22, 44, 7.5f, kPurple);
    b.box(17.5f, 0, 39.5f, 18.5f, 7, 40.5f, kSlab, 0);
    // The corner block carrying the tower, and low cover.
    floorBlock(b, 36, 36, 44, 44, 5);
    floorBlock(b, 14, 8, 17, 11, 1.5f);
    tower(b, 38, 38, 44, 44, 5, 16, kOrange, kDark);
    platform(b, 32, 38, 38, 44, 13, kOrange);
    // Cover on the bridge.
    b.wall(10, 1, 18, 1.5f, 10, 15, kPurple);
    // One side of the square of beams under the roof.
    b.box(30, 17.4f, -44, 31, 18, 44, kDark, 0);
}

}  // namespace

MapDef makeFoundryMap() {
    Builder b;
    b.map.name = "foundry";
    b.map.sky = 0xB8C4CC;
    b.map.sun = {-0.3f, -1, -0.6f};
    b.room(44, 44, 22, kYellow, 0xA9A9A9);
    foundryCentre(b);
    for (b.turns = 0; b.turns < 4; ++b.turns) foundryQuarter(b);
    for (b.turns = 0; b.turns < 4; ++b.turns) {
        b.spawn(40, 5.1f, 0);
        b.spawn(38, 0.1f, 18);
        b.spawn(20, 0.1f, 20);
        b.spawn(28, 10.1f, 14);
    }
    return b.map;
}
