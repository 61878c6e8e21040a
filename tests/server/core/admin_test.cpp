// The admin's commands run on an in-process server, tick by tick: what the end
// to end tests cannot pin to one tick or reach from outside.

#include "server/core/admin_commands.h"
#include "server/core/server_fixture.h"
#include "shared/map/builtin_maps.h"
#include "shared/map/map_text.h"
#include "support/files.h"

namespace {

// text turns a reply into its body, or into "error: " plus the error, so each expectation compares
// a single string.
class Admin : public ServerTest {
  protected:
    // origin names who sent the command. The log puts it after "[admin]" for each change, and an
    // empty origin logs no sender.
    AdminReply run(const std::string& line, ReplyFormat format = ReplyFormat::Text,
                   const std::string& origin = "") {
        return runAdminCommand(server, line, format, origin);
    }
    std::string text(const std::string& line) {
        AdminReply reply = run(line);
        return reply.ok ? reply.body : "error: " + reply.error;
    }
};

// The 31 bots plus First fill all 32 slots, so Second takes a bot's slot and leaves 30 bots. Once
// Second has left, delivering its packet does not refill the slot. Only the next tick brings the
// asked number of bots back.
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
    // Kicking a bot lowers botTarget from 3 to 2, so the server does not refill the slot. The
    // three ticks give it the chance to refill if it would.
    EXPECT_EQ(text("kick 1 bye"), "kicked 1 \"[BOT] Nova\"\n");
    ticks(3);
    EXPECT_EQ(server.botCount(), 2u);
    EXPECT_EQ(server.admin().botTarget, 2);
    EXPECT_NE(logText().find("[server] [BOT] Nova was kicked: bye\n[admin] kick 1 (bye)\n"),
              std::string::npos)
        << logText();

    // A new count fills or empties the bots at once in the reply. The refused forms below include
    // 32, a negative number, text, and a missing or extra argument.
    EXPECT_EQ(text("bots 6"), "6 bots asked for, 6 playing\n");
    EXPECT_EQ(text("bots 0"), "0 bots asked for, 0 playing\n");
    ticks(2);
    EXPECT_EQ(server.botCount(), 0u);
    for (const char* bad : {"bots", "bots -1", "bots 32", "bots x", "bots 1 2"}) {
        // rfind with position 0 returns 0 only when the text begins with the prefix.
        EXPECT_EQ(text(bad).rfind("error: ", 0), 0u) << bad;
    }
}

TEST_F(Admin, BanOfABotOrABadAddressIsRefusedAndNothingIsLogged) {
    start("arena", 1);
    EXPECT_EQ(text("ban 0"), "error: player 0 is a bot: kick removes it");
    EXPECT_EQ(text("ban 7"), "error: no player 7");
    EXPECT_EQ(text("ban 1.2.3"), "error: '1.2.3' is not an address or prefix");
    EXPECT_EQ(text("unban 300.1.1.1"), "error: '300.1.1.1' is not an address or prefix");
    // 201 bytes is one more than say accepts.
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
    // The reply begins with the map rotation, before the ban report.
    EXPECT_EQ(reply.rfind("maps: spire canyon stacks foundry ascent depot\n", 0), 0u) << reply;
    auto reject = player->receiveType(net::PacketType::Reject);
    ASSERT_TRUE(reject);
    net::Reject why;
    ASSERT_TRUE(reject->as(why));
    // The rejected client reads "banned: " followed by the ban's reason.
    EXPECT_EQ(why.reason, "banned: loopback is out");
    EXPECT_EQ(server.clients().size(), 0u);
}

TEST_F(Admin, EscapesInTheBansFileReachNeitherTheLogNorTheReplies) {
    start();
    // The first address carries a control byte, so the line is refused. The second line's address
    // is valid, and its reason mixes UTF-8 with control bytes.
    writeFile(work / "bans.txt",
              "1.2.3.4\x1b[2J forever x\n127.9.0.1 forever caf\xc3\xa9 \x1b]0;owned\x07\n");
    std::string reply = text("reload");
    // Replies show each control byte as '?', while the log spells it as escape text. The UTF-8
    // bytes pass through both unchanged.
    EXPECT_NE(reply.find(" line 1: bad address '1.2.3.4?[2J'\n"), std::string::npos) << reply;
    EXPECT_NE(logText().find(" line 1: bad address '1.2.3.4\\x1b[2J'\n"), std::string::npos)
        << logText();
    EXPECT_EQ(text("bans"), "127.9.0.1 forever: caf\xc3\xa9 ?]0;owned?\n");
    EXPECT_EQ(logText().find('\x1b'), std::string::npos);
}

TEST_F(Admin, BanThatCannotBeSavedIsInForceAndSaysSo) {
    ServerConfig settings = config();
    // The bans path lies in a folder that does not exist, so writing the temporary .tmp file
    // fails.
    settings.bans = (work / "missing-folder" / "bans.txt").string();
    std::string error;
    ASSERT_TRUE(server.start(settings, error)) << error;
    // The command reports an error, yet the ban is already in force in memory.
    AdminReply reply = run("ban 203.0.113.0/24 1h spam");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(
        reply.error.rfind("banned, but not saved: cannot write " + settings.bans + ".tmp: ", 0), 0u)
        << reply.error;
    EXPECT_NE(server.banOf(0xCB007107), nullptr) << "203.0.113.7 is banned all the same";
}

TEST_F(Admin, WithoutABansFileBansLiveInMemoryOnly) {
    ServerConfig settings = config();
    // An empty path turns off the bans file: bans are neither read nor written.
    settings.bans = "";
    std::string error;
    ASSERT_TRUE(server.start(settings, error)) << error;
    // With no duration given, the ban lasts forever.
    EXPECT_EQ(text("ban 203.0.113.7 spam").rfind("banned 203.0.113.7 forever: spam\n", 0), 0u);
    EXPECT_NE(server.banOf(0xCB007107), nullptr);
    EXPECT_NE(text("reload").find("\nbans: 1\n"), std::string::npos);
    EXPECT_NE(server.banOf(0xCB007107), nullptr) << "a reload without a file keeps them";
    // The work folder stays empty, so no bans file was created.
    EXPECT_TRUE(listing(work.path()).empty()) << "nothing was written";
    EXPECT_EQ(text("unban 203.0.113.7"), "unbanned 203.0.113.7\n");
}

// A server started from one map file has no rotation. next with a map name is refused, while a
// plain next still ends the match.
TEST_F(Admin, NextOnAServerPlayingOneMapFileIsRefused) {
    MapDef arena;
    ASSERT_TRUE(makeBuiltinMap("arena", arena));
    writeFile(work / "alone.map", mapText(arena));
    start((work / "alone.map").string());
    EXPECT_EQ(text("next canyon"), "error: this server plays arena alone: no other map can follow");
    EXPECT_EQ(text("next"), "match ended\n");
    EXPECT_TRUE(server.match().intermission);
}

// Each player appears in both formats. The quote in the name is escaped as \" in JSON and left as
// it is in text. Round trip and loss are null in JSON and '-' in text until measured, and a bot's
// address is empty.
TEST_F(Admin, JsonRepliesCarryTheSameFacts) {
    start("arena", 1);
    auto human = join("Hum\"an");
    std::string address = human->address().toString();
    AdminReply players = run("players", ReplyFormat::Json);
    ASSERT_TRUE(players.ok);
    EXPECT_EQ(
        players.body,
        "{\"ok\":true,\"players\":[{\"id\":0,\"name\":\"[BOT] Bolt\",\"kind\":\"bot\","
        "\"address\":\"\",\"score\":0,\"frags\":0,\"deaths\":0,\"secondsSinceHeard\":0.000,"
        "\"roundTrip\":null,\"loss\":null,\"alive\":true,\"health\":100,\"x\":-28.000,"
        "\"y\":0.100,\"z\":0.000,\"yaw\":-0.000,\"bot\":true,\"kills\":0,\"lastHeard\":0.000},"
        "{\"id\":1,\"name\":\"Hum\\\"an\",\"kind\":\"human\",\"address\":\"" +
            address +
            "\",\"score\":0,\"frags\":0,\"deaths\":0,\"secondsSinceHeard\":0.000,"
            "\"roundTrip\":null,\"loss\":null,\"alive\":true,\"health\":100,\"x\":26.000,"
            "\"y\":0.100,\"z\":16.000,\"yaw\":-148.392,\"bot\":false,\"kills\":0,"
            "\"lastHeard\":0.000}]}");
    EXPECT_EQ(text("players"),
              "0 \"[BOT] Bolt\" bot score 0 (0 frags, 0 deaths)\n1 \"Hum\"an\" "
              "human " +
                  address +
                  " score 0 (0 frags, 0 deaths), heard 0.0 s ago, round trip -, loss -\n");
    // Even an unknown command gets a JSON object, with ok false and the error.
    AdminReply unknown = run("nonsense", ReplyFormat::Json);
    EXPECT_EQ(unknown.body,
              "{\"ok\":false,\"error\":\"unknown command 'nonsense' (help lists them)\"}");
}

}  // namespace

namespace {

// Each change is logged with its origin after "[admin]". The said text is logged twice, once as
// the server message players read and once as the admin line, and in both its control bytes become
// '?' while its UTF-8 is kept.
TEST_F(Admin, ChangesAreLoggedWithWhoSentThemAndWhatTheyDid) {
    start("arena", 2);
    ASSERT_TRUE(run("kick 1 cheating", ReplyFormat::Text, "http 127.0.0.1:53122").ok);
    ASSERT_TRUE(run("bots 8", ReplyFormat::Text, "socket uid 1000").ok);
    ASSERT_TRUE(run("say caf\xc3\xa9 \x1b[2J", ReplyFormat::Text, "socket uid 1000").ok);
    ASSERT_TRUE(run("players", ReplyFormat::Text, "socket uid 1000").ok);
    // The three non-ASCII bytes at the start of the reason appear in the log as three '?', so the
    // forged "[admin]" after them stays inside the kick's own line.
    EXPECT_EQ(run("kick 0 \xe2\x80\xa8[admin] forged", ReplyFormat::Text, "socket uid 0").ok, true);
    std::string log = logText();
    EXPECT_NE(log.find("[admin] http 127.0.0.1:53122: kick 1 (cheating)\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("[admin] socket uid 1000: bots 8\n"), std::string::npos) << log;
    EXPECT_NE(
        log.find(
            "[server] [admin] caf\xc3\xa9 ?[2J\n[admin] socket uid 1000: say caf\xc3\xa9 ?[2J\n"),
        std::string::npos)
        << "the players read the UTF-8 text, without its control characters: " << log;
    EXPECT_NE(log.find("[admin] socket uid 0: kick 0 (???[admin] forged)\n"), std::string::npos)
        << log;
    // players changes nothing, so it leaves no log line.
    EXPECT_EQ(log.find("players"), std::string::npos) << "what changes nothing is not logged";
}

TEST_F(Admin, HostileNamesReachTheLogAsOneHarmlessLine) {
    start();
    // The name carries a control byte and a newline. In the log, both are removed, so the forged
    // "[server]" stays on the join line, and the name is cut short, ending in "forg".
    auto evil = join("Ev\x1b[2Jil\n[server] forged");
    ASSERT_TRUE(run("kick " + std::to_string(playerOf(*evil).id), ReplyFormat::Text, "socket").ok);
    std::string log = logText();
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
    EXPECT_EQ(log.find("\n[server] forged"), std::string::npos) << log;
    EXPECT_NE(log.find("[server] Ev[2Jil[server] forg joined\n"), std::string::npos) << log;
}

TEST_F(Admin, BanRefusesAnUnreadableDurationAndAWidePrefixWithoutForce) {
    start();
    struct Case {
        std::string line, reply;
    };
    const Case cases[] = {
        {"ban 127.0.0.2 7days cheating",
         "error: cannot read duration '7days': use 30s, 10m, 2h, 7d or forever"},
        {"ban 127.0.0.2 30 cheating",
         "error: cannot read duration '30': use 30s, 10m, 2h, 7d or forever"},
        {"ban 127.0.0.2 1.5h",
         "error: cannot read duration '1.5h': use 30s, 10m, 2h, 7d or forever"},
        {"ban 127.0.0.2 Forever",
         "error: cannot read duration 'Forever': use 30s, 10m, 2h, 7d or forever"},
        {"ban 0.0.0.0/0",
         "error: 0.0.0.0/0 covers 4294967296 addresses: to ban them all, give ban --force "
         "0.0.0.0/0 ..."},
        {"ban 10.1.0.0/15 spam",
         "error: 10.0.0.0/15 covers 131072 addresses: to ban them all, give ban --force "
         "10.0.0.0/15 ..."},
        {"ban --force",
         "error: usage: ban [--force] ID|ADDRESS[/BITS] [30s|10m|2h|7d|forever] "
         "[REASON...]"},
        // Their accepted twins.
        {"ban 127.0.0.2 7d cheating", "banned 127.0.0.2 7d 0h left"},
        {"ban 127.0.0.3 cheating hard", "banned 127.0.0.3 forever: cheating hard\n"},
        {"ban 10.1.0.0/16 spam", "banned 10.1.0.0/16 forever: spam\n"},
        {"ban --force 0.0.0.0/0 5m everyone", "banned 0.0.0.0/0 5m 0s left"},
    };
    for (const Case& c : cases) {
        // Only the start of each reply is compared, so the exact time left after "7d 0h" or "5m
        // 0s" does not matter.
        EXPECT_EQ(text(c.line).substr(0, c.reply.size()), c.reply) << c.line;
    }
    // The four accepted bans are the only ones stored; the refused lines add nothing.
    EXPECT_EQ(server.admin().bans.entries().size(), 4u);
    // The log keeps --force and the duration, and puts the reason in parentheses.
    EXPECT_NE(logText().find("[admin] ban --force 0.0.0.0/0 5m (everyone)\n"), std::string::npos)
        << logText();
}

TEST_F(Admin, MapsListsTheRotationTheFolderAndArena) {
    MapDef arena;
    ASSERT_TRUE(makeBuiltinMap("arena", arena));
    writeFile(maps / "yard.map", mapText(arena));
    start("canyon");
    // The built-in rotation comes first, then folder maps such as yard, then arena, marked as not
    // in the rotation. The map in play is tagged.
    EXPECT_EQ(text("maps"),
              "spire (built in)\ncanyon (built in, playing now)\nstacks (built in)\n"
              "foundry (built in)\nascent (built in)\ndepot (built in)\nyard (maps folder)\n"
              "arena (built in, not in the rotation)\n");
    AdminReply json = run("maps", ReplyFormat::Json);
    EXPECT_NE(json.body.find("{\"name\":\"yard\",\"source\":\"folder\",\"rotation\":true,"
                             "\"playing\":false}"),
              std::string::npos)
        << json.body;
    EXPECT_EQ(text("next nosuch"),
              "error: no map called nosuch (maps: spire, canyon, stacks, foundry, ascent, depot, "
              "yard, arena)");
    // next accepts arena even though it is outside the rotation.
    EXPECT_EQ(text("next arena"), "match ended; next map: arena\n");
}

TEST_F(Admin, MapChangesTheMapNowAndTellsThePlayers) {
    start("arena");
    auto player = join("Player");
    acknowledgeAll(*player);
    uint8_t revision = server.mapInPlay().revision;
    EXPECT_EQ(text("map nosuch").rfind("error: no map called nosuch (maps: spire, ", 0), 0u);
    // map ends the current match and starts a new one on canyon in the same call, so there is no
    // intermission, and the map's revision changes.
    EXPECT_EQ(text("map canyon"), "now playing canyon, a new match has begun\n");
    EXPECT_EQ(server.map().name, "canyon");
    EXPECT_NE(server.mapInPlay().revision, revision);
    EXPECT_FALSE(server.match().intermission);
    bool told = false, started = false;
    for (const net::Event& e : snapshotEvents(*player)) {
        told |= e.kind == uint8_t(net::EventKind::Message) &&
                e.text == "The admin changes the map to canyon";
        started |= e.kind == uint8_t(net::EventKind::MatchStart);
    }
    EXPECT_TRUE(told);
    EXPECT_TRUE(started);
    EXPECT_NE(logText().find("[server] next map: canyon (chosen by the admin)\n"),
              std::string::npos);
}

TEST_F(Admin, TellReachesOnePlayerOnly) {
    start("arena", 1);
    auto ann = join("Ann");
    auto bob = join("Bob");
    acknowledgeAll(*ann);
    acknowledgeAll(*bob);
    uint8_t annId = playerOf(*ann).id;
    EXPECT_EQ(text("tell " + std::to_string(annId) + " stop camping, s'il te pla\xc3\xaet"),
              "told " + std::to_string(annId) + " \"Ann\"\n");
    // A bot cannot be told anything, and tell without text gives the usage line.
    EXPECT_EQ(text("tell 0 hello"), "error: player 0 is a bot: it reads nothing");
    EXPECT_EQ(text("tell " + std::to_string(annId)), "error: usage: tell ID TEXT...");
    auto messages = [&](TestClient& client) {
        std::vector<std::string> texts;
        for (const net::Event& e : snapshotEvents(client)) {
            if (e.kind == uint8_t(net::EventKind::Message)) texts.push_back(e.text);
        }
        return texts;
    };
    // Only Ann's snapshot events carry the message, with the "[admin to you] " prefix added.
    EXPECT_EQ(messages(*ann),
              std::vector<std::string>{"[admin to you] stop camping, s'il te pla\xc3\xaet"});
    EXPECT_TRUE(messages(*bob).empty());
    EXPECT_NE(logText().find("[server] to Ann: [admin to you] stop camping"), std::string::npos);
}

TEST_F(Admin, LimitsOfTheMatchUnderWay) {
    start("arena", 2);
    // Ten seconds are played, so a 300-second limit leaves about 290, shown as 5:00 followed by
    // the time left.
    ticks(60 * 10);  // ten seconds played
    EXPECT_EQ(text("timelimit 300").rfind("a time limit of 5:00, 4:5", 0), 0u);
    EXPECT_NEAR(server.match().timeLeft, 290.0f, 0.1f);
    EXPECT_EQ(text("timelimit 0"), "no time limit\n");
    EXPECT_EQ(server.match().timeLeft, 0.0f);
    EXPECT_EQ(text("fraglimit 5"), "a frag limit of 5\n");
    EXPECT_EQ(server.match().scoreLimit, 5);
    for (const char* bad :
         {"timelimit -1", "timelimit 65536", "timelimit 1m", "fraglimit 10000", "fraglimit x"}) {
        EXPECT_EQ(text(bad).rfind("error: ", 0), 0u) << bad;
    }
    // A limit already passed ends the match at once.
    EXPECT_EQ(text("timelimit 5"), "a time limit of 0:05: the match is over\n");
    EXPECT_TRUE(server.match().intermission);
    EXPECT_EQ(text("fraglimit 3"),
              "error: the match is over: set the limit once the next one has begun");
}

TEST_F(Admin, AScoreAlreadyAtTheNewFragLimitEndsTheMatch) {
    start("arena", 2);
    // Player 1 already holds 3 points, so a frag limit of 3 ends the match at once and logs the
    // winner.
    server.addScore(*server.player(1), 3);
    EXPECT_EQ(text("fraglimit 3"), "a frag limit of 3: the match is over\n");
    EXPECT_TRUE(server.match().intermission);
    EXPECT_NE(logText().find("match won by " + server.player(1)->name), std::string::npos);
}

TEST_F(Admin, RoundTripAndLossAreMeasuredFromTheClientsOwnTraffic) {
    start("arena");
    auto player = join("Player");
    acknowledgeAll(*player);
    // The reply to the snapshot carrying the say message adds exactly one round-trip sample.
    uint64_t samples = server.counters().clientRoundTrip.total;
    ASSERT_TRUE(run("say ping").ok);
    server.sendSnapshots();
    ASSERT_TRUE(player->receiveType(net::PacketType::Snapshot));
    acknowledgeAll(*player);
    const GameServer::Client* client = server.findClient(player->address());
    ASSERT_NE(client, nullptr);
    EXPECT_GE(client->quality.roundTrip, 0.0);
    EXPECT_EQ(server.counters().clientRoundTrip.total, samples + 1);
    // Loss stays negative until a full window of state numbers has passed.
    EXPECT_LT(client->quality.loss, 0.0) << "no window of states has passed yet";

    // A window of states with every tenth number missing.
    for (uint32_t i = 0; i < kLossWindow; ++i) {
        // Numbers where i % 10 == 5 (5, 15, 25 and so on) are skipped by advancing stateSequence
        // without sending.
        if (i % 10 == 5) {
            ++player->stateSequence;
            continue;
        }
        acknowledgeAll(*player);
    }
    // 12 of the first 120 numbers never came.
    EXPECT_NEAR(client->quality.loss, 0.1, 1e-9);
    // A single loss sample is recorded per completed window.
    EXPECT_EQ(server.counters().clientLoss.total, 1u);
    AdminReply players = run("players");
    // The loss of 0.1 is shown as 10%.
    EXPECT_NE(players.body.find(", loss 10%"), std::string::npos) << players.body;
}

}  // namespace
