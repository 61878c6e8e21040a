// The admin's commands: reading the line, checking its words, and answering in
// text for people or JSON for scripts, with the same facts in both.

#include "server/core/admin_commands.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <vector>

#include "server/admin/ban_file.h"
#include "server/admin/duration.h"
#include "server/core/admin_command_kit.h"
#include "server/core/player_json.h"
#include "server/core/player_report.h"
#include "server/log/log_line.h"

using namespace admin_detail;

namespace {

// This must stay equal to the text in admin_actions.cpp, whose was() leaves out a reason equal to
// it.
const std::string kDefaultKickReason = "kicked by the admin";
const std::string kDefaultBanReason = "by the admin";
// A wider prefix (more than 65,536 addresses) needs --force: a typo must not ban a country.
constexpr uint8_t kWidestUnforcedPrefix = 16;
// The same usage text serves the error for a missing target and the help list.
constexpr const char* kBanUsage =
    "ban [--force] ID|ADDRESS[/BITS] [30s|10m|2h|7d|forever] [REASON...]";

bool status(GameServer& server, const Words&, Output& out) {
    // Humans are counted as all players minus bots.
    size_t bots = server.botCount(), humans = server.playerCount() - bots;
    double uptime = server.uptime();
    // During intermission the time shown is what remains of it. Outside intermission, a timeLeft
    // of 0 means the match has no limit.
    std::string match = server.match().intermission
                            ? "intermission, " + clock(server.match().intermissionLeft) + " left"
                        : server.match().timeLeft > 0 ? clock(server.match().timeLeft) + " left"
                                                      : std::string("no time limit");
    bool updateReady = server.updateReady();
    out.lines = {
        "name: " + server.config().name,
        "port: " + std::to_string(server.config().port),
        "mode: " + server.config().mode,
        "map: " + server.map().name,
        "match: " + match,
        "players: " + std::to_string(humans) + " humans, " + std::to_string(bots) + " bots (" +
            std::to_string(server.admin().botTarget) + " asked for), " +
            std::to_string(kMaxPlayers) + " slots",
        "release: " + server.config().release,
        "uptime: " + formatDuration(int64_t(uptime)),
        std::string("update: ") +
            (updateReady ? "ready, the server restarts when the match is over" : "none ready"),
    };
    out.json.add("name", server.config().name)
        .add("port", int64_t(server.config().port))
        .add("mode", server.config().mode)
        .add("map", server.map().name)
        .add("intermission", server.match().intermission)
        .add("timeLeft", double(server.match().intermission ? server.match().intermissionLeft
                                                            : server.match().timeLeft))
        .add("humans", int64_t(humans))
        .add("bots", int64_t(bots))
        .add("botsAskedFor", int64_t(server.admin().botTarget))
        .add("slots", int64_t(kMaxPlayers))
        .add("release", server.config().release)
        .add("uptime", uptime)
        .add("updateReady", updateReady);
    return true;
}

bool players(GameServer& server, const Words&, Output& out) {
    std::vector<PlayerStatus> list;
    describePlayers(server, list);
    std::string array = "[";
    for (const PlayerStatus& p : list) {
        // Each player gives one text line and one JSON entry. Bots have no address or network
        // figures.
        std::string line =
            std::to_string(p.id) + " \"" + p.name + "\" " + (p.bot ? "bot" : "human");
        if (!p.bot) line += " " + p.address;
        line += " score " + std::to_string(p.score) + " (" + std::to_string(p.kills) + " frags, " +
                std::to_string(p.deaths) + " deaths)";
        if (!p.bot) {
            char heard[48];
            std::snprintf(heard, sizeof heard, ", heard %.1f s ago", p.lastHeard);
            line += heard;
            // A negative round trip or loss means no measurement and shows as "-". Seconds become
            // milliseconds, so 0.0425 rounds to 43 ms. Loss is a fraction, so 0.034 shows as 3%.
            line += p.roundTrip < 0
                        ? std::string(", round trip -")
                        : ", round trip " + std::to_string(std::lround(p.roundTrip * 1000)) + " ms";
            line += p.loss < 0 ? std::string(", loss -")
                               : ", loss " + std::to_string(std::lround(p.loss * 100)) + "%";
        }
        out.lines.push_back(line);
        array += (array.size() > 1 ? "," : "") + playerJson(p);
    }
    if (out.lines.empty()) out.lines.push_back("no players");
    out.json.addRaw("players", array + "]");
    return true;
}

bool kick(GameServer& server, const Words& words, Output& out) {
    const ServerPlayer* p = playerNamed(server, words[1], out);
    if (!p) return false;
    std::string reason = kDefaultKickReason;
    // The reason is every word after the id; an over-long one fails before anyone is kicked.
    if (words.size() > 2 && !takeText(words.rest(2), reason, out)) return false;
    // The name and id are copied before server.kick, which may remove the player (a bot) or drop
    // its client.
    std::string name = p->name;
    uint8_t id = p->id;
    server.kick(*p, reason);
    out.changed = true;
    out.audit = "kick " + std::to_string(id) + " (" + reason + ")";
    out.lines.push_back("kicked " + std::to_string(id) + " \"" + name + "\"");
    out.json.addRaw("kicked", JsonObject().add("id", int64_t(id)).add("name", name).text());
    return true;
}

std::string banText(const Ban& ban, int64_t now) {
    std::string text = ban.range.toString() + " ";
    text += ban.expires == kForever ? std::string("forever")
                                    // A ban ending within this second still has it left.
                                    : formatDuration(std::max<int64_t>(ban.expires - now, 1)) +
                                          " left (until " + formatUtcTime(ban.expires) + ")";
    return text + ": " + ban.reason;
}

// A ban that never expires gives null for both until and secondsLeft, rather than a time.
std::string banJson(const Ban& ban, int64_t now) {
    JsonObject entry;
    entry.add("address", ban.range.toString());
    if (ban.expires == kForever) {
        entry.addRaw("until", "null").addRaw("secondsLeft", "null");
    } else {
        entry.add("until", formatUtcTime(ban.expires)).add("secondsLeft", ban.expires - now);
    }
    return entry.add("reason", ban.reason).text();
}

// A word that was surely meant as a duration: it starts with a digit ("7days",
// "30", "1.5h") or is "forever" in other letters. Taken for a reason, it would ban
// forever, which is the one thing a typo must not do.
bool looksLikeDuration(const std::string& word) {
    // "7days", "30" and "1.5h" all start with a digit, so any of them refuses the ban instead of
    // becoming a reason.
    if (!word.empty() && word[0] >= '0' && word[0] <= '9') return true;
    std::string lower = word;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    // rfind with position 0 tests for a prefix, so "Forever" and "FOREVERx" both match after
    // lowering.
    return lower.rfind("forever", 0) == 0;
}

bool ban(GameServer& server, const Words& words, Output& out) {
    size_t at = 1;
    // words[1] exists because the table asks for at least two words. After --force a target must
    // still follow, so "ban --force" alone gets the usage.
    bool force = words[1] == "--force";
    if (force && ++at >= words.size()) return out.fail("usage: " + std::string(kBanUsage));
    Ban ban;
    const std::string& target = words[at];
    // A word containing a dot is read as an address or prefix; any other word is read as a player
    // id, whose client address is banned. Bots are refused because they have no address.
    if (target.find('.') != std::string::npos) {
        if (!AddressRange::parse(target, ban.range)) {
            return out.fail("'" + printable(target) + "' is not an address or prefix");
        }
    } else {
        const ServerPlayer* p = playerNamed(server, target, out);
        if (!p) return false;
        const GameServer::Client* c = clientOf(server, *p);
        if (!c) return out.fail("player " + target + " is a bot: kick removes it");
        ban.range.network = c->address.ip;
    }
    if (ban.range.bits < kWidestUnforcedPrefix && !force) {
        // For example, a /8 covers 1 << 24 = 16,777,216 addresses and needs --force.
        uint64_t covered = uint64_t(1) << (32 - ban.range.bits);
        return out.fail(ban.range.toString() + " covers " + std::to_string(covered) +
                        " addresses: to ban them all, give ban --force " + ban.range.toString() +
                        " ...");
    }
    size_t next = at + 1;
    int64_t seconds = kForever;
    std::string duration = "forever";
    // The word after the target is optional. A readable duration is used up, a word that looks
    // like a broken duration is an error, and any other word begins the reason. So "ban 3 spam"
    // bans forever with the reason "spam".
    if (words.size() > next) {
        if (parseDuration(words[next], seconds)) {
            duration = words[next++];
        } else if (looksLikeDuration(words[next])) {
            return out.fail("cannot read duration '" + printable(words[next]) +
                            "': use 30s, 10m, 2h, 7d or forever");
        }
    }
    int64_t now = wallClockNow();
    ban.expires = seconds == kForever ? kForever : now + seconds;
    ban.reason = kDefaultBanReason;
    if (words.size() > next && !takeText(words.rest(next), ban.reason, out)) return false;

    std::vector<std::string> kicked;
    std::string error;
    bool saved = server.ban(ban, kicked, error);
    // Success is judged by asking for the ban rather than by ban()'s result, because that result
    // is also false when only saving failed; in that case the ban holds, is logged and is still
    // reported.
    out.changed = server.banOf(ban.range.network) != nullptr;
    if (!out.changed) return out.fail(error);
    out.audit = "ban " + std::string(force ? "--force " : "") + ban.range.toString() + " " +
                duration + " (" + ban.reason + ")";
    out.lines.push_back("banned " + banText(ban, now));
    for (const std::string& name : kicked) out.lines.push_back("kicked \"" + name + "\"");
    out.json.addRaw("ban", banJson(ban, now)).addRaw("kicked", jsonStrings(kicked));
    // The ban and the kicks are already in the reply, but the command fails with the save error.
    if (!saved) return out.fail("banned, but not saved: " + error);
    return true;
}

bool unban(GameServer& server, const Words& words, Output& out) {
    AddressRange range;
    if (!AddressRange::parse(words[1], range)) {
        return out.fail("'" + printable(words[1]) + "' is not an address or prefix");
    }
    std::string error;
    size_t before = server.admin().bans.entries().size();
    bool unbanned = server.unban(range, error);
    // A removal that could not be saved still shortened the list, so it is logged as a change even
    // though the command fails.
    out.changed = server.admin().bans.entries().size() < before;
    if (!unbanned) return out.fail(error);
    out.changed = true;
    out.lines.push_back("unbanned " + range.toString());
    out.json.add("unbanned", range.toString());
    return true;
}

bool bans(GameServer& server, const Words&, Output& out) {
    int64_t now = wallClockNow();
    // Expired bans are dropped first, so only running bans are listed, each timed against the same
    // now.
    server.dropExpiredBans();
    std::string array = "[";
    for (const Ban& ban : server.admin().bans.entries()) {
        out.lines.push_back(banText(ban, now));
        array += (array.size() > 1 ? "," : "") + banJson(ban, now);
    }
    if (out.lines.empty()) out.lines.push_back("no bans");
    out.json.addRaw("bans", array + "]");
    return true;
}

bool bots(GameServer& server, const Words& words, Output& out) {
    int count = 0;
    if (!readCount(words[1], kMaxBots, count)) {
        return out.fail("bots takes a number from 0 to " + std::to_string(kMaxBots));
    }
    // The target may exceed the free slots; fewer bots may then be playing than were asked for,
    // and the rest come later through keepBots.
    server.setBotTarget(count);
    out.changed = true;
    size_t playing = server.botCount();
    std::string line =
        std::to_string(count) + " bots asked for, " + std::to_string(playing) + " playing";
    if (int(playing) < count) line += " (the others come when slots are free)";
    out.lines.push_back(line);
    out.json.add("botsAskedFor", int64_t(count)).add("bots", int64_t(playing));
    return true;
}

bool reload(GameServer& server, const Words&, Output& out) {
    std::vector<std::string> maps, problems, kicked;
    // Each name in the rotation is loaded into a throwaway only to see whether it still plays. A
    // map played alone has no rotation to check.
    if (server.mapInPlay().rotating) {
        for (const std::string& name : server.rotation()) {
            MapDef scratch;
            std::string error;
            if (server.loadMap(name, scratch, error)) {
                maps.push_back(name);
            } else {
                problems.push_back("map " + name + " cannot be played: " + error);
            }
        }
    }
    server.reloadBans(problems, kicked);
    out.changed = true;
    out.lines.push_back("maps: " + (maps.empty() ? std::string("none (a map file played alone)")
                                                 : Words{maps}.rest(0)));
    out.lines.push_back("bans: " + std::to_string(server.admin().bans.entries().size()));
    for (const std::string& p : problems) {
        // Problems go to the server log escaped, and into the reply made printable.
        server.log(escapedText(p));
        out.lines.push_back(printable(p));
    }
    for (const std::string& name : kicked) out.lines.push_back("kicked \"" + name + "\"");
    out.json.addRaw("maps", jsonStrings(maps))
        .add("bans", int64_t(server.admin().bans.entries().size()))
        .addRaw("problems", jsonStrings(problems))
        .addRaw("kicked", jsonStrings(kicked));
    return true;
}

// This is declared ahead because kCommands refers to it and its body reads kCommands.
bool help(GameServer&, const Words&, Output& out);

struct Command {
    const char* name;
    const char* usage;
    // For example, unban takes exactly two words, and kick takes two or more.
    size_t minWords, maxWords;  // the name included; 0: no limit
    const char* help;
    CommandFunction run;
};

// The order here is the order help lists. Lookup needs an exact, case-sensitive match of the first
// word, and the names are distinct.
const Command kCommands[] = {
    {"status", "status", 1, 1, "name, port, mode, map, time left, players, release, uptime",
     status},
    {"players", "players", 1, 1,
     "every player: id, name, address, score, when last heard, round trip, loss", players},
    {"kick", "kick ID [REASON...]", 2, 0, "frees the player's slot; the reason goes to it", kick},
    {"ban", kBanUsage, 2, 0,
     "bans an address or prefix (forever by default) and kicks who it covers; a prefix wider "
     "than /16 needs --force",
     ban},
    {"unban", "unban ADDRESS[/BITS]", 2, 2, "lifts a ban", unban},
    {"bans", "bans", 1, 1, "the bans with the time they have left and their reason", bans},
    {"say", "say TEXT...", 2, 0, "every player reads \"[admin] TEXT\"", say},
    {"tell", "tell ID TEXT...", 3, 0, "only that player reads \"[admin to you] TEXT\"", tell},
    {"next", "next [MAP]", 1, 2, "ends the match now; MAP is played next, without a vote", next},
    {"map", "map MAP", 2, 2, "changes the map now and starts a new match on it", changeMap},
    {"maps", "maps", 1, 1, "the maps there are: the rotation, the maps folder's, and arena", maps},
    {"timelimit", "timelimit SECONDS", 2, 2,
     "this match lasts SECONDS in all (0: no time limit); it ends now if they have passed",
     timeLimit},
    {"fraglimit", "fraglimit N", 2, 2,
     "this match ends at N frags (0: no frag limit); now, if the leader has them", fragLimit},
    {"bots", "bots N", 2, 2, "keeps N bots playing while slots are free (0 removes them)", bots},
    {"reload", "reload", 1, 1, "reads the maps folder and the bans file again", reload},
    {"help", "help", 1, 1, "this list", help},
};

bool help(GameServer&, const Words&, Output& out) {
    std::string array = "[";
    for (const Command& c : kCommands) {
        out.lines.push_back(std::string(c.usage) + ": " + c.help);
        array += (array.size() > 1 ? "," : "") +
                 JsonObject().add("usage", c.usage).add("help", c.help).text();
    }
    out.lines.push_back("json COMMAND: the reply as one JSON object");
    out.json.addRaw("commands", array + "]");
    return true;
}

}  // namespace

AdminReply runAdminCommand(GameServer& server, const std::string& line, ReplyFormat format,
                           const std::string& origin) {
    Words words = split(line);
    if (words.size() == 0) return errorReply("no command (help lists them)", format);
    const Command* command = nullptr;
    for (const Command& c : kCommands) {
        if (words[0] == c.name) command = &c;
    }
    if (!command) {
        return errorReply("unknown command '" + printable(words[0]) + "' (help lists them)",
                          format);
    }
    // The word count is checked here, so each command may index words below its minWords without
    // checking again.
    if (words.size() < command->minWords ||
        (command->maxWords > 0 && words.size() > command->maxWords)) {
        return errorReply(std::string("usage: ") + command->usage, format);
    }
    Output out;
    bool ok = command->run(server, words, out);
    // The audit is logged whenever the state changed, even if the command then failed, as with a
    // ban that was not saved. Quiet servers such as the bot sandbox log nothing.
    if (out.changed && !server.config().quiet) {
        // Who did what: escaped, since names, reasons and the line itself come from outside.
        std::string what = out.audit.empty() ? words.rest(0) : out.audit;
        logLine("[admin] ", printableUtf8((origin.empty() ? "" : origin + ": ") + what));
    }
    // A failure replies with the error alone, and any lines or JSON built so far are dropped. In
    // text form each line ends with a newline.
    if (!ok) return errorReply(out.error, format);
    AdminReply reply;
    if (format == ReplyFormat::Json) {
        reply.body = out.json.text();
    } else {
        for (const std::string& l : out.lines) reply.body += l + "\n";
    }
    return reply;
}
