#pragma once

// A server that plays one map with bots and without a network, for drawing bot
// paths, measuring ticks and testing bots: the same spawn rules, bot driver and
// tick as a running server, with the socket closed and nothing logged.

#include "server/core/game_server.h"

// Puts the map in play (the props add their collision), starts a free-for-all
// match without a time limit, so the map stays, and adds the bots (at most 32).
void startBotSandbox(GameServer& server, MapDef map, const PropLibrary& props, int bots);
