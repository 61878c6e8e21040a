#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "server/admin/admin_wire.h"
#include "server/core/server_config.h"

// What main has worked out before the server starts.
struct LaunchSettings {
    ServerConfig config;
    std::string updateUrl;
    std::string updateKey;  // the publisher's public key; "" when releases are not signed
    bool updatesEnabled = true;
    // --check-start: read the maps, props and options, bind nothing, and say whether the
    // server could start.
    bool checkStart = false;
    std::string adminSocket = kDefaultAdminSocket;  // empty: no admin socket
    bool adminSocketGiven = false;                  // by --admin-socket, not the default
    std::filesystem::path programPath;
    std::filesystem::path programFolder;
    // --http ADDRESS:PORT: the HTTP endpoint (port 0: one the system picks).
    bool http = false;
    std::string httpAddress;
    uint16_t httpPort = 0;
    std::vector<std::string> httpHosts;  // --http-host: further names it answers to
};

// Starts the game server and the updater, runs until a signal or a restart,
// and returns the exit status. argv is handed to a restart unchanged.
int runServer(const LaunchSettings& settings, char** argv);
