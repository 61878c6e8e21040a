/*
 * Free-for-all scoring: the match starts with this mode's frag and time limits, and each death
 * moves one score by one point.
 */
#include "server/modes/free_for_all.h"

#include "server/core/game_server.h"

void FreeForAll::onMatchStart(GameServer& server) {
    server.setScoreLimit(fragLimit);
    server.setTimeLeft(timeLimit);
}

void FreeForAll::onPlayerKilled(GameServer& server, const ServerPlayer& victim,
                                const ServerPlayer* killer, bool headshot) {
    GameMode::onPlayerKilled(server, victim, killer, headshot);
    // A null killer, or the victim itself (a fall, a self-kill), falls to the else branch and
    // costs the victim a point.
    if (killer && killer != &victim) {
        server.addScore(*killer, 1);
        // The limit of this match, which the admin may have changed since it began.
        int32_t limit = server.match().scoreLimit;
        // A limit of 0 or less never ends the match by score.
        if (limit > 0 && killer->score >= limit) server.endMatch(killer->id, kIntermissionSeconds);
    } else {
        server.addScore(victim, -1);
    }
}

void registerBuiltinModes() {
    GameModes::add("ffa", [] { return std::make_unique<FreeForAll>(); });
}
