#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "server_fixture.h"
#include "shared/map/builtin_maps.h"

namespace {

const char* const kSmallMap = "name inner\nbox -10 -1 -10 10 0 10\nspawn 0 0.1 0\nspawn 5 0.1 5\n";

class Match : public ServerTest {
  protected:
    void writeMap(const std::string& fileName, const std::string& text = kSmallMap) {
        std::ofstream(maps / fileName) << text;
    }
};

TEST_F(Match, RotationListsBuiltinsThenValidFolderMapsSorted) {
    writeMap("spire.map");
    writeMap("Spire.map");
    writeMap("a b.map");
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
    start();
    server.mapsFolder = (maps / "nowhere").string();
    EXPECT_EQ(server.rotation(), builtinMapNames());
    server.mapsFolder = "";
    EXPECT_EQ(server.rotation(), builtinMapNames());
}

TEST_F(Match, FolderMapReplacesBuiltinAndIsKnownByItsFileName) {
    writeMap("spire.map");
    start();
    MapDef loaded;
    std::string error;
    ASSERT_TRUE(server.loadMap("spire", loaded, error)) << error;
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
    EXPECT_TRUE(server.intermission);
    ASSERT_EQ(server.candidates.size(), 4u);
    for (const std::string& name : server.candidates) EXPECT_NE(name, "spire");
    EXPECT_NE(logText().find("[server] match ended in a draw\n"), std::string::npos);

    auto before = server.candidates;
    uint32_t nextEvent = server.nextEvent;
    server.intermissionLeft = 5;
    log.str("");
    server.endMatch(0, 12);
    EXPECT_EQ(server.candidates, before);
    EXPECT_EQ(server.nextEvent, nextEvent);
    EXPECT_EQ(server.intermissionLeft, 5);
    EXPECT_EQ(logText(), "");
}

TEST_F(Match, BrokenFolderMapIsLeftOutOfTheVote) {
    writeMap("broken.map", "wall 1 2 3\n");
    start("spire");
    server.endMatch(kNoPlayer, 12);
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
    ASSERT_EQ(server.candidates.size(), 4u);
    std::string first = server.candidates[1];
    std::string second = server.candidates[2];
    server.players[0].vote = 1;
    server.players[1].vote = 2;
    server.players[2].vote = 3;  // the bot's vote counts for nothing
    uint8_t revision = server.mapRevision;
    log.str("");
    server.nextMap();
    EXPECT_TRUE(server.map.name == first || server.map.name == second) << server.map.name;
    EXPECT_EQ(logText(), "[server] next map: " + server.map.name + " (voted)\n");
    EXPECT_EQ(server.mapRevision, uint8_t(revision + 1));
    EXPECT_TRUE(server.candidates.empty());
}

TEST_F(Match, WithoutVotesTheNextMapIsRandom) {
    start("spire");
    server.endMatch(kNoPlayer, 12);
    auto offered = server.candidates;
    log.str("");
    server.nextMap();
    EXPECT_NE(std::find(offered.begin(), offered.end(), server.map.name), offered.end());
    EXPECT_EQ(logText(), "[server] next map: " + server.map.name + " (random)\n");
}

TEST_F(Match, MapVanishedDuringIntermissionKeepsTheMapInPlay) {
    writeMap("zeta.map");
    start("zeta");
    server.endMatch(kNoPlayer, 12);
    server.candidates = {"gone"};
    log.str("");
    server.nextMap();
    EXPECT_EQ(server.map.name, "zeta");
    EXPECT_EQ(logText(), "[server] map gone cannot be played: no map called gone\n");
}

TEST_F(Match, MapFilePlayedAloneNeverOffersAVote) {
    writeMap("zeta.map");
    std::string error;
    ServerConfig c = config((maps / "zeta.map").string());
    ASSERT_TRUE(server.start(c, error)) << error;
    EXPECT_FALSE(server.rotating);
    EXPECT_EQ(server.map.name, "inner") << "a map given by path keeps its own name";
    server.endMatch(kNoPlayer, 12);
    EXPECT_TRUE(server.candidates.empty());
    uint8_t revision = server.mapRevision;
    server.intermissionLeft = 0.01f;
    server.update(kTickSeconds);
    EXPECT_FALSE(server.intermission);
    EXPECT_EQ(server.mapRevision, revision);
}

TEST_F(Match, IntermissionEndsIntoANewMatch) {
    start("spire");
    auto a = join("A");
    server.players[0].score = 7;
    server.endMatch(0, 12);
    int tickCount = 0;
    while (server.intermission && tickCount < 1000) {
        server.update(kTickSeconds);
        ++tickCount;
    }
    EXPECT_NEAR(tickCount, 12 * 60, 1);
    EXPECT_FALSE(server.intermission);
    EXPECT_NE(server.map.name, "spire");
    EXPECT_EQ(server.players[0].score, 0);
    EXPECT_TRUE(server.players[0].alive);
    EXPECT_EQ(server.timeLeft, 600);
    EXPECT_EQ(server.scoreLimit, 30);
}

TEST_F(Match, TimeUpEndsTheMatchWithTheLeaderOrADraw) {
    start();
    server.addBot();
    server.addBot();
    server.players[1].score = 2;
    server.timeLeft = 0.01f;
    server.update(kTickSeconds);
    EXPECT_TRUE(server.intermission);
    EXPECT_EQ(server.timeLeft, 0);
    EXPECT_NE(logText().find("match won by [BOT] Nova"), std::string::npos);
}

TEST_F(Match, RevisionWrapsAfter256Maps) {
    start();
    server.mapRevision = 255;
    MapDef next;
    std::string error;
    ASSERT_TRUE(server.loadMap("stacks", next, error));
    server.useMap(next);
    EXPECT_EQ(server.mapRevision, 0);
}

TEST_F(Match, UseMapAddsPropCollisionBeforeEncoding) {
    start("depot");
    MapDef plain;
    ASSERT_TRUE(makeBuiltinMap("depot", plain));
    EXPECT_GT(server.map.solids.size(), plain.solids.size());
    MapDef decoded;
    ByteReader r(server.mapData.data(), server.mapData.size());
    ASSERT_TRUE(decoded.deserialize(r));
    EXPECT_EQ(decoded, server.map);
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
        library.load(config().props);
        return library.shapes.at("container").size();
    }
};

TEST_F(PropLimits, MapPastTheSolidLimitWithItsPropsIsNotPlayed) {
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
    EXPECT_EQ(other.map.solids.size(), kMaxMapSolids);
    MapDef decoded;
    ByteReader r(other.mapData.data(), other.mapData.size());
    EXPECT_TRUE(decoded.deserialize(r)) << "what clients download always decodes";

    other.endMatch(kNoPlayer, 12);
    EXPECT_NE(logText().find("[server] map crowded left out of the vote: " + crowded + reason),
              std::string::npos)
        << logText();
    EXPECT_EQ(std::count(other.candidates.begin(), other.candidates.end(), "crowded"), 0);
}

}  // namespace
