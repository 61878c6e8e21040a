/*
 * Fills the status record from the running server and, from the tick hook, hands that record and
 * the map's plan to the status board. describeServer copies settings, match state and counters
 * field by field. afterTick republishes the plan when none has gone out yet or when the map's
 * revision changes. It then tries to publish a fresh status every kTicksPerStatus ticks. staging_
 * is reused between calls, and the tick count resets only when the board accepts the record.
 */
#include "server/process/status_publisher.h"

#include <memory>

#include "server/core/game_server.h"
#include "server/core/player_report.h"
#include "server/log/log_line.h"

void describeServer(const GameServer& server, ServerStatus& out) {
    const ServerConfig& config = server.config();
    const MatchState& match = server.match();
    out.name = config.name;
    out.port = config.port;
    out.mode = config.mode;
    out.map = server.map().name;
    out.mapRevision = server.mapInPlay().revision;
    out.protocol = net::kProtocolVersion;
    out.release = config.release;
    out.updateReady = server.updateReady();
    out.slots = kMaxPlayers;
    out.bots = server.botCount();
    // Bots are counted among the players, so the humans are the difference: 10 players with 3 bots
    // give 7.
    out.humans = server.playerCount() - out.bots;
    out.intermission = match.intermission;
    out.timeLeft = match.timeLeft;
    out.intermissionLeft = match.intermissionLeft;
    out.scoreLimit = match.scoreLimit;
    out.uptime = server.uptime();

    // There is one slot per candidate map during intermission and none otherwise, which makes the
    // check below skip every vote outside intermission.
    out.vote.resize(match.intermission ? match.candidates.size() : 0);
    for (size_t i = 0; i < out.vote.size(); ++i) {
        out.vote[i].map = match.candidates[i];
        out.vote[i].votes = 0;
    }
    for (const ServerPlayer& p : server.players()) {
        // Only active human players count, and a vote index not below the slot count is ignored:
        // with 3 candidates, only votes 0 to 2 are tallied.
        if (p.active && !p.bot && p.vote < out.vote.size()) out.vote[p.vote].votes += 1;
    }
    describePlayers(server, out.players);
    out.counters = server.counters();
    // The admission's own counts, kept apart from the tick's for readers on any thread.
    const DropCounts& drops = server.drops();
    // The admission's rate-limited count overwrites whatever the tick's counters held for that
    // reason.
    out.counters.dropped[size_t(DropReason::RateLimited)] = drops.rateLimited();
    out.unansweredConnections = drops.neverAnswered.load(std::memory_order_relaxed);
    out.logLinesDropped = logLinesDropped();
}

void StatusPublisher::afterTick(const GameServer& server) {
    const MapInPlay& map = server.mapInPlay();
    if (!planned_ || map.revision != planRevision_) {
        // The map's own solids come first; the props' collision was appended after them.
        size_t own = map.def.solids.size() - map.props.collisionCount(map.def);
        board_.publishPlan(std::make_shared<MapPlan>(map.def, own, map.props, map.revision));
        planned_ = true;
        planRevision_ = map.revision;
    }
    // ticksSince_ starts at kTicksPerStatus, so the first tick publishes at once; after that,
    // every sixth tick does.
    if (++ticksSince_ < kTicksPerStatus) return;
    describeServer(server, staging_);
    // Only an accepted publish resets the count, so a board held by a reader is tried again at the
    // next tick.
    if (board_.tryPublish(staging_)) ticksSince_ = 0;
}
