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
#include "server/update/program_folder.h"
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

// --check-start: everything a start reads, nothing bound, nothing written.
int checkStart(const LaunchSettings& settings) {
    GameServer server;
    std::string error;
    if (!server.prepare(settings.config, error)) {
        std::cerr << "Cannot start the server: " << error << '\n';
        return 1;
    }
    return 0;
}

// The arguments after the program's name, as the updater hands them to a new program's check.
std::vector<std::string> argumentsOf(char** argv) {
    std::vector<std::string> args;
    for (char** arg = argv + 1; argv[0] != nullptr && *arg != nullptr; ++arg) args.push_back(*arg);
    return args;
}

// Lets the previous release go once this one has run long enough to count as started.
class PreviousRelease {
  public:
    explicit PreviousRelease(std::filesystem::path dir) : dir_(std::move(dir)) {}
    void afterTick() {
        auto now = std::chrono::steady_clock::now();
        if (done_ || now < nextTry_) return;
        done_ = forgetPrevious(dir_);
        nextTry_ = now + std::chrono::seconds(1);  // another server installs: try again
    }

  private:
    std::filesystem::path dir_;
    std::chrono::steady_clock::time_point nextTry_ =
        std::chrono::steady_clock::now() + kProvedAfter;
    bool done_ = false;
};

}  // namespace

int runServer(const LaunchSettings& settings, char** argv) {
    if (settings.checkStart) return checkStart(settings);
    installSignalHandlers();
    // From here on, a log nobody reads never stalls the tick.
    startLogWriter();
    // First of all, before anything that can fail: an installation cut short is settled, and
    // a release that did not stay up is undone. When that put this program's file back, the
    // program that is there now runs instead.
    if (settleAtStart(settings.programFolder, settings.programPath.filename().string()) ==
        StartCheck::runAgain) {
        Updater::restart(settings.programPath, argv);
        flushLog(std::chrono::seconds(2));
        return 1;
    }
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
    PreviousRelease previous(settings.programFolder);
    server.onTick([&] {
        hosting.tick();
        hosting.humans(humansPlaying(server));
        previous.afterTick();
        adminQueue.runWaiting(runCommand);
        if (http) publisher.afterTick(server);
    });
    std::string updateUrl = settings.updateUrl;
    if (updateUrl.empty()) updateUrl = readUpdateUrl(settings.programFolder);
    UpdaterChecks checks;
    checks.program = settings.programPath;
    checks.publicKey = settings.updateKey;
    checks.startArguments = argumentsOf(argv);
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
    noteStopped(settings.programFolder);
    flushLog(std::chrono::seconds(2));
    return 0;
}
