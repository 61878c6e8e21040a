/*
 * Checks the shipped example maps and the format guide's sample against the loader and basic
 * playability rules. The first test loads every .map file in the maps folder, adds the props'
 * collision, and then checks each spawn's standing body against boxes, solids, the floor and
 * killy. The second test parses the guide's first fenced block as map text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "shared/map/map_text.h"
#include "shared/map/prop_library.h"

namespace {

// Paths are built from the QV_SOURCE_DIR define, so the tests do not depend on the directory they
// run in.
const std::filesystem::path kSource = QV_SOURCE_DIR;

struct Bounds {
    vec3 min, max;
};

// Strict overlap, so touching faces do not count: a body spanning y 0.1 to 1.9 does not hit a box
// whose top is at 0.1.
bool overlaps(const Bounds& a, const Bounds& b) {
    return a.min.x < b.max.x && a.max.x > b.min.x && a.min.y < b.max.y && a.max.y > b.min.y &&
           a.min.z < b.max.z && a.max.z > b.min.z;
}

// A standing player's body at a spawn.
Bounds playerBody(const vec3& p) {
    return {{p.x - 0.35f, p.y, p.z - 0.35f}, {p.x + 0.35f, p.y + 1.8f, p.z + 0.35f}};
}

// Bounds that hold a solid however it is turned.
Bounds solidBounds(const MapSolid& s) {
    // The half-extent length reaches the farthest corner, so a cube of that radius holds the solid
    // at any rotation. For example, half (1, 2, 2) gives r 3, which is a 6-wide cube.
    float r = s.half.length();
    return {s.center - vec3{r, r, r}, s.center + vec3{r, r, r}};
}

TEST(ExampleMaps, EveryMapInTheFolderLoadsAndIsPlayable) {
    PropLibrary props;
    // The load count must be positive; with no props loaded, addCollision would add nothing and
    // the spawn checks would miss prop collision.
    ASSERT_GT(props.load((kSource / "assets/props").string()), 0u);
    int maps = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kSource / "maps")) {
        if (entry.path().extension() != ".map") continue;
        ++maps;
        SCOPED_TRACE(entry.path().string());
        MapDef map;
        std::string error;
        ASSERT_TRUE(loadMapFile(entry.path().string(), map, error)) << error;
        // Spawns must be clear of the props' collision as well.
        props.addCollision(map);
        EXPECT_GE(map.spawns.size(), 8u);
        for (const MapSpawn& s : map.spawns) {
            const vec3& p = s.position;
            SCOPED_TRACE(::testing::Message() << "spawn " << p.x << ' ' << p.y << ' ' << p.z);
            bool standsOnBox = false;
            for (const MapBox& b : map.boxes) {
                EXPECT_FALSE(overlaps(playerBody(p), {b.min, b.max}))
                    << "box " << b.min.x << ' ' << b.min.y << ' ' << b.min.z;
                // A spawn stands on a box when its x and z lie strictly inside the box's footprint
                // and its y is 0.1 above the top, within 1e-4. A top at 3.7 needs y 3.8.
                standsOnBox |= p.x > b.min.x && p.x < b.max.x && p.z > b.min.z && p.z < b.max.z &&
                               std::fabs(p.y - 0.1f - b.max.y) < 1e-4f;
            }
            EXPECT_TRUE(standsOnBox);
            for (const MapSolid& solid : map.solids) {
                EXPECT_FALSE(overlaps(playerBody(p), solidBounds(solid)))
                    << "solid at " << solid.center.x << ' ' << solid.center.z;
            }
            EXPECT_GT(p.y, map.killy);
        }
    }
    EXPECT_GE(maps, 2);
}

TEST(ExampleMaps, FormatGuideExampleLoads) {
    std::ifstream file(kSource / "src/shared/map/FORMAT.md");
    ASSERT_TRUE(file.is_open());
    std::stringstream guide;
    guide << file.rdbuf();
    std::string text = guide.str();
    // The first fence followed directly by a newline opens the sample. Adding 4 steps past the
    // three backticks and the newline.
    size_t start = text.find("```\n");
    ASSERT_NE(start, std::string::npos);
    start += 4;
    size_t end = text.find("```", start);
    ASSERT_NE(end, std::string::npos);
    MapDef map;
    std::string error;
    ASSERT_TRUE(loadMapText(text.substr(start, end - start), "FORMAT.md", map, error)) << error;
    EXPECT_EQ(map.name, "closet");
    EXPECT_EQ(map.spawns.size(), 2u);
    EXPECT_EQ(map.solids.size(), 1u);
    EXPECT_EQ(map.props.size(), 1u);
}

}  // namespace
