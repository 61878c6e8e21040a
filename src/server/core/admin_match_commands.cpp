// The admin's commands that steer the match and speak to players: messages to
// all or to one, ending the match, changing the map, listing the maps, and the
// limits of the match under way.

#include <algorithm>
#include <filesystem>

#include "server/core/admin_command_kit.h"

namespace admin_detail {

namespace {

// Longest time limit: the clock goes to clients in 16 bits of seconds.
constexpr int kMaxTimeLimit = 65535;
// Highest frag limit: the limit goes to clients in 16 bits, and 9999 is a lot of frags.
constexpr int kMaxFragLimit = 9999;

}  // namespace

// Takes every word from the second on as the text and refuses when takeText does. Every player
// then reads it with an "[admin] " prefix. Setting changed and audit makes the command logged. For
// example, "say map change soon" shows "[admin] map change soon" to all and is logged as "say map
// change soon".
bool say(GameServer& server, const Words& words, Output& out) {
    std::string text;
    if (!takeText(words.rest(1), text, out)) return false;
    server.message("[admin] " + text);
    out.changed = true;
    out.audit = "say " + text;
    out.json.add("said", "[admin] " + text);
    return true;
}

bool tell(GameServer& server, const Words& words, Output& out) {
    // The player named by the second word; when there is none, playerNamed has already written the
    // failure into out.
    const ServerPlayer* p = playerNamed(server, words[1], out);
    if (!p) return false;
    // Only humans have a client, so a bot is refused before any text is read.
    if (!clientOf(server, *p))
        return out.fail("player " + words[1] + " is a bot: it reads nothing");
    std::string text;
    // The message starts at the third word, after the command and the player.
    if (!takeText(words.rest(2), text, out)) return false;
    server.tell(*p, "[admin to you] " + text);
    out.changed = true;
    // The log names the player by id, whatever word picked them.
    out.audit = "tell " + std::to_string(p->id) + " " + text;
    out.lines.push_back("told " + std::to_string(p->id) + " \"" + p->name + "\"");
    out.json.add("told", int64_t(p->id)).add("name", p->name).add("said", "[admin to you] " + text);
    return true;
}

bool next(GameServer& server, const Words& words, Output& out) {
    std::string map = words.size() > 1 ? words[1] : "";
    // Read before endMatchNow, which ends either the match or the intermission and so changes this
    // flag.
    bool wasIntermission = server.match().intermission;
    std::string error;
    // The reason comes from the server and passes through printable before it is shown.
    if (!server.endMatchNow(map, error)) return out.fail(printable(error));
    out.changed = true;
    std::string ended = wasIntermission ? "intermission ended" : "match ended";
    // For example, "next dust" in a match gives "match ended; next map: dust", and a bare "next"
    // in an intermission gives "intermission ended".
    out.lines.push_back(ended + (map.empty() ? "" : "; next map: " + map));
    out.json.add("ended", wasIntermission ? "intermission" : "match");
    if (!map.empty()) out.json.add("nextMap", map);
    return true;
}

bool changeMap(GameServer& server, const Words& words, Output& out) {
    std::string error;
    // On failure nothing is changed and the server's reason goes back through printable.
    if (!server.changeMapNow(words[1], error)) return out.fail(printable(error));
    out.changed = true;
    out.lines.push_back("now playing " + words[1] + ", a new match has begun");
    out.json.add("map", words[1]);
    return true;
}

bool maps(GameServer& server, const Words&, Output& out) {
    const std::string& playing = server.map().name;
    std::vector<std::string> playable = server.playableMaps();
    // An empty list means one map file is played alone. The map in play is still named so the
    // reply is never blank.
    if (playable.empty()) {
        out.lines.push_back(playing + " (a map file played alone; no other map can follow)");
    }
    std::string array = "[";
    const std::string& folder = server.mapInPlay().folder;
    std::vector<std::string> rotation = server.rotation();
    for (const std::string& name : playable) {
        // The error_code overload makes an unreadable folder count as "built in" instead of
        // throwing.
        std::error_code ignored;
        // A name counts as from the folder when "<folder>/<name>.map" exists; with no folder every
        // map is built in.
        bool inFolder =
            !folder.empty() &&
            std::filesystem::exists(std::filesystem::path(folder) / (name + ".map"), ignored);
        bool rotating = std::find(rotation.begin(), rotation.end(), name) != rotation.end();
        out.lines.push_back(name + " (" + (inFolder ? "maps folder" : "built in") +
                            (rotating ? "" : ", not in the rotation") +
                            (name == playing ? ", playing now" : "") + ")");
        // The JSON array is built by hand. A comma goes before every element but the first, which
        // is known because array then holds only "[".
        array += (array.size() > 1 ? "," : "") + JsonObject()
                                                     .add("name", name)
                                                     .add("source", inFolder ? "folder" : "builtin")
                                                     .add("rotation", rotating)
                                                     .add("playing", name == playing)
                                                     .text();
    }
    // addRaw because array is already JSON text and must not be quoted again.
    out.json.add("playing", playing).add("folder", folder).addRaw("maps", array + "]");
    return true;
}

namespace {

// A limit of the match under way, as its command reads, sets and announces it.
struct Limit {
    const char* command;
    const char* takes;  // what the number counts, for the error
    int max;
    // The most digits readCount accepts: 5 fits 65535 and 4 fits 9999.
    size_t digits;
    const char* none;                    // what 0 means
    std::string (*describe)(int value);  // what any other value means
    // The GameServer member that applies the value; setLimit calls it through server.*set.
    bool (GameServer::*set)(int32_t value, std::string& error);
};

// Reads the value, sets it and tells the players; what says what it now is.
bool setLimit(GameServer& server, const Words& words, Output& out, const Limit& limit, int& value,
              std::string& what) {
    // Out-of-range or malformed input gets, for time, "timelimit takes seconds from 0 (no limit)
    // to 65535".
    if (!readCount(words[1], limit.max, value, limit.digits)) {
        return out.fail(std::string(limit.command) + " takes " + limit.takes +
                        " from 0 (no limit) to " + std::to_string(limit.max));
    }
    std::string error;
    // The server refuses, for one thing, during an intermission, and its error is passed on as it
    // is.
    if (!(server.*limit.set)(value, error)) return out.fail(error);
    out.changed = true;
    // A frag limit of 25 gives what "a frag limit of 25", and players read "The admin set a frag
    // limit of 25 for this match".
    what = value == 0 ? std::string(limit.none) : limit.describe(value);
    server.message("The admin set " + what + " for this match");
    return true;
}

const Limit kTimeLimit{"timelimit",
                       "seconds",
                       kMaxTimeLimit,
                       5,
                       "no time limit",
                       [](int seconds) { return "a time limit of " + clock(float(seconds)); },
                       &GameServer::setMatchTimeLimit};
const Limit kFragLimit{"fraglimit",
                       "a number",
                       kMaxFragLimit,
                       4,
                       "no frag limit",
                       [](int frags) { return "a frag limit of " + std::to_string(frags); },
                       &GameServer::setMatchScoreLimit};

}  // namespace

bool timeLimit(GameServer& server, const Words& words, Output& out) {
    int seconds = 0;
    std::string what;
    if (!setLimit(server, words, out, kTimeLimit, seconds, what)) return false;
    const MatchState& match = server.match();
    // Setting the limit fails during an intermission, so an intermission here means the new limit
    // was already passed and ended the match at once. Otherwise the reply adds the clock left
    // unless the limit is 0.
    out.lines.push_back(match.intermission ? what + ": the match is over"
                        : seconds == 0     ? what
                                           : what + ", " + clock(match.timeLeft) + " left");
    out.json.add("timeLimit", int64_t(seconds))
        .add("timeLeft", double(match.intermission ? 0.0f : match.timeLeft))
        .add("intermission", match.intermission);
    return true;
}

bool fragLimit(GameServer& server, const Words& words, Output& out) {
    int frags = 0;
    std::string what;
    if (!setLimit(server, words, out, kFragLimit, frags, what)) return false;
    // As with the time limit, an intermission here means the leader already had the new score, so
    // the match ended when the limit was set.
    bool over = server.match().intermission;
    out.lines.push_back(over ? what + ": the match is over" : what);
    out.json.add("fragLimit", int64_t(frags)).add("intermission", over);
    return true;
}

}  // namespace admin_detail
