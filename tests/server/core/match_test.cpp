/*
 * Tests how the server builds its map rotation from built-in maps and a folder of .map files,
 * loads maps by name, ends matches, offers a vote of other maps, and moves on to the voted or a
 * random map. The Match fixture writes map files into the fixture's maps folder before start,
 * since the rotation is read when the server starts. Several tests drive endMatch, vote and
 * nextMap in that order and read the log to check the outcome. PropLimits also counts the solids a
 * container prop adds, to test the per-map solid limit once prop collision is merged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "server_fixture.h"
#include "shared/map/builtin_maps.h"

namespace {

// A one-box map named inner with two spawns, written under other file names as needed.
const char* const kSmallMap = "name inner\nbox -10 -1 -10 10 0 10\nspawn 0 0.1 0\nspawn 5 0.1 5\n";

class Match : public ServerTest {
  protected:
    void writeMap(const std::string& fileName, const std::string& text = kSmallMap) {
        std::ofstream(maps / fileName) << text;
    }
};

// Only files named *.map with names of at most 32 characters in letters, digits, dash and
// underscore join the rotation; 33 characters is too long, "x.MAP" and "a b.map()" are skipped,
// and spire.map adds nothing since spire is already built in. Sorting is by byte, so "Spire" comes
// before "alpha-1_b".
TEST_F(Match, RotationListsBuiltinsThenValidFolderMapsSorted) {
    writeMap("spire.map");
    writeMap("Spire.map");
    writeMap("a b.map()");
    writeMap("x.MAP");
    writeMap(std::string(33, 'l') + ".map");
    writeMap(std::string(32, 'k') + ".map");
    writeMap("zeta.map");
    writeMap("alpha-1_b.map");
    writeMap("notes.txt");
    start();
    std::vector<std::string> expected = builtinMapNames();
    for (std::string name : {std::string("Spire"), std::string("alpha-1_b"), std::string(32, 'k'),
                             std::string("zeta")}) {
        expected.push_back(name);
    }
    EXPECT_EQ(server.rotation(), expected);
}

TEST_F(Match, MissingFolderRotatesBuiltinsOnly) {
    // A folder that does not exist and an empty folder setting both let the server start with the
    // built-in maps alone.
    for (const std::string& folder : {(maps / "nowhere").string(), std::string()}) {
        GameServer fresh;
        ServerConfig settings = config();
        settings.maps = folder;
        std::string error;
        ASSERT_TRUE(fresh.start(settings, error)) << error;
        EXPECT_EQ(fresh.rotation(), builtinMapNames()) << folder;
    }
}

TEST_F(Match, FolderMapReplacesBuiltinAndIsKnownByItsFileName) {
    writeMap("spire.map");
    start();
    MapDef loaded;
    std::string error;
    ASSERT_TRUE(server.loadMap("spire", loaded, error)) << error;
    // The file's text names the map inner, yet it is known as spire, after its file.
    EXPECT_EQ(loaded.name, "spire");
    EXPECT_EQ(loaded.boxes.size(), 1u) << "the folder file, not the built-in map";

    writeMap("canyon.map", "box 0 0 0\n");
    EXPECT_FALSE(server.loadMap("canyon", loaded, error));
    EXPECT_NE(error.find("canyon.map:1: box expects"), std::string::npos) << error;
    EXPECT_FALSE(server.loadMap("nosuch", loaded, error));
    EXPECT_EQ(error, "no map called nosuch");
}

TEST_F(Match, EndMatchOffersFourOtherMapsOnce) {
    start("spire");
    server.endMatch(kNoPlayer, 12);
    EXPECT_TRUE(server.match().intermission);
    ASSERT_EQ(server.match().candidates.size(), 4u);
    // The map in play is never among the candidates.
    for (const std::string& name : server.match().candidates) EXPECT_NE(name, "spire");
    EXPECT_NE(logText().find("[server] match ended in a draw\n"), std::string::npos);

    auto before = server.match().candidates;
    uint32_t lastEvent = server.lastEventId();
    log.str("");
    // A second end during intermission changes nothing: the same candidates, no new event, the
    // remaining 12 seconds kept and nothing logged.
    server.endMatch(0, 5);
    EXPECT_EQ(server.match().candidates, before);
    EXPECT_EQ(server.lastEventId(), lastEvent);
    EXPECT_EQ(server.match().intermissionLeft, 12);
    EXPECT_EQ(logText(), "");
}

TEST_F(Match, BrokenFolderMapIsLeftOutOfTheVote) {
    writeMap("broken.map", "wall 1 2 3\n");
    start("spire");
    server.endMatch(kNoPlayer, 12);
    // The broken file is reported with its path, line and reason when the vote is built, not at
    // start.
    std::string expected =
        "[server] map broken left out of the vote: " + (maps / "broken.map").string() +
        ":1: unknown keyword\n";
    EXPECT_NE(logText().find(expected), std::string::npos) << logText();
}

TEST_F(Match, WinnerIsLogged) {
    start();
    server.addBot();
    server.endMatch(0, 12);
    EXPECT_NE(logText().find("[server] match won by [BOT] Bolt\n"), std::string::npos);
}

TEST_F(Match, VotedMapIsPlayedNext) {
    start("spire");
    auto a = join("A");
    auto b = join("B");
    server.addBot();
    server.endMatch(kNoPlayer, 12);
    ASSERT_EQ(server.match().candidates.size(), 4u);
    std::string first = server.match().candidates[1];
    std::string second = server.match().candidates[2];
    // Votes go by candidate index; the two humans pick 1 and 2, a tie, so either may be played.
    server.vote(server.players()[0], 1);
    server.vote(server.players()[1], 2);
    server.vote(server.players()[2], 3);  // the bot's vote counts for nothing
    uint8_t revision = server.mapInPlay().revision;
    log.str("");
    server.nextMap();
    EXPECT_TRUE(server.map().name == first || server.map().name == second) << server.map().name;
    EXPECT_EQ(logText(), "[server] next map: " + server.map().name + " (voted)\n");
    // The revision goes up by one for each map put in play.
    EXPECT_EQ(server.mapInPlay().revision, uint8_t(revision + 1));
    EXPECT_TRUE(server.match().candidates.empty());
}

TEST_F(Match, WithoutVotesTheNextMapIsRandom) {
    start("spire");
    server.endMatch(kNoPlayer, 12);
    auto offered = server.match().candidates;
    log.str("");
    server.nextMap();
    EXPECT_NE(std::find(offered.begin(), offered.end(), server.map().name), offered.end());
    EXPECT_EQ(logText(), "[server] next map: " + server.map().name + " (random)\n");
}

TEST_F(Match, MapVanishedDuringIntermissionKeepsTheMapInPlay) {
    writeMap("zeta.map");
    writeMap("gone.map");
    start("zeta");
    auto voter = join("A");
    // Matches end until the vote offers the map that is about to go.
    auto offered = [&] {
        const auto& names = server.match().candidates;
        return std::find(names.begin(), names.end(), "gone") - names.begin();
    };
    // Candidates are drawn at random, so matches restart, up to 100 times, until "gone" is
    // offered.
    for (int round = 0; round < 100; ++round) {
        server.startMatch();
        server.endMatch(kNoPlayer, 12);
        if (size_t(offered()) < server.match().candidates.size()) break;
    }
    ASSERT_LT(size_t(offered()), server.match().candidates.size());
    server.vote(playerOf(*voter), uint8_t(offered()));
    std::filesystem::remove(maps / "gone.map");
    log.str("");
    server.nextMap();
    EXPECT_EQ(server.map().name, "zeta");
    // Loading fails after the vote, and the map in play stays in play, with the reason logged.
    EXPECT_EQ(logText(), "[server] map gone cannot be played: no map called gone\n");
}

TEST_F(Match, MapFilePlayedAloneNeverOffersAVote) {
    writeMap("zeta.map");
    std::string error;
    ServerConfig c = config((maps / "zeta.map").string());
    ASSERT_TRUE(server.start(c, error)) << error;
    EXPECT_FALSE(server.mapInPlay().rotating);
    EXPECT_EQ(server.map().name, "inner") << "a map given by path keeps its own name";
    // Intermission of 0.01 seconds, so one tick ends it.
    server.endMatch(kNoPlayer, 0.01f);
    EXPECT_TRUE(server.match().candidates.empty());
    uint8_t revision = server.mapInPlay().revision;
    server.update(kTickSeconds);
    EXPECT_FALSE(server.match().intermission);
    // The same map carries on without a new revision, since a map given by path is not rotated.
    EXPECT_EQ(server.mapInPlay().revision, revision);
}

TEST_F(Match, IntermissionEndsIntoANewMatch) {
    start("spire");
    auto a = join("A");
    server.addScore(server.players()[0], 7);
    server.endMatch(0, 12);
    int tickCount = 0;
    while (server.match().intermission && tickCount < 1000) {
        server.update(kTickSeconds);
        ++tickCount;
    }
    // Twelve seconds of intermission takes about 720 ticks.
    EXPECT_NEAR(tickCount, 12 * 60, 1);
    EXPECT_FALSE(server.match().intermission);
    EXPECT_NE(server.map().name, "spire");
    // A new match resets scores and revives everyone, with 600 seconds and a score limit of 30.
    EXPECT_EQ(server.players()[0].score, 0);
    EXPECT_TRUE(server.players()[0].alive);
    EXPECT_EQ(server.match().timeLeft, 600);
    EXPECT_EQ(server.match().scoreLimit, 30);
}

TEST_F(Match, TimeUpEndsTheMatchWithTheLeaderOrADraw) {
    start();
    server.addBot();
    server.addBot();
    // The second bot leads with 2 points, so time running out names it the winner rather than a
    // draw.
    server.addScore(server.players()[1], 2);
    server.setTimeLeft(0.01f);
    // 0.01 seconds runs out within one tick, and the time left is clamped to 0, not negative.
    server.update(kTickSeconds);
    EXPECT_TRUE(server.match().intermission);
    EXPECT_EQ(server.match().timeLeft, 0);
    EXPECT_NE(logText().find("match won by [BOT] Nova"), std::string::npos);
}

TEST_F(Match, RevisionWrapsAfter256Maps) {
    start();
    MapDef next;
    std::string error;
    ASSERT_TRUE(server.loadMap("stacks", next, error));
    // Start put the first map in play; 255 more make 256, and the 8-bit revision wraps to 0.
    for (int map = 2; map <= 256; ++map) server.useMap(next);
    EXPECT_EQ(server.mapInPlay().revision, 0) << "the 256th map in play";
}

TEST_F(Match, UseMapAddsPropCollisionBeforeEncoding) {
    start("depot");
    MapDef plain;
    ASSERT_TRUE(makeBuiltinMap("depot", plain));
    // The depot map in play holds more solids than its plain definition, because the props'
    // collision was added.
    EXPECT_GT(server.map().solids.size(), plain.solids.size());
    MapDef decoded;
    ByteReader r(server.mapInPlay().encoded.data(), server.mapInPlay().encoded.size());
    ASSERT_TRUE(decoded.deserialize(r));
    // The encoded map decodes to exactly the map in play, so encoding came after the props were
    // added.
    EXPECT_EQ(decoded, server.map());
}

// A map of one box, `own` solids and one container prop, whose collision file
// adds its own solids when the map is put in play.
std::string mapWithContainer(size_t own) {
    std::string text = "box -10 -1 -10 10 0 10\nprop container 0 0 0\n";
    for (size_t i = 0; i < own; ++i) text += "solid wedge 0 1 0 1 1 1\n";
    return text;
}

class PropLimits : public Match {
  protected:
    size_t containerSolids() {
        PropLibrary library;
        // Loads the prop library named by the config and counts the solids of the container shape.
        library.load(config().props);
        return library.shapes.at("container").size();
    }
};

TEST_F(PropLimits, MapPastTheSolidLimitWithItsPropsIsNotPlayed) {
    // The file's own solids plus the container's fill the limit exactly; crowded has one more,
    // 4097.
    size_t own = kMaxMapSolids - containerSolids();
    writeMap("full.map", mapWithContainer(own));
    writeMap("crowded.map", mapWithContainer(own + 1));
    std::string crowded = (maps / "crowded.map").string();
    std::string reason = ": too many solids with the props' collision (4097, at most 4096)";

    ServerConfig settings = config(crowded);
    std::string error;
    EXPECT_FALSE(server.start(settings, error));
    EXPECT_EQ(error, crowded + reason);

    GameServer other;
    settings.map = "full";
    ASSERT_TRUE(other.start(settings, error)) << error;
    // Exactly at the limit is still played, and its encoding still decodes.
    EXPECT_EQ(other.map().solids.size(), kMaxMapSolids);
    MapDef decoded;
    ByteReader r(other.mapInPlay().encoded.data(), other.mapInPlay().encoded.size());
    EXPECT_TRUE(decoded.deserialize(r)) << "what clients download always decodes";

    // Ending the match builds the vote, where crowded is logged with the same reason and never
    // offered.
    other.endMatch(kNoPlayer, 12);
    EXPECT_NE(logText().find("[server] map crowded left out of the vote: " + crowded + reason),
              std::string::npos)
        << logText();
    EXPECT_EQ(
        std::count(other.match().candidates.begin(), other.match().candidates.end(), "crowded"), 0);
}

}  // namespace
