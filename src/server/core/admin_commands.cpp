// The admin's commands: reading the line, checking its words, and answering in
// text for people or JSON for scripts, with the same facts in both.

#include "server/core/admin_commands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "server/admin/ban_file.h"
#include "server/admin/duration.h"
#include "server/core/game_server.h"
#include "server/log/log_line.h"
#include "shared/text/json_text.h"

namespace {

// Texts players read go out with a length byte: "[admin] " and a name must fit.
constexpr size_t kMaxText = 200;
const std::string kDefaultKickReason = "kicked by the admin";
const std::string kDefaultBanReason = "by the admin";

struct Output {
    std::vector<std::string> lines;
    JsonObject json = JsonObject().add("ok", true);
    std::string error;
    bool changed = false;

    bool fail(const std::string& why) {
        error = why;
        return false;
    }
};

struct Words {
    std::vector<std::string> list;
    std::string line;  // the whole line, for the rest of it after some words

    size_t size() const { return list.size(); }
    const std::string& operator[](size_t i) const { return list[i]; }
    // The words from index on, joined by single blanks.
    std::string rest(size_t from) const {
        std::string text;
        for (size_t i = from; i < list.size(); ++i) text += (text.empty() ? "" : " ") + list[i];
        return text;
    }
};

Words split(const std::string& line) {
    Words words;
    words.line = line;
    size_t i = 0;
    while (i < line.size()) {
        size_t start = line.find_first_not_of(" \t", i);
        if (start == std::string::npos) break;
        size_t end = line.find_first_of(" \t", start);
        if (end == std::string::npos) end = line.size();
        words.list.push_back(line.substr(start, end - start));
        i = end;
    }
    return words;
}

bool readCount(const std::string& word, int max, int& out) {
    if (word.empty() || word.size() > 3) return false;
    int value = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value > max) return false;
    out = value;
    return true;
}

std::string clock(float seconds) {
    int whole = int(std::ceil(std::max(seconds, 0.0f)));
    char text[16];
    std::snprintf(text, sizeof text, "%d:%02d", whole / 60, whole % 60);
    return text;
}

// The active player with this id, or an error.
const ServerPlayer* playerNamed(GameServer& server, const std::string& word, Output& out) {
    int id = 0;
    if (!readCount(word, int(kMaxPlayers) - 1, id)) {
        out.fail("'" + printable(word) + "' is not a player id (players lists them)");
        return nullptr;
    }
    const ServerPlayer* p = server.player(uint8_t(id));
    if (!p) out.fail("no player " + std::to_string(id));
    return p;
}

// A reason or a message: printable, and short enough for the players' screens.
bool checkText(const std::string& text, Output& out) {
    if (text.size() > kMaxText) {
        return out.fail("text longer than " + std::to_string(kMaxText) + " bytes");
    }
    return true;
}

const GameServer::Client* clientOf(GameServer& server, const ServerPlayer& p) {
    for (const GameServer::Client& c : server.clients()) {
        if (c.playerId == p.id) return &c;
    }
    return nullptr;
}

std::string jsonStrings(const std::vector<std::string>& texts) {
    std::string array = "[";
    for (const std::string& t : texts) array += (array.size() > 1 ? "," : "") + jsonString(t);
    return array + "]";
}

bool status(GameServer& server, const Words&, Output& out) {
    size_t bots = server.botCount(), humans = server.playerCount() - bots;
    double uptime =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - server.admin().startedAt)
            .count();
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
    std::string array = "[";
    for (const ServerPlayer& p : server.players()) {
        if (!p.active) continue;
        JsonObject entry;
        entry.add("id", int64_t(p.id)).add("name", p.name).add("bot", p.bot);
        std::string line =
            std::to_string(p.id) + " \"" + p.name + "\" " + (p.bot ? "bot" : "human");
        const GameServer::Client* c = clientOf(server, p);
        if (c) {
            line += " " + c->address.toString();
            entry.add("address", c->address.toString());
        }
        line += " score " + std::to_string(p.score) + " (" + std::to_string(p.kills) + " frags, " +
                std::to_string(p.deaths) + " deaths)";
        entry.add("score", int64_t(p.score))
            .add("frags", int64_t(p.kills))
            .add("deaths", int64_t(p.deaths));
        if (c) {
            double silent = server.time() - c->lastHeard;
            char heard[48];
            std::snprintf(heard, sizeof heard, ", heard %.1f s ago", silent);
            line += heard;
            entry.add("secondsSinceHeard", silent);
            line += ", " + std::to_string(c->movement.refused) + " moves refused";
            entry.add("movesRefused", int64_t(c->movement.refused));
        }
        out.lines.push_back(line);
        array += (array.size() > 1 ? "," : "") + entry.text();
    }
    if (out.lines.empty()) out.lines.push_back("no players");
    out.json.addRaw("players", array + "]");
    return true;
}

bool kick(GameServer& server, const Words& words, Output& out) {
    const ServerPlayer* p = playerNamed(server, words[1], out);
    if (!p) return false;
    std::string reason = words.size() > 2 ? printable(words.rest(2)) : kDefaultKickReason;
    if (!checkText(reason, out)) return false;
    std::string name = p->name;
    uint8_t id = p->id;
    server.kick(*p, reason);
    out.changed = true;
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

bool ban(GameServer& server, const Words& words, Output& out) {
    Ban ban;
    if (words[1].find('.') != std::string::npos) {
        if (!AddressRange::parse(words[1], ban.range)) {
            return out.fail("'" + printable(words[1]) + "' is not an address or prefix");
        }
    } else {
        const ServerPlayer* p = playerNamed(server, words[1], out);
        if (!p) return false;
        const GameServer::Client* c = clientOf(server, *p);
        if (!c) return out.fail("player " + words[1] + " is a bot: kick removes it");
        ban.range.network = c->address.ip;
    }
    size_t next = 2;
    int64_t seconds = kForever;
    if (words.size() > next && parseDuration(words[next], seconds)) ++next;
    int64_t now = wallClockNow();
    ban.expires = seconds == kForever ? kForever : now + seconds;
    ban.reason = words.size() > next ? printable(words.rest(next)) : kDefaultBanReason;
    if (!checkText(ban.reason, out)) return false;

    std::vector<std::string> kicked;
    std::string error;
    bool saved = server.ban(ban, kicked, error);
    out.changed = server.banOf(ban.range.network) != nullptr;
    if (!out.changed) return out.fail(error);
    out.lines.push_back("banned " + banText(ban, now));
    for (const std::string& name : kicked) out.lines.push_back("kicked \"" + name + "\"");
    out.json.addRaw("ban", banJson(ban, now)).addRaw("kicked", jsonStrings(kicked));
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
    out.changed = server.admin().bans.entries().size() < before;
    if (!unbanned) return out.fail(error);
    out.changed = true;
    out.lines.push_back("unbanned " + range.toString());
    out.json.add("unbanned", range.toString());
    return true;
}

bool bans(GameServer& server, const Words&, Output& out) {
    int64_t now = wallClockNow();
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

bool say(GameServer& server, const Words& words, Output& out) {
    std::string text = "[admin] " + printable(words.rest(1));
    if (!checkText(words.rest(1), out)) return false;
    server.message(text);
    out.changed = true;
    out.json.add("said", text);
    return true;
}

bool next(GameServer& server, const Words& words, Output& out) {
    std::string map = words.size() > 1 ? words[1] : "";
    bool wasIntermission = server.match().intermission;
    std::string error;
    if (!server.endMatchNow(map, error)) return out.fail(printable(error));
    out.changed = true;
    std::string ended = wasIntermission ? "intermission ended" : "match ended";
    out.lines.push_back(ended + (map.empty() ? "" : "; next map: " + map));
    out.json.add("ended", wasIntermission ? "intermission" : "match");
    if (!map.empty()) out.json.add("nextMap", map);
    return true;
}

bool bots(GameServer& server, const Words& words, Output& out) {
    int count = 0;
    if (!readCount(words[1], kMaxBots, count)) {
        return out.fail("bots takes a number from 0 to " + std::to_string(kMaxBots));
    }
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
                                                 : Words{maps, ""}.rest(0)));
    out.lines.push_back("bans: " + std::to_string(server.admin().bans.entries().size()));
    for (const std::string& p : problems) {
        server.log(p);
        out.lines.push_back(printable(p));
    }
    for (const std::string& name : kicked) out.lines.push_back("kicked \"" + name + "\"");
    out.json.addRaw("maps", jsonStrings(maps))
        .add("bans", int64_t(server.admin().bans.entries().size()))
        .addRaw("problems", jsonStrings(problems))
        .addRaw("kicked", jsonStrings(kicked));
    return true;
}

bool help(GameServer&, const Words&, Output& out);

struct Command {
    const char* name;
    const char* usage;
    size_t minWords, maxWords;  // the name included; 0: no limit
    const char* help;
    bool (*run)(GameServer&, const Words&, Output&);
};

const Command kCommands[] = {
    {"status", "status", 1, 1, "name, port, mode, map, time left, players, release, uptime",
     status},
    {"players", "players", 1, 1, "every player: id, name, address, score, when last heard",
     players},
    {"kick", "kick ID [REASON...]", 2, 0, "frees the player's slot; the reason goes to it", kick},
    {"ban", "ban ID|ADDRESS[/BITS] [30m|12h|7d|forever] [REASON...]", 2, 0,
     "bans an address or prefix (forever by default) and kicks who it covers", ban},
    {"unban", "unban ADDRESS[/BITS]", 2, 2, "lifts a ban", unban},
    {"bans", "bans", 1, 1, "the bans with the time they have left and their reason", bans},
    {"say", "say TEXT...", 2, 0, "every player reads \"[admin] TEXT\"", say},
    {"next", "next [MAP]", 1, 2, "ends the match now; MAP of the rotation is played next", next},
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

AdminReply runAdminCommand(GameServer& server, const std::string& line, ReplyFormat format) {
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
    if (words.size() < command->minWords ||
        (command->maxWords > 0 && words.size() > command->maxWords)) {
        return errorReply(std::string("usage: ") + command->usage, format);
    }
    Output out;
    bool ok = command->run(server, words, out);
    if (out.changed && !server.config().quiet) logLine("[admin] ", printable(words.rest(0)));
    if (!ok) return errorReply(out.error, format);
    AdminReply reply;
    if (format == ReplyFormat::Json) {
        reply.body = out.json.text();
    } else {
        for (const std::string& l : out.lines) reply.body += l + "\n";
    }
    return reply;
}
