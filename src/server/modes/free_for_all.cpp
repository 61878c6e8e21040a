#include "server/modes/free_for_all.h"

#include "server/core/game_server.h"

void FreeForAll::onMatchStart(GameServer& server) {
    server.scoreLimit = fragLimit;
    server.timeLeft = timeLimit;
}

void FreeForAll::onPlayerKilled(GameServer& server, ServerPlayer& victim, ServerPlayer* killer,
                                bool headshot) {
    GameMode::onPlayerKilled(server, victim, killer, headshot);
    if (killer && killer != &victim) {
        killer->score += 1;
        if (killer->score >= fragLimit) server.endMatch(killer->id, kIntermissionSeconds);
    } else {
        victim.score -= 1;
    }
}
