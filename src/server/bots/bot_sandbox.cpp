/*
 * Starts a networkless free-for-all that keeps one map with no time limit, then fills slots with
 * up to the requested number of bots.
 */
#include "server/bots/bot_sandbox.h"

void startBotSandbox(GameServer& server, MapDef map, const PropLibrary& props, int bots) {
    server.config.quiet = true;
    registerBuiltinModes();
    server.mode = GameModes::create("ffa");
    server.props = props;
    server.rotating = false;
    server.useMap(std::move(map));
    server.startMatch();
    server.timeLeft = 0;
    for (int i = 0; i < bots && i < int(kMaxPlayers); ++i) server.addBot();
}
