#pragma once

// The long-lived server the fuzz targets feed: the arena with four bots, no bans
// file read or written, its socket closed right after start so nothing ever goes
// out on the network. Started once, on first use, and never destroyed.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "server/core/game_server.h"

inline GameServer& fuzzServer() {
    static GameServer* instance = [] {
        auto* s = new GameServer;
        ServerConfig config;
        config.port = 0;
        config.quiet = true;
        config.map = "arena";
        config.bots = 4;
        config.bans = "";  // nothing read from the working folder
        std::string error;
        if (!s->start(config, error)) {
            std::fprintf(stderr, "the server did not start: %s\n", error.c_str());
            std::abort();
        }
        s->socket().close();
        return s;
    }();
    return *instance;
}
