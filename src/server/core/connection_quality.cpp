// How each client's connection is: its round trip, timed from the events it
// acknowledges, and its loss, counted from the sequence numbers of its states.
// Both cost a few arithmetic steps per snapshot and per state.

#include "server/clock/steady_clock.h"
#include "server/core/game_server.h"

namespace {

// Each new sample moves the smoothed round trip an eighth of the way.
constexpr double kSmoothing = 1.0 / 8.0;

}  // namespace

void GameServer::timeSnapshot(Client& client, uint32_t lastEvent, int64_t now) {
    ConnectionQuality& q = client.quality;
    // One event at a time: its first snapshot counts, not the repeats.
    if (q.timedEvent != 0) return;
    q.timedEvent = lastEvent;
    q.timedSentAt = now;
}

void GameServer::measureState(Client& client, uint32_t sequence, uint32_t ack) {
    ConnectionQuality& q = client.quality;
    if (q.timedEvent != 0 && ack >= q.timedEvent) {
        double sample = double(steadyNanoseconds() - q.timedSentAt) * 1e-9;
        q.roundTrip = q.roundTrip < 0 ? sample : q.roundTrip + (sample - q.roundTrip) * kSmoothing;
        counters_.clientRoundTrip.add(sample, kRoundTripBounds);
        q.timedEvent = 0;
    }

    if (q.windowFirst == 0) q.windowFirst = sequence;
    q.windowReceived += 1;
    uint64_t spanned = uint64_t(sequence) - q.windowFirst + 1;
    if (spanned < kLossWindow) return;
    // A client that skips numbers on purpose only makes its own loss look worse.
    q.loss = 1.0 - double(q.windowReceived) / double(spanned);
    counters_.clientLoss.add(q.loss, kLossBounds);
    q.windowFirst = sequence + 1;
    q.windowReceived = 0;
}
