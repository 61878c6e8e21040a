/*
 * Tests for CollisionWorld: build turns a MapDef into aligned boxes and convex solids, and every
 * query then runs on that result. Overlap, top, penetration, lift and drop take an Aabb hull,
 * while raycast and the free functions rayAabb and raySphere take a ray. The small maps are built
 * so that each expected number can be worked out by hand: touching counts as no contact, a miss
 * leaves the caller's values as they were, and ties go to the entry listed first. Each test builds
 * its own world, so no state is shared except through the CollisionQueries fixture.
 */
#include "shared/physics/collision_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "support/geometry.h"

namespace {

// Corners are stored as given, with no swapping. Surface defaults to concrete and glow to zero,
// which keeps the box below the light threshold tested further down.
MapBox makeBox(vec3 min, vec3 max, Surface surface = Surface::concrete, float glow = 0) {
    MapBox box;
    box.min = min;
    box.max = max;
    box.surface = surface;
    box.glow = glow;
    return box;
}

// Returns the world by value; a second build on the same world must replace its content, which
// KeepsMapOrderAndReplacesEarlierContent checks.
CollisionWorld worldOf(const MapDef& map) {
    CollisionWorld world;
    world.build(map);
    return world;
}

// A standing player hull: 0.7 wide, 1.8 tall, feet at the given point.
Aabb hullAt(vec3 feet, float height = 1.8f) {
    // The hull's bottom is exactly the feet height, so feet placed on a top face touch it without
    // overlapping.
    return {{feet.x - 0.35f, feet.y, feet.z - 0.35f},
            {feet.x + 0.35f, feet.y + height, feet.z + 0.35f}};
}

// A unit vector, so ray distances along it equal drops in y.
const vec3 kDown{0, -1, 0};

}  // namespace

// ---- build ----

TEST(CollisionBuild, BoxSolidTurnedQuarterBecomesAabbWithSwappedExtents) {
    MapDef map;
    map.boxes.push_back(makeBox({0, 0, 0}, {1, 1, 1}));
    map.solids.push_back(makeSolid(MapSolid::Shape::box, {5, 0, 0}, {1, 2, 3}, turned(90, 0, 0)));
    CollisionWorld world = worldOf(map);
    // boxSurfaces stays parallel to boxes: the aligned solid is appended after the one map box and
    // lands at index 1.
    ASSERT_EQ(world.boxes.size(), 2u);
    ASSERT_EQ(world.boxSurfaces.size(), 2u);
    EXPECT_TRUE(world.solids.empty());
    // Half extents {1, 2, 3} turned 90° swap x and z: x spans 5 ± 3 = 2..8, y spans 0 ± 2, z spans
    // 0 ± 1.
    expectNear(world.boxes[1].min, {2, -2, -1});
    expectNear(world.boxes[1].max, {8, 2, 1});
}

TEST(CollisionBuild, BoxSolidTurnedByEighthStaysConvex) {
    MapDef map;
    map.solids.push_back(makeSolid(MapSolid::Shape::box, {0, 0, 0}, {1, 1, 1}, turned(45, 0, 0)));
    CollisionWorld world = worldOf(map);
    EXPECT_TRUE(world.boxes.empty());
    ASSERT_EQ(world.solids.size(), 1u);
    const ConvexSolid& solid = world.solids[0];
    EXPECT_EQ(solid.vertices.size(), 8u);
    ASSERT_EQ(solid.normals.size(), 6u);
    ASSERT_EQ(solid.offsets.size(), 6u);
    EXPECT_EQ(solid.edges.size(), 3u);  // a box has three edge directions
    // A unit square turned 45° puts its corners sqrt(2) from the center along x and z, while y is
    // not turned.
    expectNear(solid.bounds.min, {-std::sqrt(2.0f), -1, -std::sqrt(2.0f)});
    expectNear(solid.bounds.max, {std::sqrt(2.0f), 1, std::sqrt(2.0f)});
    // Every normal points outwards: all vertices lie on or behind every plane.
    for (size_t i = 0; i < solid.normals.size(); ++i) {
        EXPECT_NEAR(solid.normals[i].length(), 1.0f, 1e-6f);
        for (const vec3& v : solid.vertices) {
            EXPECT_LE(math::dot(solid.normals[i], v) - solid.offsets[i], 1e-5f);
        }
    }
}

TEST(CollisionBuild, KeepsMapOrderAndReplacesEarlierContent) {
    MapDef first;
    first.boxes.push_back(makeBox({0, 0, 0}, {1, 1, 1}));
    first.solids.push_back(makeSolid(MapSolid::Shape::wedge, {0, 0, 0}, {1, 1, 1}));
    CollisionWorld world = worldOf(first);

    MapDef second;
    second.solids.push_back(makeSolid(MapSolid::Shape::box, {10, 0, 0}, {1, 1, 1}));
    second.solids.push_back(makeSolid(MapSolid::Shape::cylinder, {0, 0, 0}, {1, 1, 1}));
    second.solids.push_back(makeSolid(MapSolid::Shape::wedge, {0, 0, 0}, {1, 1, 1}));
    second.boxes.push_back(makeBox({-3, 0, 0}, {-2, 1, 1}));
    world.build(second);
    // Map boxes come before aligned box solids; convex solids keep their order.
    ASSERT_EQ(world.boxes.size(), 2u);
    EXPECT_EQ(world.boxes[0].min, vec3(-3, 0, 0));
    // The box solid centred at {10, 0, 0} with half 1 becomes an aligned box whose min is {9, -1,
    // -1}, after the map box.
    EXPECT_EQ(world.boxes[1].min, vec3(9, -1, -1));
    ASSERT_EQ(world.solids.size(), 2u);
    // The cylinder, listed before the wedge, keeps first place; their vertex counts (24 and 6)
    // tell them apart.
    EXPECT_EQ(world.solids[0].vertices.size(), 24u);
    EXPECT_EQ(world.solids[1].vertices.size(), 6u);
}

TEST(CollisionBuild, DegenerateFacesAndEdgesAreDropped) {
    // A flat panel turned on edge: four of its six faces collapse to lines.
    MapDef map;
    map.solids.push_back(makeSolid(MapSolid::Shape::box, {0, 0, 0}, {1, 1, 0}, turned(45, 0, 0)));
    CollisionWorld world = worldOf(map);
    ASSERT_EQ(world.solids.size(), 1u);
    // Only the two broad sides remain as faces, and of a box's three edge directions the one along
    // the zero-length z extent is dropped.
    EXPECT_EQ(world.solids[0].normals.size(), 2u);
    EXPECT_EQ(world.solids[0].edges.size(), 2u);
}

TEST(CollisionBuild, SolidBeyondTheFloatRangeHasNoCollision) {
    // Turning half extents near the float limit overflows its corners; finite but
    // huge ones overflow the length of their face normals, which would then be
    // zero. Such a solid must not stop every ray that crosses its bounds at
    // distance 0.
    for (float half : {3e38f, 3e9f}) {
        MapDef map;
        map.solids.push_back(
            makeSolid(MapSolid::Shape::box, {0, 0, 0}, {half, half, half}, turned(45, 0, 0)));
        map.solids.push_back(makeSolid(MapSolid::Shape::wedge, {5, 0, 0}, {1, 1, 1}));
        CollisionWorld world = worldOf(map);
        // Only the wedge survives. It spans x 4..6 and rises from y -1 to 1, so at y 0.5 its slope
        // sits at x 5.5, giving the expected distance.
        ASSERT_EQ(world.solids.size(), 1u) << half;
        RayResult result;
        EXPECT_TRUE(world.raycast({0, 0.5f, 0}, {1, 0, 0}, 100, result));
        EXPECT_NEAR(result.distance, 5.5f, 1e-4) << half << ": the ray reaches the wedge's slope";
    }
    // Large solids whose planes still fit in floats keep their collision.
    MapDef map;
    map.solids.push_back(
        makeSolid(MapSolid::Shape::box, {0, 0, 0}, {1e6f, 1e6f, 1e6f}, turned(45, 0, 0)));
    // 1e6 still keeps plane lengths finite, unlike 3e9 above.
    EXPECT_EQ(worldOf(map).solids.size(), 1u);
}

TEST(CollisionBuild, GlowTurnsBoxesAndColouredSolidsIntoLight) {
    struct Case {
        const char* name;
        bool solid;
        MapSolid::Shape shape;
        float glow;
        bool hasColor;
        Surface expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The cases pin the rule: glow at or above 0.9 makes the surface light, a NaN glow fails the
    // comparison and keeps the map surface, and solids also need hasColor.
    const Case cases[] = {
        {"bright box", false, MapSolid::Shape::box, 0.95f, true, Surface::light},
        {"box at threshold", false, MapSolid::Shape::box, 0.9f, true, Surface::light},
        {"dim box", false, MapSolid::Shape::box, 0.85f, true, Surface::metal},
        {"box glowing NaN", false, MapSolid::Shape::box, nan, true, Surface::metal},
        {"bright aligned solid", true, MapSolid::Shape::box, 0.95f, true, Surface::light},
        {"aligned solid without colour", true, MapSolid::Shape::box, 0.95f, false, Surface::metal},
        {"bright wedge", true, MapSolid::Shape::wedge, 0.95f, true, Surface::light},
        {"wedge without colour", true, MapSolid::Shape::wedge, 0.95f, false, Surface::metal},
        {"dim cylinder", true, MapSolid::Shape::cylinder, 0.85f, true, Surface::metal},
    };
    for (const Case& c : cases) {
        MapDef map;
        if (c.solid) {
            MapSolid solid = makeSolid(c.shape, {0, 0, 0}, {1, 1, 1});
            solid.glow = c.glow;
            solid.hasColor = c.hasColor;
            solid.surface = Surface::metal;
            map.solids.push_back(solid);
        } else {
            map.boxes.push_back(makeBox({-1, -1, -1}, {1, 1, 1}, Surface::metal, c.glow));
        }
        CollisionWorld world = worldOf(map);
        RayResult result;
        // The ray at x 0.5 lands on the top at y 1 of each shape, so the reported surface is that
        // shape's.
        ASSERT_TRUE(world.raycast({0.5f, 10, 0}, kDown, 100, result)) << c.name;
        EXPECT_EQ(result.surface, c.expected) << c.name;
    }
}

// ---- overlap queries ----

class CollisionQueries : public ::testing::Test {
  protected:
    void SetUp() override {
        // Floor top is y 0; the pillar spans x 5..6, y 0..3, z -1..1.
        map.boxes.push_back(makeBox({-20, -1, -20}, {20, 0, 20}));  // floor
        map.boxes.push_back(makeBox({5, 0, -1}, {6, 3, 1}));        // pillar
        // A ramp rising towards +x from y = 0 at x = -14 to y = 2 at x = -10.
        map.solids.push_back(makeSolid(MapSolid::Shape::wedge, {-12, 1, 0}, {2, 1, 2}));
        // A crate turned by 45°, top at y = 1.
        map.solids.push_back(
            makeSolid(MapSolid::Shape::box, {0, 0, 10}, {1, 1, 1}, turned(45, 0, 0)));
        // The crate's bounds reach ±sqrt(2) in x and z around {0, 10} and span y -1..1.
        world.build(map);
    }

    MapDef map;
    CollisionWorld world;
};

TEST_F(CollisionQueries, OverlapsIsStrict) {
    struct Case {
        const char* name;
        Aabb box;
        bool expected;
    };
    // Worked case: the hull beside the crate spans x -1.45..-0.75 and z 8.55..9.25, inside the
    // crate's bounds, but its nearest corner has |x| + |z - 10| = 1.5 > sqrt(2), so it misses the
    // turned square. At the ramp's low end the hull's x edge -13.15 is under a slope height of
    // 0.425, below the feet at 0.5; at the high end, x -10.15 gives 1.925.
    const Case cases[] = {
        {"standing exactly on the floor", hullAt({0, 0, 0}), false},
        {"sunk into the floor", hullAt({0, -0.01f, 0}), true},
        {"touching the pillar's face", {{4, 0.5f, 0}, {5, 1, 0.5f}}, false},
        {"inside the pillar", {{4, 0.5f, 0}, {5.01f, 1, 0.5f}}, true},
        {"above the ramp's low end", hullAt({-13.5f, 0.5f, 0}), false},
        {"in the ramp's high end", hullAt({-10.5f, 0.5f, 0}), true},
        {"in the crate's bounds, beside its corner", hullAt({-1.1f, 0.5f, 8.9f}), false},
        {"in the crate", hullAt({0.5f, 0.5f, 10}), true},
        {"far away", hullAt({100, 100, 100}), false},
    };
    for (const Case& c : cases) EXPECT_EQ(world.overlaps(c.box), c.expected) << c.name;
}

TEST_F(CollisionQueries, TopTakesHighestOverlappedThing) {
    struct Case {
        const char* name;
        Aabb box;
        float floor;
        float expected;
    };
    // top returns the highest top among overlapped entries, or floor when floor is higher. The
    // crate's case gives 1, its bounds' top, above the floor's 0.
    const Case cases[] = {
        {"no overlap keeps floor", hullAt({0, 0.5f, 0}), -7, -7},
        {"floor box", hullAt({0, -0.5f, 0}), -7, 0},
        {"pillar", {{4.5f, -0.5f, 0}, {5.5f, 1, 0.5f}}, -7, 3},
        {"crate bounds top", hullAt({0.5f, -0.5f, 10}), -7, 1},
        {"floor above everything", hullAt({0.5f, -0.5f, 10}), 50, 50},
    };
    for (const Case& c : cases) EXPECT_EQ(world.top(c.box, c.floor), c.expected) << c.name;
}

TEST_F(CollisionQueries, PenetrationPushesOutOfSolidsOnly) {
    vec3 direction{9, 9, 9};
    float depth = 5;
    EXPECT_FALSE(world.penetration(hullAt({0, -0.5f, 0}), direction, depth)) << "boxes don't count";
    // On a false result depth is reset to zero, but direction is left as passed in.
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(direction, vec3(9, 9, 9));

    ASSERT_TRUE(world.penetration(hullAt({0, 0.875f, 10}), direction, depth));
    // The hull bottom at 0.875 sits 0.125 below the crate's top at 1, so the push is straight up.
    EXPECT_NEAR(depth, 0.125f, 1e-5f);
    expectNear(direction, {0, 1, 0});
}

TEST(CollisionPenetration, DeepestSolidWinsAndEarlierWinsTies) {
    // Cylinders keep exact y planes, so the depths below are exact.
    MapSolid low = makeSolid(MapSolid::Shape::cylinder, {0, 0, 0}, {1, 1, 1});       // top 1
    MapSolid high = makeSolid(MapSolid::Shape::cylinder, {0, 3.25f, 0}, {1, 1, 1});  // bottom 2.25
    MapSolid higher = makeSolid(MapSolid::Shape::cylinder, {0, 3, 0}, {1, 1, 1});    // bottom 2
    const Aabb hull{{-0.25f, 0.75f, -0.25f}, {0.25f, 2.5f, 0.25f}};
    struct Case {
        const char* name;
        std::vector<MapSolid> solids;
        float depth;
        vec3 direction;
    };
    // Hull y spans 0.75..2.5. low's top at 1 gives depth 0.25 upward; higher's bottom at 2 gives
    // 0.5 downward; high's bottom at 2.25 gives 0.25 downward, tying with low, so list order
    // decides.
    const Case cases[] = {
        {"deeper ceiling wins", {low, higher}, 0.5f, {0, -1, 0}},
        {"deeper ceiling wins listed first", {higher, low}, 0.5f, {0, -1, 0}},
        {"tie: floor listed first", {low, high}, 0.25f, {0, 1, 0}},
        {"tie: ceiling listed first", {high, low}, 0.25f, {0, -1, 0}},
    };
    for (const Case& c : cases) {
        MapDef map;
        map.solids = c.solids;
        CollisionWorld world = worldOf(map);
        vec3 direction;
        float depth = 0;
        ASSERT_TRUE(world.penetration(hull, direction, depth)) << c.name;
        EXPECT_EQ(depth, c.depth) << c.name;
        EXPECT_EQ(direction, c.direction) << c.name;
    }
}

TEST_F(CollisionQueries, LiftClearsOverlappedSolids) {
    const float maxLift = 0.55f;
    const float step = maxLift / 4096;  // twelve halvings
    EXPECT_EQ(world.lift(hullAt({0, 2, 10}), maxLift), 0) << "clear";
    EXPECT_EQ(world.lift(hullAt({0, -0.5f, 0}), maxLift), 0) << "boxes don't count";
    // Clearing the crate's top at 1 from feet at 0.2 needs 0.8, more than maxLift, which yields
    // -1.
    EXPECT_EQ(world.lift(hullAt({0.5f, 0.2f, 10}), maxLift), -1) << "buried deeper than maxLift";

    Aabb sunk = hullAt({0.5f, 0.8f, 10});
    // The exact lift is 1 - 0.8 = 0.2; the search may overshoot by up to one step but never stops
    // short.
    float t = world.lift(sunk, maxLift);
    EXPECT_GE(t, 0.2f - 1e-5f);
    EXPECT_LE(t, 0.2f + step + 1e-5f);
    Aabb lifted{{sunk.min.x, sunk.min.y + t, sunk.min.z}, {sunk.max.x, sunk.max.y + t, sunk.max.z}};
    EXPECT_FALSE(world.overlaps(lifted)) << "the answer errs upward";
}

TEST_F(CollisionQueries, DropStopsOnSolidsNotAlreadyOverlapped) {
    const float maxDrop = 0.55f;
    const float step = maxDrop / 4096;
    EXPECT_EQ(world.drop(hullAt({0, 0.25f, 0}), maxDrop), maxDrop) << "boxes don't count";
    EXPECT_EQ(world.drop(hullAt({0.5f, 5, 10}), maxDrop), maxDrop) << "nothing below";
    // A solid the hull already overlaps does not stop the drop.
    EXPECT_EQ(world.drop(hullAt({0.5f, 0.5f, 10}), maxDrop), maxDrop) << "already inside";

    Aabb above = hullAt({0.5f, 1.3f, 10});
    // The gap from feet at 1.3 to the crate's top is 0.3; the answer may fall short by one step
    // but never passes it.
    float g = world.drop(above, maxDrop);
    EXPECT_LE(g, 0.3f + 1e-5f);
    EXPECT_GE(g, 0.3f - step - 1e-5f);
    Aabb dropped{{above.min.x, above.min.y - g, above.min.z},
                 {above.max.x, above.max.y - g, above.max.z}};
    EXPECT_FALSE(world.overlaps(dropped)) << "the answer errs downward";
}

TEST(CollisionEmptyWorld, AnswersNeutrally) {
    CollisionWorld world;
    Aabb box{{-1, -1, -1}, {1, 1, 1}};
    vec3 direction;
    float depth = 3;
    EXPECT_FALSE(world.overlaps(box));
    EXPECT_FALSE(world.penetration(box, direction, depth));
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(world.lift(box, 0.5f), 0);
    // With nothing below, drop returns the full reach, and lift returns zero because nothing needs
    // clearing.
    EXPECT_EQ(world.drop(box, 0.5f), 0.5f);
    EXPECT_EQ(world.top(box, -4), -4);
    RayResult result;
    EXPECT_FALSE(world.raycast({0, 0, 0}, {1, 0, 0}, 10, result));
    // Even a miss writes maxDistance into result.distance.
    EXPECT_EQ(result.distance, 10);
}

// ---- rays ----

TEST_F(CollisionQueries, RaycastFindsNearestHit) {
    struct Case {
        const char* name;
        vec3 origin;
        vec3 direction;
        float maxDistance;
        bool hit;
        float distance;
        vec3 normal;
    };
    const float diagonal = std::sqrt(0.5f);
    // Worked case for the slanted side: at x 0.25 the turned crate's face sits at z = 10 -
    // (sqrt(2) - 0.25), so from z 5 the ray travels 5.25 - sqrt(2). The ramp rises 2 over 4,
    // giving normal (-1, 2)/sqrt(5); its height at x -12 is 1, so the distance from y 5 is 4. A
    // hit exactly at maxDistance counts as a miss.
    const Case cases[] = {
        {"down onto the floor", {0, 10, 0}, kDown, 100, true, 10, {0, 1, 0}},
        {"into the pillar's side", {0, 1, 0}, {1, 0, 0}, 100, true, 5, {-1, 0, 0}},
        {"into the pillar from beyond", {10, 1, 0}, {-1, 0, 0}, 100, true, 4, {1, 0, 0}},
        {"from inside the pillar", {5.5f, 1, 0}, {1, 0, 0}, 100, true, 0, {0, 0, 0}},
        {"parallel above the floor", {0, 0.5f, 0}, {0, 0, 1}, 5, false, 5, {}},
        {"floor exactly at maxDistance", {0, 10, 0}, kDown, 10, false, 10, {}},
        {"onto the crate's top", {0, 5, 10}, kDown, 100, true, 4, {0, 1, 0}},
        {"into the crate's slanted side",
         {0.25f, 0.5f, 5},
         {0, 0, 1},
         100,
         true,
         5.25f - std::sqrt(2.0f),
         {diagonal, 0, -diagonal}},
        {"from inside the crate", {0, 0.5f, 10}, {0, 0, 1}, 100, true, 0, {0, 0, 0}},
        {"onto the ramp's slope",
         {-12, 5, 0},
         kDown,
         100,
         true,
         4,
         {-std::sqrt(0.2f), std::sqrt(0.8f), 0}},
    };
    for (const Case& c : cases) {
        RayResult result;
        // Sentinel values show that a miss leaves normal and surface untouched.
        result.normal = {7, 7, 7};
        result.surface = Surface::rubber;
        EXPECT_EQ(world.raycast(c.origin, c.direction, c.maxDistance, result), c.hit) << c.name;
        EXPECT_NEAR(result.distance, c.distance, 1e-5f) << c.name;
        if (c.hit) {
            expectNear(result.normal, c.normal);
            EXPECT_EQ(result.surface, Surface::concrete) << c.name;
        } else {
            EXPECT_EQ(result.normal, vec3(7, 7, 7)) << c.name << ": untouched without a hit";
            EXPECT_EQ(result.surface, Surface::rubber) << c.name;
        }
    }
}

TEST(CollisionRaycast, EarlierEntryWinsEqualDistances) {
    MapDef map;
    map.boxes.push_back(makeBox({-1, -1, -1}, {1, 0, 1}, Surface::wood));
    map.boxes.push_back(makeBox({-2, -1, -2}, {2, 0, 2}, Surface::metal));
    MapSolid cylinder = makeSolid(MapSolid::Shape::cylinder, {0, -0.5f, 0}, {1, 0.5f, 1});
    cylinder.surface = Surface::rubber;
    map.solids.push_back(cylinder);
    RayResult result;
    ASSERT_TRUE(worldOf(map).raycast({0.1f, 3, 0.1f}, kDown, 10, result));
    // Both boxes and the cylinder top out at y 0; the first listed box wins, and neither the
    // larger box nor the cylinder replaces it.
    EXPECT_EQ(result.distance, 3);
    EXPECT_EQ(result.surface, Surface::wood);

    std::swap(map.boxes[0], map.boxes[1]);
    ASSERT_TRUE(worldOf(map).raycast({0.1f, 3, 0.1f}, kDown, 10, result));
    EXPECT_EQ(result.surface, Surface::metal);

    map.boxes.clear();  // alone, the cylinder reports the same hit
    ASSERT_TRUE(worldOf(map).raycast({0.1f, 3, 0.1f}, kDown, 10, result));
    EXPECT_EQ(result.distance, 3);
    EXPECT_EQ(result.surface, Surface::rubber);
}

TEST(CollisionRayAabb, SlabTest) {
    const Aabb box{{0, 0, 0}, {2, 2, 2}};
    struct Case {
        const char* name;
        vec3 origin;
        vec3 direction;
        bool hit;
        float distance;
        vec3 normal;
    };
    // A parallel ray lying exactly on a face plane (y 2 = max y) still counts as within the slab
    // and hits.
    const Case cases[] = {
        {"towards +x", {-3, 1, 1}, {1, 0, 0}, true, 3, {-1, 0, 0}},
        {"towards -y", {1, 5, 1}, {0, -1, 0}, true, 3, {0, 1, 0}},
        {"towards +z", {1, 1, -1}, {0, 0, 1}, true, 1, {0, 0, -1}},
        {"from inside", {1, 1, 1}, {0, 0, 1}, true, 0, {0, 0, 0}},
        {"parallel, outside the slab", {-3, 3, 1}, {1, 0, 0}, false, 0, {}},
        {"parallel, along a face", {-3, 2, 1}, {1, 0, 0}, true, 3, {-1, 0, 0}},
        {"box behind", {5, 1, 1}, {1, 0, 0}, false, 0, {}},
        {"passing by", {-3, 1, 1}, {std::sqrt(0.5f), std::sqrt(0.5f), 0}, false, 0, {}},
        // Entering over an edge: both slabs start at 1; the earlier axis keeps the tie.
        {"over an edge",
         {-1, -1, 1},
         {std::sqrt(0.5f), std::sqrt(0.5f), 0},
         true,
         std::sqrt(2.0f),
         {-1, 0, 0}},
    };
    for (const Case& c : cases) {
        float distance = -1;
        vec3 normal{7, 7, 7};
        EXPECT_EQ(rayAabb(c.origin, c.direction, box, distance, &normal), c.hit) << c.name;
        if (!c.hit) continue;
        EXPECT_NEAR(distance, c.distance, 1e-5f) << c.name;
        EXPECT_EQ(normal, c.normal) << c.name;
        // A null normal pointer is accepted and the hit is still reported.
        EXPECT_TRUE(rayAabb(c.origin, c.direction, box, distance, nullptr)) << c.name;
    }
}

TEST(CollisionRaySphere, HitsFrontMissesBehind) {
    struct Case {
        const char* name;
        vec3 origin;
        bool hit;
        float distance;
    };
    const vec3 center{10, 0, 0};
    // Sphere center {10, 0, 0}, radius 1, ray along +x. The grazing ray touches the tangent point
    // at distance 10; the last case checks that a start 1e4 away still lands within 1e-3 of the
    // true distance.
    const Case cases[] = {
        {"in front", {0, 0, 0}, true, 9},
        {"grazing", {0, 1, 0}, true, 10},
        {"beside", {0, 1.01f, 0}, false, 0},
        {"from inside", {10.5f, 0, 0}, true, 0},
        {"wholly behind", {12, 0, 0}, false, 0},
        {"far beyond any range", {-1e4f, 0, 0}, true, 1e4f + 9},
    };
    for (const Case& c : cases) {
        float distance = -1;
        EXPECT_EQ(raySphere(c.origin, {1, 0, 0}, center, 1, distance), c.hit) << c.name;
        if (c.hit) {
            EXPECT_NEAR(distance, c.distance, 1e-3f) << c.name;
        }
    }
}
