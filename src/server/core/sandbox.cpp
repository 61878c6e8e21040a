// A server that plays one map with bots and without a network: the same spawn
// rules, bot driver and tick as a running server, with the socket closed.

#include "server/core/game_server.h"
#include "server/modes/free_for_all.h"

void GameServer::startSandbox(MapDef map, const PropLibrary& props, int bots) {
    config_.quiet = true;
    registerBuiltinModes();
    mode_ = GameModes::create("ffa");
    map_.props = props;
    map_.rotating = false;
    useMap(std::move(map));
    startMatch();
    match_.timeLeft = 0;
    for (int i = 0; i < bots && i < int(kMaxPlayers); ++i) addBot();
}
