#pragma once

// What ties the game server to its HTTP endpoint: from the tick's hook, a few
// times a second, the server's status is copied onto the board the endpoint
// reads, and the map's plan whenever another map is put in play. The endpoint's
// threads never see the server itself.

#include <cstdint>

#include "server/core/server_status.h"
#include "server/web/status_board.h"

class GameServer;

// Ten times a second: the page's dots move smoothly, and a copy of 32 players
// costs the tick a few microseconds that often.
constexpr uint64_t kTicksPerStatus = 6;

// The server's facts as the status record holds them.
void describeServer(const GameServer& server, ServerStatus& out);

class StatusPublisher {
  public:
    explicit StatusPublisher(StatusBoard& board) : board_(board) {}

    // From the tick thread, after every tick. Never waits for a reader: when one
    // holds the board, the status goes out at the next tick instead.
    void afterTick(const GameServer& server);

  private:
    StatusBoard& board_;
    ServerStatus staging_;  // kept, so its strings and lists keep their room
    uint64_t ticksSince_ = kTicksPerStatus;
    bool planned_ = false;
    uint8_t planRevision_ = 0;
};
