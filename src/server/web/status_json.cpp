#include "server/web/status_json.h"

#include <cmath>

#include "server/core/player_json.h"
#include "shared/text/json_text.h"

namespace {

// Whole seconds, as the server info counts them.
int64_t wholeSeconds(float seconds) {
    return seconds > 0 ? int64_t(std::trunc(seconds)) : 0;
}

}  // namespace

std::string statusJson(const ServerStatus& s) {
    std::string vote = "[";
    for (const VoteOption& option : s.vote) {
        if (vote.size() > 1) vote += ',';
        vote += JsonObject().add("map", option.map).add("votes", int64_t(option.votes)).text();
    }
    std::string players = "[";
    for (const PlayerStatus& p : s.players) {
        if (players.size() > 1) players += ',';
        players += playerJson(p);
    }
    return JsonObject()
        .add("name", s.name)
        .add("port", int64_t(s.port))
        .add("mode", s.mode)
        .add("map", s.map)
        .add("mapRevision", int64_t(s.mapRevision))
        .add("humans", int64_t(s.humans))
        .add("bots", int64_t(s.bots))
        .add("slots", int64_t(s.slots))
        .add("timeLeft", wholeSeconds(s.intermission ? 0 : s.timeLeft))
        .add("release", s.release)
        .add("protocol", int64_t(s.protocol))
        .add("updateReady", s.updateReady)
        .add("uptime", s.uptime)
        .add("scoreLimit", int64_t(s.scoreLimit))
        .add("intermission", s.intermission)
        .add("intermissionLeft", wholeSeconds(s.intermission ? s.intermissionLeft : 0))
        .addRaw("vote", vote + "]")
        .addRaw("players", players + "]")
        .text();
}
