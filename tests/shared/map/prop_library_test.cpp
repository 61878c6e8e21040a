/*
 * Checks PropLibrary, which loads one collision file per prop name from a folder and appends the
 * placed solids of a map's props to that map. load keeps earlier entries across calls, and
 * collisionCount reports how many solids addCollision would append. addCollision scales each file
 * solid, turns it by yaw and moves it to the prop's position. A fixture loads the shipped props
 * folder and the built-in depot map to check placed collision against the depot layout. The last
 * tests bound what unusual or huge files can cost.
 */
#include "shared/map/prop_library.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>

#include "shared/map/builtin_maps.h"
#include "shared/map/map_text.h"
#include "support/geometry.h"
#include "support/temp_folder.h"

namespace {

// Binary mode writes the text byte for byte, and the stream closes at the end of the statement.
void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A map holding one prop and nothing else, so any solids after addCollision come from the library.
MapDef mapWithProp(const std::string& name, vec3 position, float yaw, float scale) {
    MapDef map;
    MapProp prop;
    prop.name = name;
    prop.position = position;
    prop.yaw = yaw;
    prop.scale = scale;
    map.props.push_back(prop);
    return map;
}

TEST(PropLibrary, PlacesSolidsByPositionYawAndScale) {
    TempFolder folder;
    writeFile(folder / "pallet.txt", "box 0 0.25 0 1 0.25 1\n");
    writeFile(folder / "arm.txt", "box 1 0 0 0.5 0.5 0.5\n");
    PropLibrary props;
    // load returns the number of entries in shapes, here one per .txt file.
    EXPECT_EQ(props.load(folder.path().string()), 2u);
    ASSERT_EQ(props.shapes.at("pallet").size(), 1u);

    struct Case {
        const char* name;
        vec3 position;
        float yaw, scale;
        vec3 center, half;
    };
    // Centres and half sizes scale by the prop's scale, then centres turn by yaw and move by
    // position. For the pallet, centre {0, 0.25, 0} times 2 plus {10, 0, 5} gives {10, 0.5, 5},
    // and half {1, 0.25, 1} becomes {2, 0.5, 2}. For the arm at yaw 180 and scale 3, centre {3, 0,
    // 0} turns to {-3, 0, 0} and moves to {-2, 2, 3}.
    const Case cases[] = {
        {"pallet", {10, 0, 5}, 90, 2, {10, 0.5f, 5}, {2, 0.5f, 2}},
        // A positive yaw turns the prop's +x towards +z.
        {"arm", {0, 0, 0}, 90, 1, {0, 0, 1}, {0.5f, 0.5f, 0.5f}},
        {"arm", {1, 2, 3}, 180, 3, {-2, 2, 3}, {1.5f, 1.5f, 1.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MapDef map = mapWithProp(c.name, c.position, c.yaw, c.scale);
        props.addCollision(map);
        ASSERT_EQ(map.solids.size(), 1u);
        const MapSolid& s = map.solids[0];
        expectNear(s.center, c.center, 1e-4f);
        expectNear(s.half, c.half, 1e-4f);
        // The file solid has no rotation, so the placed one carries only the prop's yaw; placed
        // solids never carry a colour.
        EXPECT_EQ(s.rotation, turned(c.yaw, 0, 0));
        EXPECT_FALSE(s.hasColor);
    }
}

TEST(PropLibrary, SurfaceLinesApplyToFollowingSolidsOfTheSameFileOnly) {
    TempFolder folder;
    // A surface line sets the surface for the solids after it in the same file.
    writeFile(folder / "a.txt",
              "# crate\n"
              "surface metal\n"
              "box 0 0 0 1 1 1\n"
              "wedge 0 0 0 1 1 1 90 0 0\n"
              "surface wood\n"
              "cylinder 0 0 0 1 1 1\n"
              "surface marble\n"
              "surface\n"
              "box 0 0 0 1 1 1\n");
    writeFile(folder / "b.txt", "box 0 0 0 1 1 1\n");
    PropLibrary props;
    props.load(folder.path().string());
    const std::vector<MapSolid>& a = props.shapes.at("a");
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(a[0].surface, Surface::metal);
    EXPECT_EQ(a[1].surface, Surface::metal);
    EXPECT_EQ(a[1].shape, MapSolid::Shape::wedge);
    EXPECT_EQ(a[1].rotation, turned(90, 0, 0));
    EXPECT_EQ(a[2].surface, Surface::wood);
    EXPECT_EQ(a[2].shape, MapSolid::Shape::cylinder);
    EXPECT_EQ(a[3].surface, Surface::wood);  // unknown and missing names change nothing
    EXPECT_EQ(props.shapes.at("b")[0].surface, Surface::concrete);
}

TEST(PropLibrary, SolidLinesCarryNoColourAndBadLinesAreSkipped) {
    TempFolder folder;
    // Prop files ignore colour, glow and surface words on a solid line. They skip lines with too
    // few numbers or an unknown or wrongly cased kind.
    writeFile(folder / "p.txt",
              "box 0 0 0 1 1 1 #FF0000 0.5 light\n"
              "box 0 0 0 1 1\n"
              "Box 0 0 0 1 1 1\n"
              "sphere 0 0 0 1 1 1\n"
              "   # indented comment\n"
              "\n"
              "box 1 2 3 4 5 6 45\n");
    writeFile(folder / "empty.txt", "# nothing here\n");
    writeFile(folder / "notes.TXT", "box 0 0 0 1 1 1\n");
    writeFile(folder / "noext", "box 0 0 0 1 1 1\n");
    std::filesystem::create_directory(folder / "sub");
    writeFile(folder / "sub" / "deep.txt", "box 0 0 0 1 1 1\n");
    PropLibrary props;
    // Only files ending in lowercase ".txt" directly inside the folder count, so notes.TXT, noext
    // and sub/deep.txt are not loaded and the result is 2.
    EXPECT_EQ(props.load(folder.path().string()), 2u);
    const std::vector<MapSolid>& p = props.shapes.at("p");
    ASSERT_EQ(p.size(), 2u);
    EXPECT_FALSE(p[0].hasColor);
    EXPECT_EQ(p[0].color, 0xFFFFFFu);
    EXPECT_EQ(p[0].glow, 0);
    EXPECT_EQ(p[0].surface, Surface::concrete);
    // One angle is not a rotation: the identity stays.
    EXPECT_EQ(p[1].rotation, quat{});
    EXPECT_EQ(p[1].center, vec3(1, 2, 3));
    EXPECT_TRUE(props.shapes.at("empty").empty());

    // A prop whose file has no solids and a prop with no file both add nothing.
    MapDef map = mapWithProp("empty", {}, 0, 1);
    map.props.push_back(map.props[0]);
    map.props[1].name = "notes";
    props.addCollision(map);
    EXPECT_TRUE(map.solids.empty());
}

TEST(PropLibrary, LoadKeepsEarlierEntriesAndReplacesSameNames) {
    TempFolder first, second;
    writeFile(first / "a.txt", "box 0 0 0 1 1 1\n");
    writeFile(first / "b.txt", "box 0 0 0 1 1 1\nbox 0 0 0 1 1 1\n");
    writeFile(second / "b.txt", "cylinder 0 0 0 1 1 1\n");
    PropLibrary props;
    EXPECT_EQ(props.load(first.path().string()), 2u);
    // The second folder replaces "b" and adds no new name, so the total stays 2. A missing folder
    // changes nothing and returns the same total.
    EXPECT_EQ(props.load(second.path().string()), 2u);
    EXPECT_EQ(props.load((first / "missing").string()), 2u);
    ASSERT_EQ(props.shapes.at("b").size(), 1u);
    EXPECT_EQ(props.shapes.at("b")[0].shape, MapSolid::Shape::cylinder);
    EXPECT_EQ(props.shapes.at("a").size(), 1u);
}

TEST(PropLibrary, AppendsAfterTheMapsSolidsInPropAndFileOrder) {
    TempFolder folder;
    writeFile(folder / "two.txt", "box 1 0 0 1 1 1\nwedge 2 0 0 1 1 1\n");
    PropLibrary props;
    props.load(folder.path().string());
    MapDef map = mapWithProp("two", {0, 0, 0}, 0, 1);
    map.props.push_back(map.props[0]);
    map.props[1].position = {10, 0, 0};
    map.solids.push_back(MapSolid{});
    // collisionCount counts only the solids the props would add (two props of two solids each),
    // not the one the map already has.
    EXPECT_EQ(props.collisionCount(map), 4u);
    props.addCollision(map);
    ASSERT_EQ(map.solids.size(), 5u);
    // Each prop's solids follow the map's own solid in file order, and the second prop's are moved
    // 10 along x.
    EXPECT_EQ(map.solids[1].center, vec3(1, 0, 0));
    EXPECT_EQ(map.solids[2].shape, MapSolid::Shape::wedge);
    EXPECT_EQ(map.solids[3].center, vec3(11, 0, 0));
    EXPECT_EQ(map.solids[4].center, vec3(12, 0, 0));
}

// The shipped collision files fit the depot as it places them.
class DepotProps : public ::testing::Test {
  protected:
    void SetUp() override {
        // QV_SOURCE_DIR is set at build time, so the test reads the props folder of the source
        // tree.
        props.load(std::string(QV_SOURCE_DIR) + "/assets/props");
        ASSERT_TRUE(makeBuiltinMap("depot", depot));
    }

    // The placed solids of one prop of the first quarter.
    std::vector<MapSolid> placed(size_t propIndex) const {
        // Placing the prop alone in an empty map leaves only its own solids in the result.
        MapDef map;
        map.props.push_back(depot.props[propIndex]);
        props.addCollision(map);
        return map.solids;
    }

    static float topOf(const MapSolid& s) { return s.center.y + s.half.y; }

    PropLibrary props;
    MapDef depot;
};

TEST_F(DepotProps, EveryDepotPropHasACollisionFileWithSurfaces) {
    for (const MapProp& p : depot.props) {
        auto found = props.shapes.find(p.name);
        ASSERT_NE(found, props.shapes.end()) << p.name;
        EXPECT_FALSE(found->second.empty()) << p.name;
    }
    EXPECT_EQ(props.shapes.at("container")[0].surface, Surface::metal);
    EXPECT_EQ(props.shapes.at("pallet")[0].surface, Surface::wood);
    EXPECT_EQ(props.shapes.at("tire")[0].surface, Surface::rubber);
}

TEST_F(DepotProps, StackedPropsRestOnTheOnesBelow) {
    struct Case {
        size_t lower, upper;
    };
    const Case cases[] = {{0, 1}, {4, 5}};  // containers, pallets
    for (const Case& c : cases) {
        float top = 0;
        for (const MapSolid& s : placed(c.lower)) top = std::max(top, topOf(s));
        // The highest top among the lower prop's solids must equal the height at which the upper
        // prop is placed.
        EXPECT_NEAR(top, depot.props[c.upper].position.y, 1e-4) << depot.props[c.lower].name;
    }
    // Tires and the pole sit on the floor around their middles.
    for (size_t i : {6, 7, 15}) {
        for (const MapSolid& s : placed(i)) EXPECT_NEAR(s.center.y - s.half.y, 0, 1e-4);
    }
}

TEST_F(DepotProps, StairsClimbFromTheFloorToTheBalconyEdgeInWalkableSteps) {
    std::vector<MapSolid> steps = placed(8);
    ASSERT_FALSE(steps.empty());
    std::sort(steps.begin(), steps.end(),
              [](const MapSolid& a, const MapSolid& b) { return a.center.x < b.center.x; });
    // Steps are walked in x order. Each must stand on the floor, rise above the last by at most
    // 0.5, and start where the last one ended.
    float previousTop = 0;
    float previousEnd = steps[0].center.x - steps[0].half.x;
    for (const MapSolid& s : steps) {
        EXPECT_NEAR(s.center.y - s.half.y, 0, 1e-4);
        float rise = topOf(s) - previousTop;
        EXPECT_GT(rise, 0);
        EXPECT_LE(rise, 0.5f + 1e-4f);                          // under the body's 0.55 step-up
        EXPECT_NEAR(s.center.x - s.half.x, previousEnd, 1e-3);  // no gap between steps
        previousTop = topOf(s);
        previousEnd = s.center.x + s.half.x;
    }
    EXPECT_NEAR(previousTop, 4.05f, 1e-4);
    EXPECT_NEAR(previousEnd, 26, 1e-3);  // the balcony begins at x 26
}

TEST_F(DepotProps, FurnitureStandsWithinTheBalcony) {
    for (size_t i : {10, 11, 12}) {
        SCOPED_TRACE(depot.props[i].name);
        float bottom = 1e9f;
        for (const MapSolid& s : placed(i)) {
            bottom = std::min(bottom, s.center.y - s.half.y);
            // The larger half size times sqrt 2 bounds the footprint's reach at any yaw, so the
            // check holds whatever the solid's turn. The balcony spans 26 to 36 in x and z.
            float reach = std::max(s.half.x, s.half.z) * std::sqrt(2.0f);
            EXPECT_GT(s.center.x - reach, 26);
            EXPECT_LT(s.center.x + reach, 36);
            EXPECT_GT(s.center.z - reach, 26);
            EXPECT_LT(s.center.z + reach, 36);
        }
        // The lowest solid stands at 4.05, the height the stairs climb to.
        EXPECT_NEAR(bottom, 4.05f, 1e-4);
    }
}

TEST(PropLibrary, FilesThatAreNotRegularAreNotRead) {
    // A FIFO would block the server's start for good.
    TempFolder folder;
    // The FIFO still gets an empty entry and counts toward the total of 2, but is never read.
    ASSERT_EQ(mkfifo((folder / "valve.txt").c_str(), 0600), 0);
    writeFile(folder / "crate.txt", "box 0 0 0 1 1 1\n");
    PropLibrary props;
    EXPECT_EQ(props.load(folder.path().string()), 2u);
    EXPECT_TRUE(props.shapes.at("valve").empty());
    EXPECT_EQ(props.shapes.at("crate").size(), 1u);
}

TEST(PropLibrary, HugeFilesAreReadOnlyAsFarAsAMapCouldUseThem) {
    // Without bounds, a props folder with one huge file exhausts the server's memory.
    TempFolder folder;
    std::string manyBoxes;
    for (size_t i = 0; i < kMaxMapSolids + 100; ++i) manyBoxes += "box 0 0 0 1 1 1\n";
    writeFile(folder / "heap.txt", manyBoxes);
    // "box 0 0 0 1 1 1" is 15 bytes, so tooLong is kMaxMapLineLength plus 15 bytes and longest
    // exactly kMaxMapLineLength, not counting line ends.
    std::string tooLong = "box 0 0 0 1 1 1" + std::string(kMaxMapLineLength, ' ') + "\n";
    std::string longest = "box 0 0 0 2 2 2" + std::string(kMaxMapLineLength - 15, ' ') + "\n";
    writeFile(folder / "long.txt", tooLong + longest + "box 0 0 0 3 3 3");
    PropLibrary props;
    EXPECT_EQ(props.load(folder.path().string()), 2u);

    // One solid past a map's limit keeps every map that places the prop over it.
    EXPECT_EQ(props.shapes.at("heap").size(), kMaxMapSolids + 1);
    EXPECT_GT(props.collisionCount(mapWithProp("heap", {0, 0, 0}, 0, 1)), kMaxMapSolids);

    // A line past the length limit is skipped; one at the limit, and a last line
    // without an end of line, are read.
    const std::vector<MapSolid>& solids = props.shapes.at("long");
    // The overlong first line is skipped, so the two kept solids have half sizes 2 and 3.
    ASSERT_EQ(solids.size(), 2u);
    EXPECT_EQ(solids[0].half.x, 2);
    EXPECT_EQ(solids[1].half.x, 3);
}

}  // namespace
