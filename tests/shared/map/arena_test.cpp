/*
 * Tests that makeDefaultMap builds the arena exactly as tabulated here. The checks cover the
 * counts and the serialized size, every box in order against kBoxes, and every spawn against
 * kSpawns. They also check that spawns sit inside the walls and outside every box, that two calls
 * give equal maps, and that the map survives the text format. kBoxes and kSpawns are expected
 * values compared row by row, so adding, removing or reordering an arena box means editing the
 * table, the counts and the encoded size together.
 */
#include "shared/map/arena.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "shared/map/map_text.h"
#include "shared/net/byte_buffer.h"

namespace {

// One expected box: its min corner, its max corner, its color and its glow. The surface is not
// listed because BoxesInOrder expects concrete for every box.
struct BoxRow {
    float x0, y0, z0, x1, y1, z1;
    uint32_t color;
    float glow;
};

// Every box of the arena, in order.
const BoxRow kBoxes[] = {
    {-32, -1, -32, 32, 0, 32, 0xBDBDBD, 0},   // floor
    {-33, 0, -33, 33, 12, -32, 0xD6D6D6, 0},  // outer walls
    {-33, 0, 32, 33, 12, 33, 0xD6D6D6, 0},
    {-33, 0, -32, -32, 12, 32, 0xD6D6D6, 0},
    {32, 0, -32, 33, 12, 32, 0xD6D6D6, 0},
    {-33, 12, -33, 33, 12.2f, -32, 0x19D3C5, 1},  // trim
    {-33, 12, 32, 33, 12.2f, 33, 0x19D3C5, 1},
    {-33, 12, -32, -32, 12.2f, 32, 0x19D3C5, 1},
    {32, 12, -32, 33, 12.2f, 32, 0x19D3C5, 1},
    {-3, 0, -3, 3, 6, 3, 0xFF4D4D, 0.3f},  // pillar
    {-3, 6, -3, 3, 6.15f, 3, 0xFF4D4D, 1},
    {-5, 0, -5, 5, 0.5f, 5, 0x6E6E6E, 0},  // plinth
    {-4, 0.5f, -4, 4, 1, 4, 0x6E6E6E, 0},
    {-20, 0, -14, -8, 7, -13, 0x2E8BFF, 0.3f},  // quadrant walls
    {-20, 7, -14, -8, 7.15f, -13, 0x2E8BFF, 1},
    {-20, 0, -9, -8, 7, -8, 0x2E8BFF, 0.3f},
    {-20, 7, -9, -8, 7.15f, -8, 0x2E8BFF, 1},
    {8, 0, 8, 20, 7, 9, 0xFF8A1F, 0.3f},
    {8, 7, 8, 20, 7.15f, 9, 0xFF8A1F, 1},
    {8, 0, 13, 20, 7, 14, 0xFF8A1F, 0.3f},
    {8, 7, 13, 20, 7.15f, 14, 0xFF8A1F, 1},
    {13, 0, -20, 14, 7, -8, 0xFF8A1F, 0.3f},
    {13, 7, -20, 14, 7.15f, -8, 0xFF8A1F, 1},
    {8, 0, -20, 9, 7, -8, 0xFF8A1F, 0.3f},
    {8, 7, -20, 9, 7.15f, -8, 0xFF8A1F, 1},
    {-14, 0, 8, -13, 7, 20, 0x2E8BFF, 0.3f},
    {-14, 7, 8, -13, 7.15f, 20, 0x2E8BFF, 1},
    {-9, 0, 8, -8, 7, 20, 0x2E8BFF, 0.3f},
    {-9, 7, 8, -8, 7.15f, 20, 0x2E8BFF, 1},
    {22, 0, 22, 30, 3, 30, 0x9C9C9C, 0},  // platform +x +z
    {16, 0, 24, 17, 0.5f, 28, 0x6E6E6E, 0},
    {17, 0, 24, 18, 1, 28, 0x6E6E6E, 0},
    {18, 0, 24, 19, 1.5f, 28, 0x6E6E6E, 0},
    {19, 0, 24, 20, 2, 28, 0x6E6E6E, 0},
    {20, 0, 24, 21, 2.5f, 28, 0x6E6E6E, 0},
    {21, 0, 24, 22, 3, 28, 0x6E6E6E, 0},
    {-30, 0, -30, -22, 3, -22, 0x9C9C9C, 0},  // platform -x -z
    {-17, 0, -28, -16, 0.5f, -24, 0x6E6E6E, 0},
    {-18, 0, -28, -17, 1, -24, 0x6E6E6E, 0},
    {-19, 0, -28, -18, 1.5f, -24, 0x6E6E6E, 0},
    {-20, 0, -28, -19, 2, -24, 0x6E6E6E, 0},
    {-21, 0, -28, -20, 2.5f, -24, 0x6E6E6E, 0},
    {-22, 0, -28, -21, 3, -24, 0x6E6E6E, 0},
    {22, 0, -30, 30, 3, -22, 0x9C9C9C, 0},  // platform +x -z
    {16, 0, -28, 17, 0.5f, -24, 0x6E6E6E, 0},
    {17, 0, -28, 18, 1, -24, 0x6E6E6E, 0},
    {18, 0, -28, 19, 1.5f, -24, 0x6E6E6E, 0},
    {19, 0, -28, 20, 2, -24, 0x6E6E6E, 0},
    {20, 0, -28, 21, 2.5f, -24, 0x6E6E6E, 0},
    {21, 0, -28, 22, 3, -24, 0x6E6E6E, 0},
    {-30, 0, 22, -22, 3, 30, 0x9C9C9C, 0},  // platform -x +z
    {-17, 0, 24, -16, 0.5f, 28, 0x6E6E6E, 0},
    {-18, 0, 24, -17, 1, 28, 0x6E6E6E, 0},
    {-19, 0, 24, -18, 1.5f, 28, 0x6E6E6E, 0},
    {-20, 0, 24, -19, 2, 28, 0x6E6E6E, 0},
    {-21, 0, 24, -20, 2.5f, 28, 0x6E6E6E, 0},
    {-22, 0, 24, -21, 3, 28, 0x6E6E6E, 0},
    {-25.5f, 0, -1.5f, -22.5f, 1.5f, 1.5f, 0x9C9C9C, 0},  // cover at 24
    {22.5f, 0, -1.5f, 25.5f, 1.5f, 1.5f, 0x9C9C9C, 0},
    {-1.5f, 0, -25.5f, 1.5f, 1.5f, -22.5f, 0x9C9C9C, 0},
    {-1.5f, 0, 22.5f, 1.5f, 1.5f, 25.5f, 0x9C9C9C, 0},
    {-13.5f, 0, -1.5f, -10.5f, 1.2f, 1.5f, 0x9C9C9C, 0},  // cover at 12
    {10.5f, 0, -1.5f, 13.5f, 1.2f, 1.5f, 0x9C9C9C, 0},
    {-1.5f, 0, -13.5f, 1.5f, 1.2f, -10.5f, 0x9C9C9C, 0},
    {-1.5f, 0, 10.5f, 1.5f, 1.2f, 13.5f, 0x9C9C9C, 0},
    {-18.4f, 0, -0.4f, -17.6f, 9, 0.4f, 0xFFC92E, 1},  // posts
    {17.6f, 0, -0.4f, 18.4f, 9, 0.4f, 0xFFC92E, 1},
    {-0.4f, 0, -18.4f, 0.4f, 9, -17.6f, 0xFFC92E, 1},
    {-0.4f, 0, 17.6f, 0.4f, 9, 18.4f, 0xFFC92E, 1},
    {-6, 4, -22, 6, 4.5f, -18, 0x9C9C9C, 0},  // slabs
    {-6, 4, 18, 6, 4.5f, 22, 0x9C9C9C, 0},
    {-22, 4, -6, -18, 4.5f, 6, 0x9C9C9C, 0},
    {18, 4, -6, 22, 4.5f, 6, 0x9C9C9C, 0},
};

// The x and z of one expected spawn and its yaw in degrees. Height is left out because every arena
// spawn is expected at y 0.1.
struct SpawnRow {
    float x, z, yaw;
};

// Each yaw fits atan2(-z, -x) in degrees, so the spawn faces the centre. For example, (-13, -26)
// gives atan2(26, 13) ≈ 63.43, and (28, 0) gives atan2(-0, -28) = -180.
const SpawnRow kSpawns[] = {
    {-28, 0, 0},
    {28, 0, -180},
    {0, -28, 90},
    {0, 28, -90},
    {-13, -26, 63.434948f},
    {13, -26, 116.565041f},
    {-13, 26, -63.434948f},
    {13, 26, -116.565041f},
    {-26, -16, 31.607502f},
    {-26, 16, -31.607502f},
    {26, -16, 148.392487f},
    {26, 16, -148.392487f},
    {-6, -11, 61.389538f},
    {6, 11, -118.610451f},
    {-11, 6, -28.610460f},
    {11, -6, 151.389542f},
};

// The counts must match the lengths of kBoxes and kSpawns. The 2707-byte size pins the wire
// encoding, so any change to the number of boxes or spawns, or to serialize, changes it.
TEST(Arena, CountsAndEncodedSize) {
    MapDef map = makeDefaultMap();
    EXPECT_EQ(map.name, "arena");
    EXPECT_EQ(map.boxes.size(), 73u);
    EXPECT_TRUE(map.solids.empty());
    EXPECT_TRUE(map.props.empty());
    EXPECT_EQ(map.spawns.size(), 16u);
    ByteWriter w;
    map.serialize(w);
    EXPECT_EQ(w.data.size(), 2707u);
}

// The arena overrides none of sky, sun or killy. The values written for these defaults are pinned
// as text in TextStartsWithNameAndFloor.
TEST(Arena, KeepsTheDefaultSkySunAndKillHeight) {
    MapDef map = makeDefaultMap();
    MapDef defaults;
    EXPECT_EQ(map.sky, defaults.sky);
    EXPECT_EQ(map.sun, defaults.sun);
    EXPECT_EQ(map.killy, defaults.killy);
}

TEST(Arena, BoxesInOrder) {
    MapDef map = makeDefaultMap();
    // ASSERT stops the test before kBoxes would be indexed past its end when the sizes differ.
    ASSERT_EQ(map.boxes.size(), std::size(kBoxes));
    for (size_t i = 0; i < map.boxes.size(); ++i) {
        const BoxRow& row = kBoxes[i];
        MapBox want{{row.x0, row.y0, row.z0},
                    {row.x1, row.y1, row.z1},
                    row.color,
                    row.glow,
                    Surface::concrete};
        // Boxes are numbered from 1 in messages to match counting rows in kBoxes.
        EXPECT_EQ(map.boxes[i], want) << "box " << i + 1;
    }
}

TEST(Arena, SpawnsFaceTheCentre) {
    MapDef map = makeDefaultMap();
    ASSERT_EQ(map.spawns.size(), std::size(kSpawns));
    for (size_t i = 0; i < map.spawns.size(); ++i) {
        const SpawnRow& row = kSpawns[i];
        // Every spawn stands at y 0.1, just above the floor top at 0.
        EXPECT_EQ(map.spawns[i].position, (vec3{row.x, 0.1f, row.z})) << "spawn " << i + 1;
        // The 5e-6 tolerance absorbs float rounding of the computed angle.
        EXPECT_NEAR(map.spawns[i].yaw, row.yaw, 5e-6f) << "spawn " << i + 1;
    }
    // EXPECT_NEAR treats -0 and 0 as equal, so the sign of the first spawn's yaw is checked on its
    // own.
    EXPECT_TRUE(std::signbit(map.spawns[0].yaw));  // atan2 of -0 and a positive x
    // atan2(-0, -28) gives -π, so the second spawn's yaw is exactly -180 rather than 180.
    EXPECT_EQ(map.spawns[1].yaw, -180);
}

// The inner faces of the outer walls are at ±32, so spawns must lie strictly between them.
TEST(Arena, SpawnsStandOnOpenFloorInsideTheWalls) {
    MapDef map = makeDefaultMap();
    for (const MapSpawn& s : map.spawns) {
        const vec3& p = s.position;
        EXPECT_GT(p.x, -32);
        EXPECT_LT(p.x, 32);
        EXPECT_GT(p.z, -32);
        EXPECT_LT(p.z, 32);
        // The floor box tops out at y 0, so a spawn must be above it.
        EXPECT_GT(p.y, 0);
        for (size_t i = 0; i < map.boxes.size(); ++i) {
            const MapBox& b = map.boxes[i];
            // The test is closed on every side, so a point lying on a box face counts as inside. A
            // spawn at y 0 would fail against the floor, and 0.1 clears it.
            bool inside = p.x >= b.min.x && p.x <= b.max.x && p.y >= b.min.y && p.y <= b.max.y &&
                          p.z >= b.min.z && p.z <= b.max.z;
            EXPECT_FALSE(inside) << "spawn at " << p.x << ", " << p.z << " in box " << i + 1;
        }
    }
}

// Equal results from two calls show that the build depends on no state left over between calls.
TEST(Arena, SameMapOnEveryCall) {
    EXPECT_EQ(makeDefaultMap(), makeDefaultMap());
}

// Everything before the first "box" is the header, with padded keys and the default sky, sun and
// killy values.
TEST(Arena, TextStartsWithNameAndFloor) {
    std::string text = mapText(makeDefaultMap());
    EXPECT_EQ(text.substr(0, text.find("box")),
              "name  arena\nsky   #C4D3DE\nsun   -0.45 -1 -0.3\nkilly -30\n");
    // The first box line is the floor: two corners, the color as # and six hex digits, the glow,
    // then the surface name.
    EXPECT_EQ(text.substr(text.find("box"), text.find('\n', text.find("box")) - text.find("box")),
              "box   -32 -1 -32  32 0 32  #BDBDBD 0 concrete");
}

// Boxes must come back exact, but yaws only within 1e-3. For example, 148.392487 written to six
// significant digits reads back as 148.392.
TEST(Arena, TextLoadsBack) {
    MapDef map = makeDefaultMap();
    MapDef back;
    std::string error;
    ASSERT_TRUE(loadMapText(mapText(map), "arena.map", back, error)) << error;
    EXPECT_EQ(back.boxes, map.boxes);
    ASSERT_EQ(back.spawns.size(), map.spawns.size());
    for (size_t i = 0; i < map.spawns.size(); ++i) {
        EXPECT_EQ(back.spawns[i].position, map.spawns[i].position);
        EXPECT_NEAR(back.spawns[i].yaw, map.spawns[i].yaw, 1e-3f);
    }
}

}  // namespace
