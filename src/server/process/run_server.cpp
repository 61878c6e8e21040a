#include "server/process/run_server.h"

#include <chrono>
#include <iostream>

#include "server/admin/admin_socket.h"
#include "server/core/admin_commands.h"
#include "server/core/game_server.h"
#include "server/hosting/hosting.h"
#include "server/log/log_line.h"
#include "server/process/signals.h"
#include "server/process/update_watch.h"
#include "server/update/updater.h"

int runServer(const LaunchSettings& settings, char** argv) {
    installSignalHandlers();
    // From here on, a log nobody reads never stalls the tick.
    startLogWriter();
    // The admin socket comes first: a second server started in the same folder by
    // mistake stops here, before it takes anything from the first.
    AdminQueue adminQueue;
    AdminSocket adminSocket(adminQueue);
    std::string error;
    if (!settings.adminSocket.empty() && !adminSocket.start(settings.adminSocket, error)) {
        flushLog(std::chrono::seconds(2));
        std::cerr << "Cannot start the server: " << error << '\n';
        return 1;
    }
    GameServer server;
    if (!server.start(settings.config, error)) {
        flushLog(std::chrono::seconds(2));
        std::cerr << "Cannot start the server: " << error << '\n';
        return 1;
    }
    if (!settings.adminSocket.empty()) server.log("admin socket " + settings.adminSocket);
    SignalTarget target(server);  // declared after the server, so it goes first
    Hosting hosting([](const std::string& line) { logLine("[hosting] ", line); });
    hosting.ready();
    // Admin commands run here, between two ticks, where the game state is the tick's.
    const AdminQueue::Runner runCommand = [&server](const std::string& line, ReplyFormat format) {
        return runAdminCommand(server, line, format);
    };
    server.onTick([&hosting, &adminQueue, &runCommand] {
        hosting.tick();
        adminQueue.runWaiting(runCommand);
    });
    std::string updateUrl = settings.updateUrl;
    if (updateUrl.empty()) updateUrl = readUpdateUrl(settings.programFolder);
    UpdaterChecks checks;
    checks.program = settings.programPath;
    checks.publicKey = settings.updateKey;
    if (checks.publicKey.empty()) checks.publicKey = readUpdateKey(settings.programFolder);
    Updater updater;
    if (settings.updatesEnabled) updater.start(updateUrl, settings.programFolder, checks);
    server.watchUpdates(updater.ready);
    server.run();
    // What still waits is answered before the socket goes, and the socket goes
    // before a restart replaces the process.
    adminQueue.close();
    adminSocket.stop();
    // A download or an installation in progress is cut short and undone, within about two
    // seconds; the watchdog hears from the process all the while.
    updater.requestStop();
    while (!updater.waitStopped(std::chrono::milliseconds(100))) hosting.tick();
    hosting.stopping(server.restarting());
    if (server.restarting()) {
        Updater::restart(settings.programPath, argv);
        // Still here: a supervisor starts the server again on an exit status other than 0.
        flushLog(std::chrono::seconds(2));
        return 1;
    }
    flushLog(std::chrono::seconds(2));
    return 0;
}
