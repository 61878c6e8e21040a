#include "server/process/run_server.h"

#include <iostream>

#include "server/core/game_server.h"
#include "server/hosting/hosting.h"
#include "server/log/log_line.h"
#include "server/process/signals.h"
#include "server/process/update_watch.h"
#include "server/update/updater.h"

int runServer(const LaunchSettings& settings, char** argv) {
    installSignalHandlers();
    GameServer server;
    std::string error;
    if (!server.start(settings.config, error)) {
        std::cerr << "Cannot start the server: " << error << '\n';
        return 1;
    }
    SignalTarget target(server);  // declared after the server, so it goes first
    Hosting hosting([](const std::string& line) { logLine("[hosting] ", line); });
    hosting.ready();
    server.onTick([&hosting] { hosting.tick(); });
    std::string updateUrl = settings.updateUrl;
    if (updateUrl.empty()) updateUrl = readUpdateUrl(settings.programFolder);
    Updater updater;
    if (settings.updatesEnabled) updater.start(updateUrl, settings.programFolder);
    server.watchUpdates(updater.ready);
    server.run();
    hosting.stopping(server.restarting());
    if (server.restarting()) {
        // An installation in progress finishes first: the new program never starts
        // from a half-moved release.
        updater.stop();
        Updater::restart(settings.programPath, argv);
    }
    return 0;
}
