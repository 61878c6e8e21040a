/*
 * Tests the builtin maps that makeBuiltinMap builds by name, plus the arena, which builtinMapNames
 * does not list. The checks cover header values and counts, the limits, equal rebuilds, spawn
 * placement against boxes and solids, stated spawn positions, the tallest features, and a round
 * trip through the map text format. The depot's props get their collision from the props folder in
 * the source tree, so these tests read files at run time. Helpers build a map, add prop collision,
 * turn a point by quarter turns and convert angles for yaw checks.
 */
#include "shared/map/builtin_maps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "shared/map/map_geometry.h"
#include "shared/map/map_text.h"
#include "shared/map/prop_library.h"
#include "shared/map/solid_shape.h"
#include "shared/math/angles.h"

namespace {

// The arena is put first because builtinMapNames leaves it out, as checked below, yet
// makeBuiltinMap still builds it.
std::vector<std::string> allMapNames() {
    std::vector<std::string> names = builtinMapNames();
    names.insert(names.begin(), "arena");
    return names;
}

// EXPECT rather than ASSERT, since the function returns a value. An unknown name is reported, and
// the map comes back default-constructed.
MapDef build(const std::string& name) {
    MapDef map;
    EXPECT_TRUE(makeBuiltinMap(name, map)) << name;
    return map;
}

// The depot with its props' collision from the source tree's props folder.
MapDef withPropCollision(MapDef map) {
    // HullCheckFindsSolidsAndProps looks only in map.solids, so the collision added here is
    // expected among the solids.
    PropLibrary props;
    props.load(std::string(QV_SOURCE_DIR) + "/assets/props");
    props.addCollision(map);
    return map;
}

// (x, z) turned by quarter turns, (x, z) -> (-z, x) each.
vec3 turnedPoint(vec3 p, int turns) {
    // For example, (44, 20) turns to (-20, 44), then (-44, -20), then (20, -44). y is kept.
    for (int i = 0; i < turns; ++i) p = {-p.z, p.y, p.x};
    return p;
}

// Absolute tolerance of 1e-4 on each axis, enough for values read back from text.
bool near(const vec3& a, const vec3& b) {
    return std::fabs(a.x - b.x) < 1e-4f && std::fabs(a.y - b.y) < 1e-4f &&
           std::fabs(a.z - b.z) < 1e-4f;
}

float degrees(float radians) {
    return radians * 180.0f / math::kPi;
}

TEST(BuiltinMaps, NamesListTheSixRotationMapsInOrderWithoutArena) {
    const std::vector<std::string> expected = {"spire",   "canyon", "stacks",
                                               "foundry", "ascent", "depot"};
    EXPECT_EQ(builtinMapNames(), expected);
    // The same address on both calls shows the function returns a reference to one stored list.
    EXPECT_EQ(&builtinMapNames(), &builtinMapNames());
}

TEST(BuiltinMaps, UnknownNameLeavesTheMapUntouched) {
    // Case differences, an empty name, a trailing space and near misses are all rejected.
    for (const char* name : {"Depot", "", "arena ", "unnamed", "spire2"}) {
        MapDef map;
        map.name = "kept";
        map.spawns.push_back({{1, 2, 3}, 4});
        MapDef before = map;
        EXPECT_FALSE(makeBuiltinMap(name, map)) << name;
        // The map still equals its copy, so a failed lookup writes nothing into it.
        EXPECT_EQ(map, before) << name;
    }
}

TEST(BuiltinMaps, ArenaIsTheDefaultMap) {
    MapDef map = build("arena");
    EXPECT_EQ(map.name, "arena");
    EXPECT_EQ(map.boxes.size(), 73u);
    EXPECT_EQ(map.spawns.size(), 16u);
}

TEST(BuiltinMaps, HeaderValuesAndCounts) {
    // hx and hz are the floor's half extents and height is the top of the -z wall. trim and floor
    // are the colors of the third box and the first box.
    struct Case {
        const char* name;
        uint32_t sky;
        vec3 sun;
        float hx, hz, height;
        uint32_t trim, floor;
        size_t boxes, solids, props, spawns;
    };
    const Case cases[] = {
        {"spire", 0xBFD8EA, {-0.5f, -1, -0.35f}, 50, 50, 20, 0x19D3C5, 0xBDBDBD, 144, 0, 0, 16},
        {"canyon", 0xF2D9B8, {-0.35f, -1, 0.55f}, 64, 36, 26, 0xFF8A1F, 0xC9B79E, 197, 0, 0, 16},
        {"stacks", 0xC9C2E8, {0.55f, -1, -0.3f}, 47, 47, 30, 0x9B5DE5, 0x8F8F99, 113, 0, 0, 19},
        {"foundry", 0xB8C4CC, {-0.3f, -1, -0.6f}, 44, 44, 22, 0xFFC92E, 0xA9A9A9, 174, 0, 0, 16},
        {"ascent", 0x9FD0E8, {0.4f, -1, 0.45f}, 40, 40, 14, 0x5BD66B, 0xBDBDBD, 102, 0, 0, 18},
        {"depot", 0xD9CFC0, {-0.4f, -1, 0.45f}, 38, 38, 16, 0xFF8A1F, 0xBDBDBD, 18, 23, 64, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MapDef map = build(c.name);
        EXPECT_EQ(map.name, c.name);
        EXPECT_EQ(map.sky, c.sky);
        EXPECT_EQ(map.sun, c.sun);
        // Every builtin map keeps a kill height of -30.
        EXPECT_EQ(map.killy, -30);
        EXPECT_EQ(map.boxes.size(), c.boxes);
        EXPECT_EQ(map.solids.size(), c.solids);
        EXPECT_EQ(map.props.size(), c.props);
        EXPECT_EQ(map.spawns.size(), c.spawns);
        // The room comes first: floor, then the -z wall and its trim.
        ASSERT_GE(map.boxes.size(), 9u);
        EXPECT_EQ(map.boxes[0].min, vec3(-c.hx, -1, -c.hz));
        EXPECT_EQ(map.boxes[0].max, vec3(c.hx, 0, c.hz));
        EXPECT_EQ(map.boxes[0].color, c.floor);
        EXPECT_EQ(map.boxes[1].max.y, c.height);
        EXPECT_EQ(map.boxes[2].color, c.trim);
        EXPECT_EQ(map.boxes[2].glow, 1);
        // Every box must be concrete with min at or below max on each axis. A box of zero
        // thickness passes.
        for (const MapBox& b : map.boxes) {
            EXPECT_EQ(b.surface, Surface::concrete);
            EXPECT_LE(b.min.x, b.max.x);
            EXPECT_LE(b.min.y, b.max.y);
            EXPECT_LE(b.min.z, b.max.z);
        }
    }
}

TEST(BuiltinMaps, EveryMapIsWithinTheLimitsAndRebuildsTheSame) {
    for (const std::string& name : allMapNames()) {
        SCOPED_TRACE(name);
        // Props' collision is included, so the solid count checked against kMaxMapSolids covers
        // it.
        MapDef map = withPropCollision(build(name));
        EXPECT_GE(map.boxes.size(), 1u);
        EXPECT_GE(map.spawns.size(), 1u);
        EXPECT_LE(map.boxes.size(), kMaxMapBoxes);
        EXPECT_LE(map.solids.size(), kMaxMapSolids);
        EXPECT_LE(map.props.size(), kMaxMapProps);
        EXPECT_LE(map.spawns.size(), kMaxMapSpawns);
        EXPECT_EQ(build(name), build(name));
    }
}

// A spawn inside the walls, standing 0.1 above a box top, its hull clear of every box and
// solid (props' collision included).
TEST(BuiltinMaps, SpawnsStandFreeOnAFloorInsideTheRoom) {
    for (const std::string& name : allMapNames()) {
        SCOPED_TRACE(name);
        MapDef map = withPropCollision(build(name));
        // boxes[0] is the floor, as HeaderValuesAndCounts checks. Spawns must lie more than 0.35
        // inside its x and z extent.
        const MapBox& floor = map.boxes[0];
        for (size_t i = 0; i < map.spawns.size(); ++i) {
            SCOPED_TRACE("spawn " + std::to_string(i));
            const vec3& p = map.spawns[i].position;
            EXPECT_GT(p.x, floor.min.x + 0.35f);
            EXPECT_LT(p.x, floor.max.x - 0.35f);
            EXPECT_GT(p.z, floor.min.z + 0.35f);
            EXPECT_LT(p.z, floor.max.z - 0.35f);
            Hull hull = hullAt(p);
            bool standing = false;
            for (const MapBox& b : map.boxes) {
                EXPECT_FALSE(overlaps(hull, b))
                    << "box " << b.min.x << " " << b.min.y << " " << b.min.z;
                // under means strictly inside the box's x-z footprint. A box counts as the ground
                // when the feet are 0.1 above its top within 0.011. For example, a top of 3 and a
                // spawn y of 3.1 give a difference near 0.
                bool under = p.x > b.min.x && p.x < b.max.x && p.z > b.min.z && p.z < b.max.z;
                if (under && std::fabs(p.y - 0.1f - b.max.y) < 0.011f) standing = true;
            }
            for (const MapSolid& s : map.solids) {
                EXPECT_FALSE(overlaps(hull, s)) << "solid at " << s.center.x << " " << s.center.z;
            }
            // At least one box must hold the spawn up at the right height.
            EXPECT_TRUE(standing);
        }
    }
}

// The spawn check above must see solids and props: a hull in the hub, in the purple wall and
// in a container overlaps them.
TEST(BuiltinMaps, HullCheckFindsSolidsAndProps) {
    // A hit is any solid overlapping the hull at these feet. Only solids are searched, so the
    // containers' collision from the props must be found there.
    MapDef map = withPropCollision(build("depot"));
    for (vec3 feet : {vec3(0, 0.1f, 0), vec3(30, 4, 6), vec3(20, 0.1f, 16)}) {
        bool hit = false;
        for (const MapSolid& s : map.solids) hit = hit || overlaps(hullAt(feet), s);
        EXPECT_TRUE(hit) << feet.x << " " << feet.z;
    }
}

// Room to jump: no box hangs within 0.6 over a spawned player's head.
TEST(BuiltinMaps, NoBoxRightAboveASpawnedHead) {
    for (const std::string& name : allMapNames()) {
        SCOPED_TRACE(name);
        MapDef map = build(name);
        for (const MapSpawn& spawn : map.spawns) {
            // The headroom slab runs from the hull's top to 0.6 above it. Only boxes are checked,
            // on maps built without prop collision.
            Hull headroom = hullAt(spawn.position);
            headroom.min.y = headroom.max.y;
            headroom.max.y += 0.6f;
            for (const MapBox& b : map.boxes) {
                EXPECT_FALSE(overlaps(headroom, b)) << "spawn " << spawn.position.x << " "
                                                    << spawn.position.y << " " << spawn.position.z;
            }
        }
    }
}

// Each case lists one quarter of the spawns. The full list holds four copies in order, copy q
// turned q times, at index q * n + i. For example, the yaw of spire's (44, 0.1, 20) is atan2(-20,
// -44) ≈ -155.56.
TEST(BuiltinMaps, StatedSpawnsInOrder) {
    struct Case {
        const char* name;
        std::vector<vec3> quarter;  // repeated turned per quarter, facing the centre
    };
    const Case cases[] = {
        {"spire", {{44, 0.1f, 20}, {28, 0.1f, 28}, {15, 3.1f, 0}, {41, 14.1f, 45}}},
        {"foundry", {{40, 5.1f, 0}, {38, 0.1f, 18}, {20, 0.1f, 20}, {28, 10.1f, 14}}},
        {"depot", {{34, 0.1f, 4}, {31, 4.15f, 31}, {6, 0.1f, 20}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MapDef map = build(c.name);
        // ASSERT prevents indexing past the spawn list when the count is off.
        ASSERT_EQ(map.spawns.size(), 4 * c.quarter.size());
        for (int q = 0; q < 4; ++q) {
            for (size_t i = 0; i < c.quarter.size(); ++i) {
                const MapSpawn& s = map.spawns[q * c.quarter.size() + i];
                vec3 expected = turnedPoint(c.quarter[i], q);
                EXPECT_EQ(s.position, expected) << "quarter " << q << " spawn " << i;
                EXPECT_FLOAT_EQ(s.yaw, degrees(std::atan2(-expected.z, -expected.x)));
            }
        }
    }
}

// These spawns do not face the centre. The pairs at z ±11.5 face each other with yaw 90 and -90,
// and the spawns on the valley floor at z 0 face 0 or 180. Each whole MapSpawn is compared
// exactly.
TEST(BuiltinMaps, CanyonSpawnsFaceAcrossTheValley) {
    MapDef map = build("canyon");
    ASSERT_EQ(map.spawns.size(), 16u);
    const MapSpawn expected[] = {
        {{-56, 4.1f, -11.5f}, 90}, {{-56, 4.1f, 11.5f}, -90}, {{-14, 4.1f, -11.5f}, 90},
        {{-14, 4.1f, 11.5f}, -90}, {{20, 4.1f, -11.5f}, 90},  {{20, 4.1f, 11.5f}, -90},
        {{56, 4.1f, -11.5f}, 90},  {{56, 4.1f, 11.5f}, -90},  {{-30, 12.1f, -26}, 90},
        {{-30, 12.1f, 26}, -90},   {{36, 12.1f, -26}, 90},    {{36, 12.1f, 26}, -90},
        {{-52, 0.1f, 0}, 0},       {{-10, 0.1f, 0}, 0},       {{32, 0.1f, 0}, 180},
        {{58, 0.1f, 0}, 180},
    };
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(map.spawns[i], expected[i]) << i;
}

TEST(BuiltinMaps, StacksSpawnsOnStacksFaceTheCentreFromTheStack) {
    MapDef map = build("stacks");
    ASSERT_EQ(map.spawns.size(), 19u);
    EXPECT_EQ(map.spawns[0].position, vec3(-34, 6.1f, -34));
    // 45 is atan2(34, 34) in degrees, facing the centre from (-34, -34).
    EXPECT_NEAR(map.spawns[0].yaw, 45, 1e-4);
    EXPECT_EQ(map.spawns[1].position, vec3(20, 9.1f, -34));
    EXPECT_NEAR(map.spawns[1].yaw, 116.565f, 1e-3);
    EXPECT_EQ(map.spawns[10].position, vec3(38, 3.1f, 38));
    const vec3 floor[] = {{-45, 0.1f, -45}, {-45, 0.1f, 45}, {-27, 0.1f, -45}, {-27, 0.1f, 45},
                          {27, 0.1f, -45},  {27, 0.1f, 45},  {45, 0.1f, -45},  {45, 0.1f, 45}};
    for (size_t i = 0; i < 8; ++i) {
        // The last eight spawns stand on the floor at y 0.1 and face the centre.
        const MapSpawn& s = map.spawns[11 + i];
        EXPECT_EQ(s.position, floor[i]);
        EXPECT_FLOAT_EQ(s.yaw, degrees(std::atan2(-floor[i].z, -floor[i].x)));
    }
}

TEST(BuiltinMaps, AscentSpawnsClimbTheSpiralAndTheCornerTowers) {
    MapDef map = build("ascent");
    ASSERT_EQ(map.spawns.size(), 18u);
    // Each spiral point is the one before with (x, z) -> (z, -x), the reverse of turnedPoint, and
    // sits 9 higher: 3.1, 12.1, 21.1, 30.1.
    const vec3 spiral[] = {{12, 3.1f, -1}, {-1, 12.1f, -12}, {-12, 21.1f, 1}, {1, 30.1f, 12}};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(map.spawns[i].position, spiral[i]);
    for (int q = 0; q < 4; ++q) {
        EXPECT_EQ(map.spawns[4 + 3 * q].position, turnedPoint({34, 0.1f, 0}, q));
        EXPECT_EQ(map.spawns[5 + 3 * q].position, turnedPoint({22, 0.1f, 22}, q));
        // The tower spawn rises 6 per quarter: 10.1, 16.1, 22.1, 28.1.
        EXPECT_EQ(map.spawns[6 + 3 * q].position, turnedPoint({30, 10.1f + 6.0f * q, 34}, q));
    }
    EXPECT_EQ(map.spawns[16], (MapSpawn{{-7, 36.6f, 6}, -90}));
    EXPECT_EQ(map.spawns[17], (MapSpawn{{7, 36.6f, 6}, -90}));
}

TEST(BuiltinMaps, TallestFeatures) {
    struct Case {
        const char* name;
        float top;  // the highest box top besides the room: needle or post
    };
    const Case cases[] = {{"spire", 34}, {"foundry", 21}, {"ascent", 46}, {"stacks", 30}};
    for (const Case& c : cases) {
        MapDef map = build(c.name);
        float top = 0;
        // Starting at index 9 skips the room's boxes. top starts at 0, so a map whose other boxes
        // all sit lower would read 0.
        for (size_t i = 9; i < map.boxes.size(); ++i) top = std::max(top, map.boxes[i].max.y);
        EXPECT_FLOAT_EQ(top, c.top) << c.name;
    }
}

TEST(BuiltinMaps, EveryMapSurvivesTheTextFormat) {
    for (const std::string& name : allMapNames()) {
        SCOPED_TRACE(name);
        MapDef map = build(name);
        MapDef back;
        std::string error;
        ASSERT_TRUE(loadMapText(mapText(map), name + ".map", back, error)) << error;
        EXPECT_EQ(back.name, map.name);
        EXPECT_EQ(back.sky, map.sky);
        // Numbers come back to six significant digits.
        ASSERT_EQ(back.boxes.size(), map.boxes.size());
        for (size_t i = 0; i < map.boxes.size(); ++i) {
            const MapBox& a = map.boxes[i];
            const MapBox& b = back.boxes[i];
            EXPECT_TRUE(near(a.min, b.min) && near(a.max, b.max)) << "box " << i;
            EXPECT_EQ(b.color, a.color);
            EXPECT_EQ(b.glow, a.glow);
        }
        // Props must come back exactly equal, unlike boxes and spawns.
        EXPECT_EQ(back.props, map.props);
        ASSERT_EQ(back.spawns.size(), map.spawns.size());
        for (size_t i = 0; i < map.spawns.size(); ++i) {
            EXPECT_TRUE(near(back.spawns[i].position, map.spawns[i].position));
            EXPECT_NEAR(back.spawns[i].yaw, map.spawns[i].yaw, 1e-3);
        }
        ASSERT_EQ(back.solids.size(), map.solids.size());
        for (size_t i = 0; i < map.solids.size(); ++i) {
            const MapSolid& a = map.solids[i];
            const MapSolid& b = back.solids[i];
            EXPECT_EQ(b.shape, a.shape);
            EXPECT_TRUE(near(b.center, a.center));
            EXPECT_TRUE(near(b.half, a.half));
            EXPECT_EQ(b.color, a.color);
            EXPECT_EQ(b.glow, a.glow);
            // q and -q are the same rotation.
            float d = std::fabs(a.rotation.w * b.rotation.w + a.rotation.x * b.rotation.x +
                                a.rotation.y * b.rotation.y + a.rotation.z * b.rotation.z);
            EXPECT_NEAR(d, 1, 1e-5) << "solid " << i;
        }
    }
}

}  // namespace
