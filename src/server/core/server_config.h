#pragma once

#include <cstdint>
#include <string>

#include "shared/net/protocol.h"

// Start-up settings; the server keeps its own copy.
struct ServerConfig {
    uint16_t port = net::kDefaultPort;
    std::string name = "QV server";
    std::string mode = "ffa";
    std::string map;    // empty: a random map of the rotation
    std::string maps;   // maps folder, always filled before the server starts
    std::string props;  // prop collision folder, filled like maps
    int32_t bots = 0;
    bool quiet = false;  // no log output (tests)
    std::string release;
};
