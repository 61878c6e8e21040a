// The movement checks of the server: every position a client reports is
// judged against the last one accepted from its player, counted and logged
// when it fails, and, when the admin enforces the checks, not applied.

#include <cstdio>

#include "server/core/game_server.h"

namespace {

constexpr double kLogInterval = 1.0;  // seconds between two log lines of one player
constexpr double kKickWindow = 5.0;   // so many refusals within it kick the player
const std::string kKickReason = "movement check failed";

}  // namespace

bool GameServer::movementAllowed(Client& client, const ServerPlayer& player, const vec3& to) {
    if (config_.movementCheck == MovementCheckMode::Off) return true;
    MovementRecord& record = client.movement;
    MoveVerdict verdict = judgeMove(record.track, to, time_, map_.world, movementBounds_);
    bool enforce = config_.movementCheck == MovementCheckMode::Enforce;
    if (verdict.refusal == MoveRefusal::None) {
        acceptMove(record.track, to, time_);
        return true;
    }

    counters_.movementRefused[size_t(verdict.refusal) - 1] += 1;
    record.refused += 1;
    if (time_ - record.lastLogged >= kLogInterval) {
        record.lastLogged = time_;
        char figures[64];
        std::snprintf(figures, sizeof figures, " %.1f u in %.3f s", double(verdict.distance),
                      double(verdict.elapsed));
        log(player.name + " movement refused: " + moveRefusalLabel(verdict.refusal) + figures);
    }
    if (!enforce) {
        // Only logged: the body is where the client says, and later states are
        // judged from there.
        acceptMove(record.track, to, time_);
        return true;
    }

    // The ring holds the times of the latest refusals; once full, the entry
    // next to be overwritten is the oldest of them.
    record.recent[record.nextRecent] = time_;
    record.nextRecent = (record.nextRecent + 1) % record.recent.size();
    bool full = record.refused >= record.recent.size();
    if (full && time_ - record.recent[record.nextRecent] <= kKickWindow) {
        kick(player, kKickReason);
    }
    return false;
}
