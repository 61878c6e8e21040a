/*
 * Tests Builder, which appends boxes, walls, rooms, props, spawns and solids to its map after
 * turning them by `turns` quarter turns about the vertical axis. One quarter turn carries (x, y,
 * z) to (-z, y, x), so (1, 0, 3) becomes (-3, 0, 1), then (-1, 0, -3), then (3, 0, -1). The last
 * test checks that the builtin depot is four turned copies of one quarter, around a shared hub.
 */
#include "shared/map/map_builder.h"

#include <gtest/gtest.h>

#include <cmath>

#include "shared/map/builtin_maps.h"

namespace {

TEST(MapBuilder, BoxSortsCornersAndTurnsThem) {
    struct Case {
        int turns;
        vec3 min, max;
    };
    // The corners (1, 2, 3) and (4, 5, 6) are turned and then re-sorted. With one turn they become
    // (-3, 2, 1) and (-6, 5, 4), giving min (-6, 2, 1) and max (-3, 5, 4). Four turns match zero
    // turns.
    const Case cases[] = {
        {0, {1, 2, 3}, {4, 5, 6}},   {1, {-6, 2, 1}, {-3, 5, 4}}, {2, {-4, 2, -6}, {-1, 5, -3}},
        {3, {3, 2, -4}, {6, 5, -1}}, {4, {1, 2, 3}, {4, 5, 6}},
    };
    for (const Case& c : cases) {
        Builder b;
        b.turns = c.turns;
        b.box(4, 5, 6, 1, 2, 3, 0x123456, 0.5f);  // corners given high first
        ASSERT_EQ(b.map.boxes.size(), 1u);
        const MapBox& box = b.map.boxes[0];
        EXPECT_EQ(box.min, c.min) << "turns " << c.turns;
        EXPECT_EQ(box.max, c.max) << "turns " << c.turns;
        EXPECT_EQ(box.color, 0x123456u);
        EXPECT_EQ(box.glow, 0.5f);
        EXPECT_EQ(box.surface, Surface::concrete);
    }
}

TEST(MapBuilder, WallCapSitsOnTheSecondHeight) {
    struct Case {
        float y0, y1;
        float bodyMin, bodyMax, capMin, capMax;
    };
    // The body spans the lower to the higher height, but the 0.15 cap always sits on y1. With y0 4
    // and y1 0.5, the body runs 0.5 to 4 and the cap runs 0.5 to 0.65.
    const Case cases[] = {{4, 0.5f, 0.5f, 4, 0.5f, 0.65f}, {0.5f, 4, 0.5f, 4, 4, 4.15f}};
    for (const Case& c : cases) {
        Builder b;
        b.wall(1, 2, 5, 3, c.y0, c.y1, 0xFF0000);
        ASSERT_EQ(b.map.boxes.size(), 2u);
        const MapBox& body = b.map.boxes[0];
        const MapBox& cap = b.map.boxes[1];
        EXPECT_EQ(body.min, vec3(1, c.bodyMin, 2));
        EXPECT_EQ(body.max, vec3(5, c.bodyMax, 3));
        EXPECT_FLOAT_EQ(body.glow, 0.3f);
        EXPECT_FLOAT_EQ(cap.min.y, c.capMin);
        EXPECT_FLOAT_EQ(cap.max.y, c.capMax);
        EXPECT_EQ(cap.glow, 1);
        EXPECT_EQ(cap.color, 0xFF0000u);
    }
}

TEST(MapBuilder, RoomIsFloorThenWallsWithTrimCoveringTheCorners) {
    Builder b;
    b.room(10, 20, 8, 0x00FF00, 0x808080);
    // The first colour is the trim and the second is the floor. The floor is 1 thick under y 0.
    // The walls are 1.5 thick, 8 high and grey, in the order -z, +z, -x, +x. Each wall is followed
    // by a 0.25 glowing trim. The z walls reach x ±11.5 to cover the corners, while the x walls
    // only fill z -20 to 20.
    const MapBox expected[] = {
        {{-10, -1, -20}, {10, 0, 20}, 0x808080, 0},
        {{-11.5f, 0, -21.5f}, {11.5f, 8, -20}, 0xD6D6D6, 0},
        {{-11.5f, 8, -21.5f}, {11.5f, 8.25f, -20}, 0x00FF00, 1},
        {{-11.5f, 0, 20}, {11.5f, 8, 21.5f}, 0xD6D6D6, 0},
        {{-11.5f, 8, 20}, {11.5f, 8.25f, 21.5f}, 0x00FF00, 1},
        {{-11.5f, 0, -20}, {-10, 8, 20}, 0xD6D6D6, 0},
        {{-11.5f, 8, -20}, {-10, 8.25f, 20}, 0x00FF00, 1},
        {{10, 0, -20}, {11.5f, 8, 20}, 0xD6D6D6, 0},
        {{10, 8, -20}, {11.5f, 8.25f, 20}, 0x00FF00, 1},
    };
    ASSERT_EQ(b.map.boxes.size(), 9u);
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(b.map.boxes[i], expected[i]) << i;
}

TEST(MapBuilder, PropTurnsPositionAndAddsQuarterTurnsToYawUnwrapped) {
    struct Case {
        int turns;
        vec3 position;
        float yaw;
    };
    // The yaw gains 90 per turn and is never wrapped. At 30 degrees, two turns give 210 and three
    // give 300.
    const Case cases[] = {{0, {1, 0, 3}, 30}, {2, {-1, 0, -3}, 210}, {3, {3, 0, -1}, 300}};
    for (const Case& c : cases) {
        Builder b;
        b.turns = c.turns;
        b.prop("pallet", 1, 0, 3, 30, 0xABCDEF, 2, "crate");
        ASSERT_EQ(b.map.props.size(), 1u);
        const MapProp& p = b.map.props[0];
        EXPECT_EQ(p.name, "pallet");
        EXPECT_EQ(p.position, c.position);
        EXPECT_EQ(p.yaw, c.yaw);
        EXPECT_EQ(p.scale, 2);
        EXPECT_EQ(p.color, 0xABCDEFu);
        EXPECT_EQ(p.tag, "crate");
    }
    Builder b;
    b.turns = 3;
    // 90 plus 270 gives 360, not 0. The depot test below expects this same value for its third
    // quarter's container.
    b.prop("container", 26, 0, 22, 90, 0);
    EXPECT_EQ(b.map.props[0].yaw, 360);
}

TEST(MapBuilder, SpawnFacesTheCentreFromItsTurnedPosition) {
    struct Case {
        int turns;
        vec3 position;
        float yaw;
    };
    // With no yaw given, the spawn faces the centre from its turned position. At (10, 0.1, 0) the
    // yaw is -180; after one turn, at (0, 0.1, 10), it is -90. The tolerance lets the 0 case match
    // whatever sign the result has.
    const Case cases[] = {{0, {10, 0.1f, 0}, -180},
                          {1, {0, 0.1f, 10}, -90},
                          {2, {-10, 0.1f, 0}, -0.0f},
                          {3, {0, 0.1f, -10}, 90}};
    for (const Case& c : cases) {
        Builder b;
        b.turns = c.turns;
        b.spawn(10, 0.1f, 0);
        ASSERT_EQ(b.map.spawns.size(), 1u);
        EXPECT_EQ(b.map.spawns[0].position, c.position);
        EXPECT_NEAR(b.map.spawns[0].yaw, c.yaw, 1e-4) << "turns " << c.turns;
    }
    // A fixed facing turns with the quarter.
    Builder b;
    b.turns = 1;
    // The given yaw of 10 becomes 100, and (3, 1, 4) turns to (-4, 1, 3).
    b.spawn(3, 1, 4, 10);
    EXPECT_EQ(b.map.spawns[0], (MapSpawn{{-4, 1, 3}, 100}));
}

TEST(MapBuilder, SolidCentreTurnsAndYawGainsTheQuarterTurns) {
    Builder b;
    b.turns = 1;
    // The centre (10, 1, 2) turns to (-2, 1, 10) and the yaw 45 becomes 135. The half extents stay
    // (1, 2, 3) because the quarter turn goes into the rotation rather than swapping axes.
    b.solid(MapSolid::Shape::wedge, {10, 1, 2}, {1, 2, 3}, 45, 0x112233, 0.5f);
    ASSERT_EQ(b.map.solids.size(), 1u);
    const MapSolid& s = b.map.solids[0];
    EXPECT_EQ(s.shape, MapSolid::Shape::wedge);
    EXPECT_EQ(s.center, vec3(-2, 1, 10));
    EXPECT_EQ(s.half, vec3(1, 2, 3));
    EXPECT_EQ(s.rotation, turned(135, 0, 0));
    EXPECT_TRUE(s.hasColor);
    EXPECT_EQ(s.color, 0x112233u);
}

// The depot repeats one quarter four times: props, balcony boxes, solids and spawns.
TEST(DepotMap, QuartersAreTheFirstTurned) {
    MapDef map;
    ASSERT_TRUE(makeBuiltinMap("depot", map));
    // There are 64 props, 16 per quarter. There are 23 solids: three hub solids, then five per
    // quarter.
    ASSERT_EQ(map.props.size(), 64u);
    ASSERT_EQ(map.solids.size(), 23u);
    ASSERT_EQ(map.boxes.size(), 18u);
    // Index 50 is quarter 3's third prop. Its yaw is 90 plus 270, unwrapped, as in the builder's
    // own container case.
    const MapProp& third = map.props[3 * 16 + 2];
    EXPECT_EQ(third.name, "container");
    EXPECT_EQ(third.position, vec3(22, 0, -26));
    EXPECT_EQ(third.yaw, 360);
    EXPECT_EQ(third.color, 0x2E8BFFu);
    for (int q = 1; q < 4; ++q) {
        for (int i = 0; i < 16; ++i) {
            const MapProp& first = map.props[i];
            const MapProp& p = map.props[q * 16 + i];
            vec3 expected = first.position;
            // This applies the quarter turn q times to the first quarter's position.
            for (int t = 0; t < q; ++t) expected = {-expected.z, expected.y, expected.x};
            EXPECT_EQ(p.name, first.name);
            EXPECT_EQ(p.position, expected) << q << " " << i;
            EXPECT_EQ(p.yaw, first.yaw + 90.0f * q);
            EXPECT_EQ(p.color, first.color);
            EXPECT_EQ(p.scale, 1);
            EXPECT_EQ(p.tag, "");
        }
        for (int i = 0; i < 5; ++i) {
            // Quarter q's five solids start at index 3 + 5q, after the three hub solids.
            const MapSolid& first = map.solids[3 + i];
            const MapSolid& s = map.solids[3 + 5 * q + i];
            vec3 expected = first.center;
            for (int t = 0; t < q; ++t) expected = {-expected.z, expected.y, expected.x};
            EXPECT_EQ(s.center, expected);
            EXPECT_EQ(s.half, first.half);
            EXPECT_EQ(s.shape, first.shape);
        }
    }
    // Quarter 2's purple wall: centre (−30, 5.5, −6), yaw −20 + 180.
    EXPECT_EQ(map.solids[3 + 10 + 4].rotation, turned(160, 0, 0));
    // The hub and its light.
    EXPECT_EQ(map.solids[0].shape, MapSolid::Shape::cylinder);
    EXPECT_EQ(map.solids[2].center, vec3(0, 7.575f, 0));
    EXPECT_EQ(map.boxes[9].min, vec3(-0.5f, 12, -0.5f));
    EXPECT_EQ(map.boxes[9].max, vec3(0.5f, 20, 0.5f));
    // Quarter 1's balcony.
    EXPECT_EQ(map.boxes[12].min, vec3(-36, 3.7f, 26));
    EXPECT_EQ(map.boxes[12].max, vec3(-26, 4.05f, 36));
    // This spawn sits 0.1 above quarter 1's balcony top of 4.05, at the balcony's centre.
    EXPECT_EQ(map.spawns[4].position, vec3(-31, 4.15f, 31));
}

}  // namespace
