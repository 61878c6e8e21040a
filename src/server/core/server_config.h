#pragma once

#include <cstdint>
#include <string>

#include "server/core/movement_check.h"
#include "shared/net/protocol.h"

constexpr const char* kDefaultBansFile = "bans.txt";
constexpr int32_t kDefaultMaxPerAddress = 4;
// One slot always stays for a human.
constexpr int32_t kMaxBots = int32_t(net::kMaxPlayers) - 1;
constexpr int32_t kDefaultMaxRewindMs = 250;
// The position history holds a little over a second; a rewind stays inside it.
constexpr int32_t kMaxRewindLimitMs = 1000;

// Start-up settings; the server keeps its own copy.
struct ServerConfig {
    uint16_t port = net::kDefaultPort;
    std::string name = "QV server";
    std::string mode = "ffa";
    std::string map;    // empty: a random map of the rotation
    std::string maps;   // maps folder, always filled before the server starts
    std::string props;  // prop collision folder, filled like maps
    int32_t bots = 0;   // the bots kept playing while slots allow, 0 to kMaxBots
    std::string bans = kDefaultBansFile;
    int32_t maxPerAddress = kDefaultMaxPerAddress;  // 0: no limit
    bool quiet = false;                             // no log output (tests)
    std::string release;
    // Refuse protocol-11 hellos: only clients that prove their address may join.
    bool requireChallenge = false;
    // How far back a protocol-13 shot is judged; 0 judges every shot at now.
    int32_t maxRewindMs = kDefaultMaxRewindMs;
    MovementCheckMode movementCheck = MovementCheckMode::Log;
};
