// Runs the real qv-maptool on built-in maps and on map files in a temporary folder.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_process.h"
#include "support/temp_folder.h"

namespace {

// Folder of prop assets in the source tree, built from the QV_SOURCE_DIR macro and passed with
// --props so that prop collision files can be found.
const std::string kPropsFolder = std::string(QV_SOURCE_DIR) + "/assets/props";

// Runs the built tool named by QV_MAPTOOL_EXE. An empty workDir is handed to runProcess unchanged;
// the props test sets it so that a relative map name resolves inside the temporary folder.
ProcessResult maptool(const std::vector<std::string>& args, const std::string& workDir = "") {
    return runProcess(QV_MAPTOOL_EXE, args, workDir);
}

// Splits on '\n' with getline, so a final newline adds no empty element: "a\nb\n" gives {"a", "b"}
// and empty text gives an empty vector. Comparing the vectors therefore also fails on any extra or
// missing output line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Each search restarts one character past the last hit, so overlapping matches count too ("aa"
// occurs twice in "aaa"). The SVG markers searched for here cannot overlap.
size_t occurrences(const std::string& text, const std::string& word) {
    size_t count = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        ++count;
    }
    return count;
}

// Binary mode writes "\r\n" and other bytes exactly as given. The temporary stream is closed at
// the end of the statement, so the file is complete before the tool reads it.
void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Every built-in map is named in one call, and the tool prints one line per map in argument order.
// The depot line counts the solids from its props' collision files apart from the map's own 23.
TEST(MapTool, CheckPrintsTheCountsOfEveryBuiltinMap) {
    ProcessResult r = maptool({"check", "--props", kPropsFolder, "arena", "spire", "canyon",
                               "stacks", "foundry", "ascent", "depot"});
    // Streaming r.err prints the tool's stderr only when the status check fails.
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> expected = {
        "arena: 73 boxes, 0 solids, 0 props, 16 spawns",
        "spire: 144 boxes, 0 solids, 0 props, 16 spawns",
        "canyon: 197 boxes, 0 solids, 0 props, 16 spawns",
        "stacks: 113 boxes, 0 solids, 0 props, 19 spawns",
        "foundry: 174 boxes, 0 solids, 0 props, 16 spawns",
        "ascent: 102 boxes, 0 solids, 0 props, 18 spawns",
        "depot: 18 boxes, 23 solids (+148 from props), 64 props, 12 spawns",
    };
    EXPECT_EQ(lines(r.out), expected);
}

// The floor box spans -10..10 in x and z with its top at y 0, and each spawn sits 0.1 above it.
// The expected output shows warnings leave the status at 0, come after the count line, and number
// spawns from 1 in file order. The two crate props produce a single prop warning.
TEST(MapTool, CheckWarnsAboutStuckAndLostSpawnsAndPassableProps) {
    TempFolder folder;
    writeFile(folder / "bad.map",
              "name bad\n"
              "killy -5\n"
              "box -10 -1 -10 10 0 10\n"
              "box 2 0 2 4 3 4\n"
              "solid cylinder -5 1 -5 1 1 1\n"
              "prop crate 0 0 0\n"
              "prop crate 1 0 0\n"
              "spawn 0 0.1 0\n"    // free
              "spawn 3 0.1 3\n"    // in the box
              "spawn -5 0.1 -5\n"  // in the solid
              "spawn 30 0.1 0\n"   // outside the walls
              "spawn 0 -8 0\n");   // below the kill height
    // Output lines start with the map argument exactly as it was passed.
    std::string path = (folder / "bad.map").string();
    ProcessResult r = maptool({"check", "--props", kPropsFolder, path});
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> expected = {
        path + ": 2 boxes, 1 solids, 2 props, 5 spawns",
        path + ": warning: prop 'crate' has no collision file and is passable",
        path + ": warning: spawn 2 at (3, 0.1, 3) is inside a box or solid",
        path + ": warning: spawn 3 at (-5, 0.1, -5) is inside a box or solid",
        path + ": warning: spawn 4 at (30, 0.1, 0) is outside the walls",
        path + ": warning: spawn 5 at (0, -8, 0) is below the kill height",
    };
    EXPECT_EQ(lines(r.out), expected);
}

// crate.txt in the folder given to --props is the collision file for prop "crate". Its shape
// covers the prop's origin, so the spawn placed there is reported as inside.
TEST(MapTool, PropCollisionFromThePropsFolderCounts) {
    TempFolder folder;
    writeFile(folder / "crate.txt", "surface wood\nbox 0 0.5 0 0.5 0.5 0.5\n");
    writeFile(folder / "yard.map", "box -10 -1 -10 10 0 10\nprop crate 0 0 0\nspawn 0 0.1 0\n");
    // "--props" comes after the map name, so options may follow map names. The relative "yard.map"
    // resolves against the working directory, and it is also the prefix of the output lines.
    ProcessResult r =
        maptool({"check", "yard.map", "--props", folder.path().string()}, folder.path().string());
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> expected = {
        "yard.map: 1 boxes, 0 solids (+1 from props), 1 props, 1 spawns",
        "yard.map: warning: spawn 1 at (0, 0.1, 0) is inside a box or solid",
    };
    EXPECT_EQ(lines(r.out), expected);
}

TEST(MapTool, LoadErrorsFailTheCheckButOtherMapsAreStillChecked) {
    TempFolder folder;
    writeFile(folder / "broken.map", "box 0 0 0 1 1 1\n\nfloor 1 2 3\n");
    std::string broken = (folder / "broken.map").string();
    std::string missing = (folder / "missing.map").string();
    ProcessResult r = maptool({"check", "--props", kPropsFolder, broken, "arena", missing});
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> expected = {
        "error: " + broken + ":3: unknown keyword",
        "arena: 73 boxes, 0 solids, 0 props, 16 spawns",
        "error: cannot open '" + missing + "'",
    };
    EXPECT_EQ(lines(r.out), expected);
}

// Each case is malformed in one way: no command, an unknown command, check with no map, --props
// without a value, an unknown option, svg or trails with two maps, --bots on svg, a bot count of
// 0, 33, a fraction or a non-number, seconds of 0, 3601 or nan, and a trailing option with no
// value.
TEST(MapTool, UsageOnMissingOrUnknownCommand) {
    const std::vector<std::vector<std::string>> cases = {{},
                                                         {"draw", "arena"},
                                                         {"check"},
                                                         {"check", "--props"},
                                                         {"check", "--bogus", "arena"},
                                                         {"svg", "arena", "depot"},
                                                         {"svg", "--bots", "3", "arena"},
                                                         {"trails", "arena", "depot"},
                                                         {"trails", "--bots", "0", "arena"},
                                                         {"trails", "--bots", "33", "arena"},
                                                         {"trails", "--bots", "2.5", "arena"},
                                                         {"trails", "--bots", "x", "arena"},
                                                         {"trails", "--seconds", "0", "arena"},
                                                         {"trails", "--seconds", "3601", "arena"},
                                                         {"trails", "--seconds", "nan", "arena"},
                                                         {"trails", "arena", "--seconds"}};
    // Every case must exit with 1, print nothing on stdout, and print the usage text on stderr.
    for (const auto& args : cases) {
        ProcessResult r = maptool(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("usage: qv-maptool check"), std::string::npos);
    }
}

// The expected spawn and prop counts match those from the check test. SCOPED_TRACE adds the map
// name to any failure inside the loop.
TEST(MapTool, SvgDrawsEveryShapeAndOneArrowPerSpawn) {
    struct Case {
        const char* map;
        size_t spawns, props;
    };
    const Case cases[] = {{"arena", 16, 0}, {"stacks", 19, 0}, {"depot", 12, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.map);
        ProcessResult r = maptool({"svg", "--props", kPropsFolder, c.map});
        ASSERT_EQ(r.status, 0) << r.err;
        // rfind with position 0 can only match at the start, so this checks that the output begins
        // with "<svg".
        EXPECT_EQ(r.out.rfind("<svg", 0), 0u);
        // "</svg>\n" is seven characters, so this compares the output's last seven characters.
        EXPECT_EQ(r.out.substr(r.out.size() - 7), "</svg>\n");
        EXPECT_EQ(occurrences(r.out, "class=\"spawn\""), c.spawns);
        EXPECT_EQ(occurrences(r.out, "class=\"prop\""), c.props);
        EXPECT_EQ(occurrences(r.out, "<svg"), 1u);
        EXPECT_NE(r.out.find("<title>" + std::string(c.map) + "</title>"), std::string::npos);
    }
}

// The floor's top is at y 0 and the block's top at y 5. The expected order (floor, then wedge,
// then block) shows shapes drawn from the lowest top up, so higher ones cover lower ones.
TEST(MapTool, SvgDrawsHigherThingsLaterAndLighter) {
    TempFolder folder;
    writeFile(folder / "two.map",
              "name a&b\n"
              "box 0 0 0 4 5 4 #808080\n"
              "box -10 -1 -10 10 0 10 #808080\n"
              "solid wedge 6 1 6 1 1 1 #808080\n"
              "prop lamp 1 0 1\n"
              "spawn -5 0.1 -5 90\n");
    ProcessResult r = maptool({"svg", "--props", kPropsFolder, (folder / "two.map").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The floor rectangle starts at x -10 and the block rectangle at x 0, which makes the two easy
    // to tell apart in the markup.
    size_t floor = r.out.find("<rect x=\"-10\"");
    size_t wedge = r.out.find("<polygon points=");
    size_t block = r.out.find("<rect x=\"0\"");
    ASSERT_NE(floor, std::string::npos);
    ASSERT_NE(wedge, std::string::npos);
    ASSERT_NE(block, std::string::npos);
    EXPECT_LT(floor, wedge);
    EXPECT_LT(wedge, block);
    // Grey #808080 at 55 % for the lowest top and in full for the highest.
    EXPECT_NE(r.out.find("width=\"20\" height=\"20\" fill=\"#464646\""), std::string::npos);
    EXPECT_NE(r.out.find("width=\"4\" height=\"4\" fill=\"#808080\""), std::string::npos);
    // A prop without collision is a marker; names are escaped.
    EXPECT_NE(r.out.find("<circle class=\"prop\" cx=\"1\" cy=\"1\""), std::string::npos);
    EXPECT_NE(r.out.find("<title>a&amp;b</title>"), std::string::npos);
    // The spawn faces +z, which is down the page: its tip lies below it.
    EXPECT_NE(r.out.find("<polygon class=\"spawn\" points=\"-5,-4 "), std::string::npos);
}

// No --props is given, because the load fails before any prop is needed. The error goes only to
// stderr.
TEST(MapTool, SvgOfABadMapFailsWithoutOutput) {
    ProcessResult r = maptool({"svg", "/nonexistent/x.map"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("cannot open '/nonexistent/x.map'"), std::string::npos);
}

// The output holds the map plan (16 spawn arrows for arena) plus one trail per bot when no bot
// falls. A summary line goes to stderr.
TEST(MapTool, TrailsDrawOnePathPerBotOverThePlanTheSameEveryRun) {
    std::vector<std::string> args = {"trails", "--props",   kPropsFolder, "--bots",
                                     "3",      "--seconds", "5",          "arena"};
    ProcessResult r = maptool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("<svg", 0), 0u);
    EXPECT_EQ(r.out.substr(r.out.size() - 7), "</svg>\n");
    EXPECT_EQ(occurrences(r.out, "<svg"), 1u);
    EXPECT_EQ(occurrences(r.out, "class=\"spawn\""), 16u);  // the plan is there
    EXPECT_EQ(occurrences(r.out, "class=\"trail\""), 3u);
    EXPECT_EQ(occurrences(r.out, "class=\"fall\""), 0u);
    // The distance walked is not fixed by the test, so only the start and the end of the summary
    // are checked.
    EXPECT_EQ(r.err.rfind("arena: 3 bots, 5 s, ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(" units walked, 0 falls, 0 stuck spots\n"), std::string::npos) << r.err;
    // A second run with the same arguments must produce byte-identical SVG, which shows the
    // simulation repeats exactly for the same input.
    EXPECT_EQ(maptool(args).out, r.out);
}

TEST(MapTool, TrailsMarkFallsAndStuckBots) {
    TempFolder folder;
    // A small floor with its spawns at the edges, over nothing.
    writeFile(folder / "ledge.map",
              "killy -5\nbox -3 -1 -3 3 0 3\nspawn 2.5 0.1 2.5\nspawn -2.5 0.1 -2.5\n");
    // A pit one unit wide with walls too high to climb.
    writeFile(folder / "pit.map",
              "box -10 -1 -10 10 0 10\n"
              "box -1.5 0 -1.5 -0.5 6 1.5\nbox 0.5 0 -1.5 1.5 6 1.5\n"
              "box -0.5 0 -1.5 0.5 6 -0.5\nbox -0.5 0 0.5 0.5 6 1.5\n"
              "spawn 0 0.1 0\n");
    // The floor spans -3..3 and each spawn is half a unit from an edge. Bots that walk off drop
    // below killy -5 and are counted as falls.
    ProcessResult fell =
        maptool({"trails", "--bots", "2", "--seconds", "20", (folder / "ledge.map").string()});
    ASSERT_EQ(fell.status, 0) << fell.err;
    EXPECT_GT(occurrences(fell.out, "class=\"fall\""), 0u);
    // A search for " 0 falls" fails only when the fall count is not zero.
    EXPECT_EQ(fell.err.find(" 0 falls"), std::string::npos) << fell.err;
    // Every fall ends a path; the respawned bot starts a new one.
    EXPECT_GT(occurrences(fell.out, "class=\"trail\""), 2u);

    // The four 6-high walls enclose the spawn at the origin in a one-unit cell, so the single bot
    // cannot leave and exactly one stuck spot is reported.
    ProcessResult stuck =
        maptool({"trails", "--bots", "1", "--seconds", "8", (folder / "pit.map").string()});
    ASSERT_EQ(stuck.status, 0) << stuck.err;
    EXPECT_EQ(occurrences(stuck.out, "class=\"stuck\""), 1u);
    EXPECT_NE(stuck.err.find(" 0 falls, 1 stuck spots"), std::string::npos) << stuck.err;
}

}  // namespace
