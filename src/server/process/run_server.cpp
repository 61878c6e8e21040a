#include "server/process/run_server.h"

#include <iostream>

#include "server/core/game_server.h"
#include "server/process/signals.h"

int runServer(const LaunchSettings& settings, char**) {
    installSignalHandlers();
    GameServer server;
    std::string error;
    if (!server.start(settings.config, error)) {
        std::cerr << "Cannot start the server: " << error << '\n';
        return 1;
    }
    SignalTarget target(server);  // declared after the server, so it goes first
    server.run();
    return 0;
}
