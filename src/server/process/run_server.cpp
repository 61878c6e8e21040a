#include "server/process/run_server.h"

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>

#include "server/admin/admin_socket.h"
#include "server/core/admin_commands.h"
#include "server/core/game_server.h"
#include "server/hosting/hosting.h"
#include "server/log/log_line.h"
#include "server/process/http_admin.h"
#include "server/process/signals.h"
#include "server/process/status_publisher.h"
#include "server/process/update_watch.h"
#include "server/update/updater.h"
#include "server/web/admin_token.h"
#include "server/web/http_endpoint.h"

namespace {

constexpr const char* kAdminTokenFile = "admin.token";

// The endpoint, bound before the game starts so that a port in use stops the
// start-up before anything was announced; null without --http.
std::unique_ptr<HttpEndpoint> startHttp(const LaunchSettings& settings, const StatusBoard& board,
                                        AdminQueue& adminQueue, std::string& error) {
    if (!settings.http) return nullptr;
    std::string token;
    if (!loadOrCreateAdminToken(kAdminTokenFile, token, error)) return nullptr;
    HttpOptions options;
    options.hosts = settings.httpHosts;
    auto endpoint =
        std::make_unique<HttpEndpoint>(board, token, httpAdminRunner(adminQueue), options);
    if (!endpoint->start(settings.httpAddress, settings.httpPort, error)) return nullptr;
    std::error_code ignored;
    logLine("[http] ", "serving http://" + settings.httpAddress + ":" +
                           std::to_string(endpoint->port()) + "/ (admin token in " +
                           std::filesystem::absolute(kAdminTokenFile, ignored).string() + ")");
    return endpoint;
}

// Humans who have answered their welcome: a forged hello holds a slot for a
// moment, but must not take the server out of a fleet's Ready ones.
size_t humansPlaying(const GameServer& server) {
    size_t count = 0;
    for (const GameServer::Client& client : server.clients()) count += client.answered;
    return count;
}

}  // namespace

int runServer(const LaunchSettings& settings, char** argv) {
    installSignalHandlers();
    // From here on, a log nobody reads never stalls the tick.
    startLogWriter();
    // The admin socket comes first: a server that cannot have the one it was told
    // to use stops here, before it takes anything from another.
    AdminQueue adminQueue;
    AdminSocket adminSocket(adminQueue);
    std::string error;
    // What the log already took goes out before the reason the start failed.
    auto cannotStart = [](const std::string& why) {
        flushLog(std::chrono::seconds(2));
        std::cerr << "Cannot start the server: " << why << '\n';
        return 1;
    };
    bool adminSocketOpen = false;
    if (!settings.adminSocket.empty()) {
        bool inUse = false;
        adminSocketOpen = adminSocket.start(settings.adminSocket, error, &inUse);
        // The default place is a convenience: a second server started in the same
        // folder runs without one. A place the admin named is meant, and must work.
        if (!adminSocketOpen && !(inUse && !settings.adminSocketGiven)) return cannotStart(error);
        if (!adminSocketOpen) {
            logLine("[admin] ", settings.adminSocket +
                                    " is in use by another server: no admin socket (give "
                                    "--admin-socket PATH)");
        }
    }
    StatusBoard board;
    std::unique_ptr<HttpEndpoint> http = startHttp(settings, board, adminQueue, error);
    if (settings.http && !http) return cannotStart(error);
    GameServer server;
    if (!server.start(settings.config, error)) return cannotStart(error);
    if (adminSocketOpen) server.log("admin socket " + settings.adminSocket);
    SignalTarget target(server);  // declared after the server, so it goes first
    Hosting hosting([](const std::string& line) { logLine("[hosting] ", line); });
    hosting.ready();
    // Admin commands run here, between two ticks, where the game state is the tick's.
    const AdminQueue::Runner runCommand = [&server](const std::string& line, ReplyFormat format,
                                                    const std::string& origin) {
        return runAdminCommand(server, line, format, origin);
    };
    StatusPublisher publisher(board);
    server.onTick([&] {
        hosting.tick();
        hosting.humans(humansPlaying(server));
        adminQueue.runWaiting(runCommand);
        if (http) publisher.afterTick(server);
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
    // Before a restart too: the new program binds the same address. Requests under
    // way end while the updater stops.
    if (http) http->beginStop();
    // What still waits is answered before the socket goes, and the socket goes
    // before a restart replaces the process.
    adminQueue.close();
    adminSocket.stop();
    // A download or an installation in progress is cut short and undone, within about two
    // seconds; the watchdog hears from the process all the while.
    updater.requestStop();
    while (!updater.waitStopped(std::chrono::milliseconds(100))) hosting.tick();
    if (http) http->stop();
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
