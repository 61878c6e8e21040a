#include "server/process/signals.h"

#include <atomic>
#include <csignal>

#include "server/core/game_server.h"

namespace {

// Lock-free atomics, so the handler may touch them.
std::atomic<GameServer*> gServer{nullptr};
std::atomic<bool> gStopRequested{false};

// Only records the request and clears the running flag: no output, no locking,
// no allocation.
void onSignal(int) {
    gStopRequested = true;
    if (GameServer* server = gServer.load()) server->stop();
}

}  // namespace

void installSignalHandlers() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
}

SignalTarget::SignalTarget(GameServer& server) {
    gServer = &server;
    // The request is recorded before the server is looked up, and the server is
    // published before the request is looked at: either side sees the other.
    if (gStopRequested.exchange(false)) server.stop();
}

SignalTarget::~SignalTarget() {
    gServer = nullptr;
}
