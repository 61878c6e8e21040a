// "canyon": a long valley along x between terraced sides, mirrored in z, crossed by
// bridges at three heights.
#include "shared/map/builtin_maps_internal.h"
#include "shared/map/map_shapes.h"

namespace {

using namespace palette;

constexpr float kHalfX = 64;

// One terrace: the body, a band 0.4 thick on its face and a glowing strip on the band's
// top edge. s is -1 for the -z side and +1 for the +z side; the face looks at the valley.
void terrace(Builder& b, float s, float inner, float outer, float top, uint32_t color) {
    b.box(-kHalfX, 0, s * inner, kHalfX, top, s * outer, kSlab, 0);
    b.box(-kHalfX, 0, s * (inner - 0.4f), kHalfX, top - 0.15f, s * inner, color, 0.3f);
    b.box(-kHalfX, top - 0.15f, s * (inner - 0.4f), kHalfX, top, s * inner, color, 1);
}

// Stairs run along x against a terrace face, rising towards +x, eight 0.9-deep steps of 0.5.
void faceStair(Builder& b, float s, float x, float face, float base) {
    float mid = face - 1.5f;  // 3 wide, starting at the face
    stair(b, {x, s * mid, 1, 0, 3, 8, base, 0.9f});
}

// One side of the valley (79 boxes): terraces, their stairs and the towers on top.
void canyonSide(Builder& b, float s, uint32_t color) {
    terrace(b, s, 8.4f, 15, 4, color);
    terrace(b, s, 15.4f, 23, 8, color);
    terrace(b, s, 23.4f, 36, 12, color);
    // From the valley floor to the first terrace, clear of the bridges overhead.
    for (float x : {-34.0f, -16.0f, 30.0f}) faceStair(b, s, x, 8, 0);
    for (float x : {-40.0f, -6.0f, 36.0f}) faceStair(b, s, x, 15, 4);
    for (float x : {-20.0f, 6.0f}) faceStair(b, s, x, 23, 8);
    for (float x : {-9.0f, 47.0f}) {
        tower(b, x - 3, s * 27, x + 3, s * 33, 12, 18, color, kDark);
        post(b, x, s * 30, 18, 24, color);
    }
}

// A bridge across the valley, centred on x, with a yellow underside.
void bridge(Builder& b, float x, float width, float halfLength, float top) {
    platform(b, x - width / 2, -halfLength, x + width / 2, halfLength, top, kYellow);
}

}  // namespace

MapDef makeCanyonMap() {
    Builder b;
    b.map.name = "canyon";
    b.map.sky = 0xF2D9B8;
    b.map.sun = {-0.35f, -1, 0.55f};
    b.room(kHalfX, 36, 26, kOrange, 0xC9B79E);
    canyonSide(b, -1, kCyan);
    canyonSide(b, 1, kOrange);
    for (float x : {-40.0f, 0.0f, 44.0f}) bridge(b, x, 5, 8, 4);
    for (float x : {-22.0f, 10.0f, 50.0f}) bridge(b, x, 4, 15, 8);
    for (float x : {-46.0f, 26.0f}) bridge(b, x, 4, 23, 12);
    // Pillars on the valley floor, between the bridges and clear of the floor spawns.
    const float pillars[7][2] = {{-58, 7}, {-32, 9}, {-16, 11}, {-5, 6},
                                 {17, 10}, {36, 8},  {55, 6}};
    for (const auto& [x, height] : pillars)
        b.wall(x - 1.5f, -1.5f, x + 1.5f, 1.5f, 0, height, kPurple);

    // Terrace spawns face across the valley.
    for (float x : {-56.0f, -14.0f, 20.0f, 56.0f}) {
        b.map.spawns.push_back({{x, 4.1f, -11.5f}, 90});
        b.map.spawns.push_back({{x, 4.1f, 11.5f}, -90});
    }
    for (float x : {-30.0f, 36.0f}) {
        b.map.spawns.push_back({{x, 12.1f, -26}, 90});
        b.map.spawns.push_back({{x, 12.1f, 26}, -90});
    }
    b.map.spawns.push_back({{-52, 0.1f, 0}, 0});
    b.map.spawns.push_back({{-10, 0.1f, 0}, 0});
    b.map.spawns.push_back({{32, 0.1f, 0}, 180});
    b.map.spawns.push_back({{58, 0.1f, 0}, 180});
    return b.map;
}
