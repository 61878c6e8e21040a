/*
 * Pins down the map text format through loadMapText, parseColor, parseSolid, mapText and
 * loadMapFile. Small helpers load a string that must pass or fail under the fixed path kPath, so
 * each error is compared in full, with the path and, for line errors, the line number.
 * Table-driven tests cover each record kind and the whole-file checks: a map needs a box, list
 * sizes are capped and overlong lines are refused. Further tests cover the written form and round
 * trips. The MapFile fixture repeats the text checks through real files in a temporary folder.
 */
#include "shared/map/map_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Every expected error begins with this path, so a change to how the loader prefixes messages
// shows up in each error case.
const std::string kPath = "maps/x.map";
// A map without any box is refused with "no box", so tests of other record kinds start their text
// with this smallest box line.
const std::string kBox = "box 0 0 0 1 1 1\n";

// Loads text that must be accepted.
MapDef loadOk(const std::string& text) {
    MapDef map;
    std::string error;
    // The text and the loader's message go into the failure output, so a broken table case names
    // itself.
    EXPECT_TRUE(loadMapText(text, kPath, map, error)) << text << " -> " << error;
    return map;
}

// Loads text that must be refused and returns the message.
std::string loadError(const std::string& text) {
    MapDef map;
    std::string error;
    EXPECT_FALSE(loadMapText(text, kPath, map, error)) << text;
    return error;
}

TEST(MapText, SingleBoxFileGetsDefaultsAndOneSpawn) {
    MapDef map = loadOk("box 0 0 0 1 1 1");
    MapDef want;
    // A lone box gets white, no glow and concrete. The file names no spawn, so one is added at {0,
    // 2, 0}. Comparing whole MapDefs also proves nothing else is filled in.
    want.boxes.push_back({{0, 0, 0}, {1, 1, 1}, kWhite, 0, Surface::concrete});
    want.spawns.push_back({{0, 2, 0}, 0});
    EXPECT_EQ(map, want);
}

TEST(MapText, HeaderLines) {
    // The bare "name" line comes after "name hall". The sky colour takes hex digits in either
    // case, so 10a0Ff reads as 0x10A0FF.
    MapDef map = loadOk(kBox + "name hall\nname\nsky #10a0Ff\nsun 1 -2 3.5\nkilly -5\n");
    EXPECT_EQ(map.name, "hall");  // "name" without a word keeps the name
    EXPECT_EQ(map.sky, 0x10A0FFu);
    EXPECT_EQ(map.sun, (vec3{1, -2, 3.5f}));
    EXPECT_EQ(map.killy, -5);
}

TEST(MapText, BoxLines) {
    struct Case {
        const char* line;
        MapBox box;
    };
    // Corners may come in any order: "box 4 2 0 0 0 -1" is sorted per axis into min {0, 0, -1} and
    // max {4, 2, 0}. Glow is clamped into 0..1, so 2 becomes 1 and -3 becomes 0. A surface is read
    // only after a glow, so "#FF8000 metal" stays concrete. The colour may touch the last number,
    // blanks may be tabs or runs, a trailing \r is dropped, numbers take forms such as 1e1 and .5,
    // and words after the surface are ignored.
    const Case cases[] = {
        {"box 0 0 0 1 1 1", {{0, 0, 0}, {1, 1, 1}, kWhite, 0, Surface::concrete}},
        {"box 4 2 0 0 0 -1", {{0, 0, -1}, {4, 2, 0}, kWhite, 0, Surface::concrete}},
        {"box 0 0 0 1 1 1 #ff8000 2 metal", {{0, 0, 0}, {1, 1, 1}, 0xFF8000, 1, Surface::metal}},
        {"box 0 0 0 1 1 1 #FF8000 metal", {{0, 0, 0}, {1, 1, 1}, 0xFF8000, 0, Surface::concrete}},
        {"box 0 0 0 1 1 1 #FF8000 -3 wood", {{0, 0, 0}, {1, 1, 1}, 0xFF8000, 0, Surface::wood}},
        {"box 0 0 0 1 1 1 #00FF00 0.5", {{0, 0, 0}, {1, 1, 1}, 0x00FF00, 0.5f, Surface::concrete}},
        {"box 0 0 0 1 1 1#FF0000", {{0, 0, 0}, {1, 1, 1}, 0xFF0000, 0, Surface::concrete}},
        {" \tbox\t0  0 0   1 1 1 \r", {{0, 0, 0}, {1, 1, 1}, kWhite, 0, Surface::concrete}},
        {"box 1e1 .5 -2.5 0 0 0 #000000 0.25 rubber more words",
         {{0, 0, -2.5f}, {10, 0.5f, 0}, 0, 0.25f, Surface::rubber}},
    };
    for (const Case& c : cases) {
        MapDef map = loadOk(c.line);
        ASSERT_EQ(map.boxes.size(), 1u) << c.line;
        EXPECT_EQ(map.boxes[0], c.box) << c.line;
    }
}

// Builds an expected MapSolid in the aggregate's field order, so tables can leave colour, glow and
// surface at the loader's defaults.
MapSolid solid(MapSolid::Shape shape, vec3 center, vec3 half, quat rotation, bool hasColor,
               uint32_t color = kWhite, float glow = 0, Surface surface = Surface::concrete) {
    return {shape, center, half, rotation, color, glow, hasColor, surface};
}

TEST(MapText, SolidLines) {
    using Shape = MapSolid::Shape;
    struct Case {
        const char* line;
        MapSolid solid;
    };
    // A rotation is three angles (yaw, pitch, roll) passed through turned; without them the
    // rotation stays the identity quat. hasColor is set only when a colour is given, a glow of 5
    // is clamped to 1, and a surface word straight after the colour is not read, as with boxes.
    const Case cases[] = {
        {"solid wedge 0 1 0 2 1 1 #FF0000",
         solid(Shape::wedge, {0, 1, 0}, {2, 1, 1}, {}, true, 0xFF0000)},
        {"solid cylinder 0 1 0 2 1 1 90 0 0",
         solid(Shape::cylinder, {0, 1, 0}, {2, 1, 1}, turned(90, 0, 0), false)},
        {"solid box 1 2 3 4 5 6", solid(Shape::box, {1, 2, 3}, {4, 5, 6}, {}, false)},
        {"solid box 0 0 0 1 1 1 10 20 30 #00ff00 0.7 light",
         solid(Shape::box, {0, 0, 0}, {1, 1, 1}, turned(10, 20, 30), true, 0x00FF00, 0.7f,
               Surface::light)},
        {"solid wedge 0 0 0 1 1 1 #00FF00 5 wood",
         solid(Shape::wedge, {0, 0, 0}, {1, 1, 1}, {}, true, 0x00FF00, 1, Surface::wood)},
        {"solid box 0 0 0 1 1 1 #00FF00 wood",
         solid(Shape::box, {0, 0, 0}, {1, 1, 1}, {}, true, 0x00FF00, 0, Surface::concrete)},
    };
    for (const Case& c : cases) {
        MapDef map = loadOk(kBox + c.line);
        ASSERT_EQ(map.solids.size(), 1u) << c.line;
        EXPECT_EQ(map.solids[0], c.solid) << c.line;
    }
}

TEST(MapText, PropLines) {
    struct Case {
        const char* line;
        MapProp prop;
    };
    // After name and position come yaw, scale, then colour and tag words in any order. A later
    // colour replaces the colour and a later plain word replaces the tag, so "red blue" keeps
    // "blue". A name starting with '#' is still a name.
    const Case cases[] = {
        {"prop pallet 1 0 2", {"pallet", {1, 0, 2}, 0, 1, 0, ""}},
        {"prop pallet 1 0 2 90 2 #00FF00 red blue", {"pallet", {1, 0, 2}, 90, 2, 0x00FF00, "blue"}},
        {"prop pallet 1 0 2 90 2 #00FF00 red #0000ff", {"pallet", {1, 0, 2}, 90, 2, 0xFF, "red"}},
        {"prop pallet 1 0 2 45", {"pallet", {1, 0, 2}, 45, 1, 0, ""}},
        // A yaw that is not a number ends the line: the colour is not read.
        {"prop pallet 1 0 2 #00FF00 red", {"pallet", {1, 0, 2}, 0, 1, 0, ""}},
        // A scale that is not a number is stored as 0 and ends the line.
        {"prop pallet 1 0 2 45 red #00FF00", {"pallet", {1, 0, 2}, 45, 0, 0, ""}},
        {"prop #crate 1 0 2 0 1 red", {"#crate", {1, 0, 2}, 0, 1, 0, "red"}},
    };
    for (const Case& c : cases) {
        MapDef map = loadOk(kBox + c.line);
        ASSERT_EQ(map.props.size(), 1u) << c.line;
        EXPECT_EQ(map.props[0], c.prop) << c.line;
    }
}

TEST(MapText, SpawnLines) {
    struct Case {
        const char* line;
        MapSpawn spawn;
    };
    // The yaw is optional, and a non-number in its place leaves 0 without failing the line.
    const Case cases[] = {
        {"spawn 1 2 3", {{1, 2, 3}, 0}},
        {"spawn 1 2 3 -45.5", {{1, 2, 3}, -45.5f}},
        {"spawn 1 2 3 north", {{1, 2, 3}, 0}},
    };
    for (const Case& c : cases) {
        MapDef map = loadOk(kBox + c.line);
        ASSERT_EQ(map.spawns.size(), 1u) << c.line;
        EXPECT_EQ(map.spawns[0], c.spawn) << c.line;
    }
}

TEST(MapText, CommentsBlankLinesAndCarriageReturnsAreSkipped) {
    // Comments may be indented. Lines ending in \r\n and blank lines holding only spaces, tabs and
    // \r are skipped.
    MapDef map =
        loadOk("# a comment\r\n\n   \t# indented comment\n \t \r\n" + kBox + "spawn 1 2 3\r\n\r\n");
    EXPECT_EQ(map.boxes.size(), 1u);
    ASSERT_EQ(map.spawns.size(), 1u);
    EXPECT_EQ(map.spawns[0].position, (vec3{1, 2, 3}));
}

TEST(MapText, RecordsKeepFileOrder) {
    // Interleaved kinds go into their own lists, each kept in file order.
    MapDef map = loadOk("box 0 0 0 1 1 1\nspawn 1 0 0\nbox 2 2 2 3 3 3\nspawn 2 0 0\n");
    ASSERT_EQ(map.boxes.size(), 2u);
    EXPECT_EQ(map.boxes[1].min, (vec3{2, 2, 2}));
    ASSERT_EQ(map.spawns.size(), 2u);
    EXPECT_EQ(map.spawns[1].position.x, 2);
}

TEST(MapText, ErrorNamesFileAndLine) {
    struct Case {
        std::string text;
        std::string error;
    };
    const std::string at3 = "# header\n\n";  // the bad line is line 3
    // Keywords are case-sensitive ("Box"). A vertical tab is not among the blanks skipped before
    // '#', and a '#' alone inside a line is read as a bad colour, not as a comment. A solid's one
    // or two angles before a colour are put back, so the first angle is then read as the colour
    // and fails. Surface names are case-sensitive too.
    const Case cases[] = {
        {at3 + "wall 1 2 3", "maps/x.map:3: unknown keyword"},
        {at3 + "Box 0 0 0 1 1 1", "maps/x.map:3: unknown keyword"},
        {" \v# not a comment", "maps/x.map:1: unknown keyword"},
        {at3 + "sky", "maps/x.map:3: sky expects #RRGGBB"},
        {at3 + "sky red", "maps/x.map:3: sky expects #RRGGBB"},
        {at3 + "sky #12345", "maps/x.map:3: sky expects #RRGGBB"},
        {at3 + "sun 1 2", "maps/x.map:3: sun expects x y z"},
        {at3 + "sun 1 2 up", "maps/x.map:3: sun expects x y z"},
        {at3 + "killy", "maps/x.map:3: killy expects a height"},
        {at3 + "killy deep", "maps/x.map:3: killy expects a height"},
        {at3 + "box 0 0 0 1 1", "maps/x.map:3: box expects x0 y0 z0 x1 y1 z1 [#RRGGBB]"},
        {at3 + "box 0 0 0 1 1 1 # note", "maps/x.map:3: bad box color, expected #RRGGBB"},
        {at3 + "box 0 0 0 1 1 1 red", "maps/x.map:3: bad box color, expected #RRGGBB"},
        {at3 + "box 0 0 0 1 1 1 #FF0000 1 steel",
         "maps/x.map:3: unknown surface: concrete, metal, wood, rubber or light"},
        {at3 + "solid",
         "maps/x.map:3: solid expects box|wedge|cylinder cx cy cz hx hy hz [yaw pitch roll] "
         "[#RRGGBB [glow]]"},
        {at3 + "solid Box 0 0 0 1 1 1",
         "maps/x.map:3: solid expects box|wedge|cylinder cx cy cz hx hy hz [yaw pitch roll] "
         "[#RRGGBB [glow]]"},
        {at3 + "solid wedge 0 0 0 1 1",
         "maps/x.map:3: solid expects box|wedge|cylinder cx cy cz hx hy hz [yaw pitch roll] "
         "[#RRGGBB [glow]]"},
        {at3 + "solid wedge 0 1 0 2 1 1 45 #FF0000",
         "maps/x.map:3: bad solid color, expected #RRGGBB"},
        {at3 + "solid box 0 0 0 1 1 1 10 20", "maps/x.map:3: bad solid color, expected #RRGGBB"},
        {at3 + "solid box 0 0 0 1 1 1 #FF0000 1 Metal",
         "maps/x.map:3: unknown surface: concrete, metal, wood, rubber or light"},
        {at3 + "prop", "maps/x.map:3: prop expects name x y z [yaw [scale]]"},
        {at3 + "prop pallet 1 2", "maps/x.map:3: prop expects name x y z [yaw [scale]]"},
        {at3 + "prop pallet 1 2 3 0 1 #12", "maps/x.map:3: bad prop color, expected #RRGGBB"},
        {at3 + "prop pallet 1 2 3 0 1 red #GGGGGG",
         "maps/x.map:3: bad prop color, expected #RRGGBB"},
        {at3 + "spawn 1 2", "maps/x.map:3: spawn expects x y z [yaw]"},
        {at3 + "spawn 1 2 ground", "maps/x.map:3: spawn expects x y z [yaw]"},
        // Reading stops at the first error.
        {kBox + "spawn\nwall", "maps/x.map:2: spawn expects x y z [yaw]"},
        // Windows line ends count lines just the same.
        {"# a\r\n" + kBox + "\r\nsun 0\r\n", "maps/x.map:4: sun expects x y z"},
    };
    for (const Case& c : cases) EXPECT_EQ(loadError(c.text), c.error) << c.text;
}

TEST(MapText, WholeFileErrorsCarryNoLineNumber) {
    // Errors about the file as a whole put only the path before the message, with no line number;
    // a file with spawns but no box fails this way too.
    EXPECT_EQ(loadError(""), "maps/x.map: no box");
    EXPECT_EQ(loadError("# only a comment\nspawn 0 0 0\n"), "maps/x.map: no box");
}

std::string repeatLine(const std::string& line, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += line;
    return text;
}

TEST(MapText, LimitsAreCheckedAfterTheLastLine) {
    struct Case {
        std::string line;
        size_t limit;
        size_t (*count)(const MapDef&);
    };
    // The limits are 4096 boxes, 4096 solids, 1024 props and 256 spawns, and each must be
    // reachable exactly.
    const Case cases[] = {
        {kBox, 4096, [](const MapDef& m) { return m.boxes.size(); }},
        {"solid box 0 0 0 1 1 1\n", 4096, [](const MapDef& m) { return m.solids.size(); }},
        {"prop crate 0 0 0\n", 1024, [](const MapDef& m) { return m.props.size(); }},
        {"spawn 0 0 0\n", 256, [](const MapDef& m) { return m.spawns.size(); }},
    };
    for (const Case& c : cases) {
        // A box comes last, so a check before the end would have failed with "no box".
        size_t before = c.limit - (c.line == kBox ? 1 : 0);
        EXPECT_EQ(c.count(loadOk(repeatLine(c.line, before) + kBox)), c.limit) << c.line;
        EXPECT_EQ(loadError(repeatLine(c.line, before + 1) + kBox),
                  "maps/x.map: too many boxes, solids, props or spawns")
            << c.line;
    }
}

TEST(MapText, PastTheLimitsNothingIsKeptButLaterLinesStillCount) {
    // Lists stop growing at their limit, whatever the length of the file.
    std::string many = repeatLine(kBox, 20000) + repeatLine("prop crate 0 0 0 0 1 tag\n", 5000);
    MapDef map;
    std::string error;
    EXPECT_FALSE(loadMapText(many, kPath, map, error));
    EXPECT_EQ(error, "maps/x.map: too many boxes, solids, props or spawns");
    // The loader stops appending past a limit, so the lists stay within kMaxMapBoxes and
    // kMaxMapProps although the text holds 20000 boxes and 5000 props.
    EXPECT_LE(map.boxes.size(), kMaxMapBoxes);
    EXPECT_LE(map.props.size(), kMaxMapProps);

    // An error on a line after the limits were passed is still the first error.
    EXPECT_EQ(loadError(many + "wall\n"), "maps/x.map:25001: unknown keyword");
}

TEST(MapText, OverlongLinesAreRefusedUnlessCommentsOrBlank) {
    const size_t limit = kMaxMapLineLength;
    // Builds a prop line whose tag fills it to exactly length bytes. The prefix is 21 bytes, so
    // length must be at least 21.
    auto prop = [](size_t length) {
        std::string line = "prop crate 0 0 0 0 1 ";
        return line + std::string(length - line.size(), 't');
    };
    struct Case {
        std::string line;
        std::string error;  // empty: the map loads
    };
    const Case cases[] = {
        {prop(limit), ""},
        {prop(limit + 1), "maps/x.map:2: line longer than 16384 bytes"},
        {"# " + std::string(100000, 'c'), ""},
        {std::string(100000, ' ') + "# note", ""},
        {std::string(50000, ' ') + std::string(50000, '\r'), ""},
        {std::string(100000, ' ') + "wall", "maps/x.map:2: line longer than 16384 bytes"},
        // A zero byte is the first character past the blanks: the line is no comment.
        {std::string(100000, ' ') + std::string(1, '\0') + "# note",
         "maps/x.map:2: line longer than 16384 bytes"},
    };
    for (const Case& c : cases) {
        std::string text = kBox + c.line + "\n" + kBox;
        MapDef map;
        std::string error;
        bool loaded = loadMapText(text, kPath, map, error);
        EXPECT_EQ(loaded, c.error.empty()) << c.line.substr(0, 30) << " -> " << error;
        EXPECT_EQ(error, c.error) << c.line.substr(0, 30);
    }
    // A line of exactly the limit is kept whole: its tag is the limit minus the 21-byte prefix
    // "prop crate 0 0 0 0 1 ".
    EXPECT_EQ(loadOk(kBox + prop(limit)).props.at(0).tag.size(), limit - 21);
}

TEST(MapText, ParseColor) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t value;
    };
    // Only '#' followed by exactly six characters is accepted. The lower rows pin what comes out
    // when those six characters are not all hex digits, such as #1G0000 giving 0x1.
    const Case cases[] = {
        {"#FF8000", true, 0xFF8000},   {"#ff80aB", true, 0xFF80AB}, {"#000000", true, 0},
        {"FF8000", false, 0},          {"#FF800", false, 0},        {"#FF80000", false, 0},
        {"xFF8000", false, 0},         {"#GGGGGG", false, 0},       {"", false, 0},
        {"#1G0000", true, 0x1},        {"#0x00FF", true, 0xFF},     {"#+00010", true, 0x10},
        {"#-00001", true, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        // No case produces this value, so it shows whether parseColor wrote out; a failed parse
        // must leave it unchanged.
        uint32_t out = 0xABCDEF;
        EXPECT_EQ(parseColor(c.text, out), c.ok) << c.text;
        EXPECT_EQ(out, c.ok ? c.value : 0xABCDEFu) << c.text;
    }
}

TEST(MapText, ParseSolidPutsBackAnIncompleteRotation) {
    struct Case {
        const char* kind;
        const char* rest;
        bool ok;
        bool rotated;
        const char* nextWord;
    };
    // parseSolid reads six numbers after the kind, then three angles. With only one or two angles
    // the stream is put back so the next word is the first angle, and the rotation is left as it
    // was. Three angles replace the rotation. An unknown or wrongly cased kind fails before
    // reading anything, so "0" is still next.
    const Case cases[] = {
        {"wedge", "0 1 0 2 1 1 45 #FF0000", true, false, "45"},
        {"box", "0 1 0 2 1 1 10 20", true, false, "10"},
        {"box", "0 1 0 2 1 1 10 20 30 #FF0000", true, true, "#FF0000"},
        {"cylinder", "0 1 0 2 1 1\t10 20 30", true, true, ""},
        {"box", "0 1 0 2 1 1", true, false, ""},
        {"box", "0 1 0 2 1 1 ", true, false, ""},
        {"box", "0 1 0 2 1", false, false, ""},
        {"Box", "0 1 0 2 1 1", false, false, "0"},
        {"sphere", "0 1 0 2 1 1", false, false, "0"},
    };
    // A non-identity start value shows whether parseSolid overwrote the rotation.
    const quat kept{0, 1, 0, 0};
    for (const Case& c : cases) {
        std::istringstream in(c.rest);
        MapSolid s;
        s.rotation = kept;
        ASSERT_EQ(parseSolid(c.kind, in, s), c.ok) << c.kind << ' ' << c.rest;
        std::string next;
        in >> next;
        EXPECT_EQ(next, c.nextWord) << c.kind << ' ' << c.rest;
        if (!c.ok) continue;
        EXPECT_EQ(s.center, (vec3{0, 1, 0}));
        EXPECT_EQ(s.half, (vec3{2, 1, 1}));
        EXPECT_EQ(s.rotation, c.rotated ? turned(10, 20, 30) : kept) << c.rest;
    }
}

TEST(MapText, DefaultMapText) {
    // An empty MapDef writes only its four header lines and no records, with keys padded so their
    // values line up.
    EXPECT_EQ(mapText(MapDef()), "name  unnamed\nsky   #C4D3DE\nsun   -0.45 -1 -0.3\nkilly -30\n");
}

// Builds one map with each record kind and with values that test number printing: a large and a
// tiny sun component, negative zeros, and props with and without colour or tag.
MapDef everyKindMap() {
    MapDef map;
    map.name = "yard";
    map.sky = 0xFF0A0B0C;  // only the low 24 bits are a colour
    map.sun = {1234567, 1e-5f, -0.0f};
    map.killy = -12.2f;
    map.boxes.push_back({{-1, -2, -3}, {4, 5, 6}, 0xFF8000, 0.5f, Surface::metal});
    map.solids.push_back(
        {MapSolid::Shape::wedge, {1, 2, 3}, {0.5f, 1, 2}, {}, kWhite, 0, false, Surface::concrete});
    map.solids.push_back({MapSolid::Shape::cylinder,
                          {0, 3, 0},
                          {1, 3, 1},
                          {},
                          0x00FF00,
                          0.25f,
                          true,
                          Surface::light});
    map.props.push_back({"pallet", {10, 0, 5}, 90, 2, 0x00FF00, "red"});
    map.props.push_back({"crate", {1, 2, 3}, 0, 1, 0, ""});
    map.props.push_back({"barrel", {0, 0, 0}, -45, 0.5f, 0, "blue"});
    map.spawns.push_back({{1, 0.1f, 2}, -0.0f});
    return map;
}

TEST(MapText, TextOfEveryRecordKind) {
    // Numbers are written in a short form, so 1234567 becomes 1.23457e+06. A solid without
    // hasColor ends after its angles. A prop's colour is written only when it is not 0 and its tag
    // only when it is not empty, so the crate line ends at its scale.
    EXPECT_EQ(mapText(everyKindMap()),
              "name  yard\n"
              "sky   #0A0B0C\n"
              "sun   1.23457e+06 1e-05 -0\n"
              "killy -12.2\n"
              "box   -1 -2 -3  4 5 6  #FF8000 0.5 metal\n"
              "solid wedge  1 2 3  0.5 1 2  -0 -0 0\n"
              "solid cylinder  0 3 0  1 3 1  -0 -0 0  #00FF00 0.25 light\n"
              "prop  pallet  10 0 5  90 2 #00FF00 red\n"
              "prop  crate  1 2 3  0 1\n"
              "prop  barrel  0 0 0  -45 0.5 blue\n"
              "spawn 1 0.1 2  -0\n");
}

// Compares two quaternions as rotations, within 1e-5 per component. When the dot product is
// negative, got points the other way and is flipped first.
void expectSameRotation(const quat& got, const quat& want) {
    // q and -q are the same rotation.
    float sign = (got.w * want.w + got.x * want.x + got.y * want.y + got.z * want.z) < 0 ? -1 : 1;
    EXPECT_NEAR(got.w * sign, want.w, 1e-5f);
    EXPECT_NEAR(got.x * sign, want.x, 1e-5f);
    EXPECT_NEAR(got.y * sign, want.y, 1e-5f);
    EXPECT_NEAR(got.z * sign, want.z, 1e-5f);
}

TEST(MapText, RoundTripKeepsEveryRecord) {
    MapDef map = everyKindMap();
    // mapText writes only the low 24 bits of sky, and the sun gets values the short number form
    // prints exactly, so the reloaded map can equal this one.
    map.sky &= 0xFFFFFF;
    map.sun = {0.25f, -1, 3};
    // Angles read back through text may give the same rotation with opposite sign or small float
    // error. So rotations are compared with expectSameRotation and then copied over before the
    // whole-map comparison.
    map.solids[0].rotation = turned(30, -40, 170);
    map.solids[1].rotation = turned(-179, 89, -15);
    MapDef back = loadOk(mapText(map));
    for (size_t i = 0; i < map.solids.size(); ++i) {
        expectSameRotation(back.solids[i].rotation, map.solids[i].rotation);
        back.solids[i].rotation = map.solids[i].rotation;
    }
    EXPECT_EQ(back, map);
    // Writing the reloaded map must give the same text again.
    EXPECT_EQ(mapText(back), mapText(map));
}

TEST(MapText, NamesAreReadBackAsOneWord) {
    MapDef map = everyKindMap();
    map.name = "";
    EXPECT_EQ(mapText(map).substr(0, 7), "name  \n");
    // An empty name writes a bare "name" line, which leaves the loader's default "unnamed". A name
    // with a blank is read back as its first word only.
    EXPECT_EQ(loadOk(mapText(map)).name, "unnamed");
    map.name = "two words";
    EXPECT_EQ(loadOk(mapText(map)).name, "two");
}

class MapFile : public ::testing::Test {
  protected:
    // Each test gets its own folder under the system temp folder, named from the gtest random seed
    // and the test name; TearDown removes it with all its contents.
    std::filesystem::path folder;

    void SetUp() override {
        folder =
            std::filesystem::temp_directory_path() /
            ("qv_map_text_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::string write(const std::string& name, const std::string& text) {
        std::string path = (folder / name).string();
        // Binary mode keeps \r\n as written. The temporary stream closes at the end of this
        // statement, so the file is complete before the path is returned.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
};

TEST_F(MapFile, LoadsTheFilesBytes) {
    // Written in binary, with a \r\n line end and a last line without a line end, the file must
    // load as the same text would.
    std::string path = write("hall.map", "name hall\r\n" + kBox + "spawn 1 2 3 90");
    MapDef map;
    std::string error;
    ASSERT_TRUE(loadMapFile(path, map, error)) << error;
    EXPECT_EQ(map.name, "hall");
    EXPECT_EQ(map.spawns.at(0).yaw, 90);
}

TEST_F(MapFile, ErrorsNameThePath) {
    std::string path = write("bad.map", kBox + "wall\n");
    MapDef map;
    std::string error;
    EXPECT_FALSE(loadMapFile(path, map, error));
    // Line errors from a file start with the path exactly as given to loadMapFile.
    EXPECT_EQ(error, path + ":2: unknown keyword");
}

TEST_F(MapFile, OnlyRegularFilesAreRead) {
    // A FIFO would block the reader, a device such as /dev/zero never ends.
    std::string fifo = (folder / "fifo.map").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string zero = (folder / "zero.map").string();
    std::filesystem::create_symlink("/dev/zero", zero);
    std::string linked = (folder / "linked.map").string();
    std::filesystem::create_symlink(write("real.map", kBox), linked);
    // The FIFO and the link to /dev/zero both give only the open error, while a link to a regular
    // file is followed and read.
    for (const std::string& path : {fifo, zero}) {
        MapDef map;
        std::string error;
        EXPECT_FALSE(loadMapFile(path, map, error));
        EXPECT_EQ(error, "cannot open '" + path + "'");
    }
    MapDef map;
    std::string error;
    EXPECT_TRUE(loadMapFile(linked, map, error)) << "a link to a regular file is read: " << error;
}

TEST_F(MapFile, LinesAcrossReadsAndOverlongLinesReadAsFromText) {
    // The file is read in pieces; lines that span two pieces are whole again.
    std::string text = kBox + "# " + std::string(70000, 'c') + "\n" + kBox;
    // The 70000-byte comment and the lines after it span several read pieces. The last line holds
    // 70000 spaces and then "box", which is over the length limit.
    for (int i = 0; i < 9000; ++i) text += "spawn " + std::to_string(i) + " 0 0\n";
    text += std::string(70000, ' ') + "box\n";
    // The second body drops the last 70004 bytes (70000 spaces plus "box\n"), so one run fails and
    // one loads. Both must match loadMapText in result, message and map.
    for (const std::string& body : {text, text.substr(0, text.size() - 70004)}) {
        MapDef fromText, fromFile;
        std::string textError, fileError;
        std::string path = write("pieces.map", body);
        bool textLoaded = loadMapText(body, path, fromText, textError);
        EXPECT_EQ(loadMapFile(path, fromFile, fileError), textLoaded);
        EXPECT_EQ(fileError, textError);
        EXPECT_EQ(fromFile, fromText);
    }
    MapDef map;
    std::string error;
    EXPECT_FALSE(loadMapFile(write("pieces.map", text), map, error));
    EXPECT_EQ(error, (folder / "pieces.map").string() + ":9004: line longer than 16384 bytes");
}

TEST_F(MapFile, MissingFileOrFolderCannotBeOpenedAndLeavesTheMapAlone) {
    // A path that does not exist and a path that is a folder both fail with the open error and
    // leave the given map untouched.
    for (std::string path : {(folder / "none.map").string(), folder.string()}) {
        MapDef map;
        map.name = "kept";
        std::string error;
        EXPECT_FALSE(loadMapFile(path, map, error));
        EXPECT_EQ(error, "cannot open '" + path + "'");
        EXPECT_EQ(map.name, "kept");
    }
}

}  // namespace
