#pragma once

// The players as the status record holds them: what the admin's `players`, the
// HTTP status and the live page all show.

#include <vector>

#include "server/core/server_status.h"

class GameServer;

// Fills out with every active player in slot order; reuses out's room.
void describePlayers(const GameServer& server, std::vector<PlayerStatus>& out);
