// The admin's commands run on an in-process server, tick by tick: what the end
// to end tests cannot pin to one tick or reach from outside.

#include "server/core/admin_commands.h"
#include "server/core/server_fixture.h"
#include "shared/map/builtin_maps.h"
#include "shared/map/map_text.h"
#include "support/files.h"

namespace {

class Admin : public ServerTest {
  protected:
    AdminReply run(const std::string& line, ReplyFormat format = ReplyFormat::Text) {
        return runAdminCommand(server, line, format);
    }
    std::string text(const std::string& line) {
        AdminReply reply = run(line);
        return reply.ok ? reply.body : "error: " + reply.error;
    }
};

TEST_F(Admin, ABotTakesTheSlotAHumanLeftAtTheNextTick) {
    start("arena", 31);
    auto first = join("First");
    auto second = join("Second");  // the server is full: takes the lowest bot's slot
    ASSERT_EQ(server.botCount(), 30u);
    second->sendLeave();
    deliver();
    EXPECT_EQ(server.botCount(), 30u);
    ticks(1);
    EXPECT_EQ(server.botCount(), 31u) << "the bots asked for come back";
    EXPECT_EQ(server.playerCount(), 32u);
}

TEST_F(Admin, KickedBotStaysGoneAndBotsFollowTheAskedNumber) {
    start("arena", 3);
    EXPECT_EQ(text("kick 1 bye"), "kicked 1 \"[BOT] Nova\"\n");
    ticks(3);
    EXPECT_EQ(server.botCount(), 2u);
    EXPECT_EQ(server.admin().botTarget, 2);
    EXPECT_NE(logText().find("[server] [BOT] Nova was kicked: bye\n[admin] kick 1 bye\n"),
              std::string::npos)
        << logText();

    EXPECT_EQ(text("bots 6"), "6 bots asked for, 6 playing\n");
    EXPECT_EQ(text("bots 0"), "0 bots asked for, 0 playing\n");
    ticks(2);
    EXPECT_EQ(server.botCount(), 0u);
    for (const char* bad : {"bots", "bots -1", "bots 32", "bots x", "bots 1 2"}) {
        EXPECT_EQ(text(bad).rfind("error: ", 0), 0u) << bad;
    }
}

TEST_F(Admin, BanOfABotOrABadAddressIsRefusedAndNothingIsLogged) {
    start("arena", 1);
    EXPECT_EQ(text("ban 0"), "error: player 0 is a bot: kick removes it");
    EXPECT_EQ(text("ban 7"), "error: no player 7");
    EXPECT_EQ(text("ban 1.2.3"), "error: '1.2.3' is not an address or prefix");
    EXPECT_EQ(text("unban 300.1.1.1"), "error: '300.1.1.1' is not an address or prefix");
    EXPECT_EQ(text("say " + std::string(201, 'x')), "error: text longer than 200 bytes");
    EXPECT_EQ(logText().find("[admin]"), std::string::npos) << "refused commands change nothing";
    EXPECT_TRUE(server.admin().bans.entries().empty());
}

TEST_F(Admin, ReloadReadsTheBansFileAgainAndKicksWhoItCovers) {
    start();
    auto player = join("Player");
    writeFile(work / "bans.txt", "bad line\n127.0.0.0/8 forever loopback is out\n");
    std::string reply = text("reload");
    EXPECT_NE(reply.find("\nbans: 1\n" + (work / "bans.txt").string() +
                         " line 1: bad address 'bad'\nkicked \"Player\"\n"),
              std::string::npos)
        << reply;
    EXPECT_EQ(reply.rfind("maps: spire canyon stacks foundry ascent depot\n", 0), 0u) << reply;
    auto reject = player->receiveType(net::PacketType::Reject);
    ASSERT_TRUE(reject);
    net::Reject why;
    ASSERT_TRUE(reject->as(why));
    EXPECT_EQ(why.reason, "banned: loopback is out");
    EXPECT_EQ(server.clients().size(), 0u);
}

TEST_F(Admin, BanThatCannotBeSavedIsInForceAndSaysSo) {
    ServerConfig settings = config();
    settings.bans = (work / "missing-folder" / "bans.txt").string();
    std::string error;
    ASSERT_TRUE(server.start(settings, error)) << error;
    AdminReply reply = run("ban 203.0.113.0/24 1h spam");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(
        reply.error.rfind("banned, but not saved: cannot write " + settings.bans + ".tmp: ", 0), 0u)
        << reply.error;
    EXPECT_NE(server.banOf(0xCB007107), nullptr) << "203.0.113.7 is banned all the same";
}

TEST_F(Admin, WithoutABansFileBansLiveInMemoryOnly) {
    ServerConfig settings = config();
    settings.bans = "";
    std::string error;
    ASSERT_TRUE(server.start(settings, error)) << error;
    EXPECT_EQ(text("ban 203.0.113.7 spam").rfind("banned 203.0.113.7 forever: spam\n", 0), 0u);
    EXPECT_NE(server.banOf(0xCB007107), nullptr);
    EXPECT_NE(text("reload").find("\nbans: 1\n"), std::string::npos);
    EXPECT_NE(server.banOf(0xCB007107), nullptr) << "a reload without a file keeps them";
    EXPECT_TRUE(listing(work.path()).empty()) << "nothing was written";
    EXPECT_EQ(text("unban 203.0.113.7"), "unbanned 203.0.113.7\n");
}

TEST_F(Admin, NextOnAServerPlayingOneMapFileIsRefused) {
    MapDef arena;
    ASSERT_TRUE(makeBuiltinMap("arena", arena));
    writeFile(work / "alone.map", mapText(arena));
    start((work / "alone.map").string());
    EXPECT_EQ(text("next canyon"), "error: this server plays arena alone: no other map can follow");
    EXPECT_EQ(text("next"), "match ended\n");
    EXPECT_TRUE(server.match().intermission);
}

TEST_F(Admin, JsonRepliesCarryTheSameFacts) {
    start("arena", 1);
    auto human = join("Hum\"an");
    std::string address = human->address().toString();
    AdminReply players = run("players", ReplyFormat::Json);
    ASSERT_TRUE(players.ok);
    EXPECT_EQ(
        players.body,
        "{\"ok\":true,\"players\":[{\"id\":0,\"name\":\"[BOT] Bolt\",\"bot\":true,"
        "\"score\":0,\"frags\":0,\"deaths\":0},{\"id\":1,\"name\":\"Hum\\\"an\",\"bot\":false,"
        "\"address\":\"" +
            address +
            "\",\"score\":0,\"frags\":0,\"deaths\":0,\"secondsSinceHeard\":0.000,"
            "\"movesRefused\":0}]}");
    EXPECT_EQ(text("players"),
              "0 \"[BOT] Bolt\" bot score 0 (0 frags, 0 deaths)\n1 \"Hum\"an\" "
              "human " +
                  address + " score 0 (0 frags, 0 deaths), heard 0.0 s ago, 0 moves refused\n");
    AdminReply unknown = run("nonsense", ReplyFormat::Json);
    EXPECT_EQ(unknown.body,
              "{\"ok\":false,\"error\":\"unknown command 'nonsense' (help lists them)\"}");
}

}  // namespace
