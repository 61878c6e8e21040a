#include "server/process/run_server.h"

#include <csignal>
#include <iostream>

#include "server/core/game_server.h"
#include "server/hosting/hosting.h"

namespace {

GameServer* gServer = nullptr;

// Only clears the running flag: no output, no locking, no allocation.
void onSignal(int) {
    if (gServer) gServer->running = false;
}

}  // namespace

int runServer(const LaunchSettings& settings, char**) {
    GameServer server;
    std::string error;
    if (!server.start(settings.config, error)) {
        std::cerr << "Cannot start the server: " << error << '\n';
        return 1;
    }
    Hosting hosting([](const std::string& line) {
        std::cout << "[hosting] " + line + "\n" << std::flush;
    });
    hosting.ready();
    server.onTick = [&hosting] { hosting.tick(); };
    gServer = &server;
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    server.run();
    hosting.stopping(server.restartNow);
    return 0;
}
