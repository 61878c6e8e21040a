#pragma once

// The one object that holds everything a running server knows. Its members
// are split by concern over several sources: server.cpp (start, tick loop,
// update), players.cpp, match.cpp, connections.cpp, snapshots.cpp,
// firing.cpp and query.cpp.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "server/bots/bot_controller.h"
#include "server/core/server_config.h"
#include "server/modes/game_mode.h"
#include "server/socket/udp_socket.h"
#include "shared/map/map_def.h"
#include "shared/map/prop_library.h"
#include "shared/net/byte_buffer.h"
#include "shared/net/protocol.h"
#include "shared/physics/collision_world.h"

constexpr size_t kMaxPlayers = net::kMaxPlayers;
constexpr uint8_t kNoPlayer = 255;
constexpr int32_t kFullHealth = 100;
constexpr float kRespawnDelay = 1.5f;
constexpr float kIntermissionSeconds = 12;
constexpr double kClientTimeout = 6.0;
constexpr size_t kEventQueueLimit = 256;
constexpr size_t kSnapshotBudget = 1300;

// One slot of the player table, human or bot.
struct ServerPlayer {
    uint8_t id = 0;
    bool active = false;
    bool bot = false;
    std::string name;
    std::array<uint8_t, 3> look{0, 0, 0};
    bool alive = false;
    int32_t health = 0;
    int32_t score = 0;
    int32_t kills = 0;
    int32_t deaths = 0;
    vec3 position;
    float yaw = 0;
    float pitch = 0;
    uint8_t stateFlags = 0;
    uint8_t weapon = 0;
    float respawnTimer = -1;  // negative: no respawn pending
    uint8_t vote = 255;       // index into candidates; 255: none
};

namespace server_detail {
extern const char* const kBotNames[32];
}

class GameServer {
  public:
    // One connected human, known by its address alone.
    struct Client {
        NetAddress address;
        uint8_t playerId = 0;
        double lastHeard = 0;
        uint32_t stateSequence = 0;
        uint32_t fireSequence = 0;
        uint32_t spawnEvent = 0;  // positions count only once this is acknowledged
        double lastShot[2] = {-10.0, -10.0};
        std::deque<net::Event> events;  // unacknowledged, oldest first
    };

    GameServer();
    ~GameServer();
    GameServer(const GameServer&) = delete;
    GameServer& operator=(const GameServer&) = delete;

    // server.cpp
    bool start(const ServerConfig& settings, std::string& error);
    void run();
    // One tick of the loop without its sleep: receive, update, snapshots, roster.
    void step();
    void update(float dt);
    void log(const std::string& text) const;
    ServerPlayer* player(uint8_t id);
    size_t playerCount() const;
    size_t botCount() const;
    bool hasHumans() const;

    // players.cpp
    ServerPlayer* freeSlot();
    void addBot();
    void removePlayer(ServerPlayer& player, const std::string& reason);
    void spawn(ServerPlayer& player, const MapSpawn& point);
    MapSpawn farthestSpawn(const ServerPlayer& player) const;
    void respawnAfter(ServerPlayer& player, float seconds);
    void damage(ServerPlayer& victim, ServerPlayer* attacker, int32_t amount, bool headshot);
    ServerPlayer* leader();
    void message(const std::string& text);

    // match.cpp
    void startMatch();
    void endMatch(uint8_t winner, float intermissionSeconds);
    void nextMap();
    std::vector<std::string> rotation() const;
    bool loadMap(const std::string& name, MapDef& out, std::string& error) const;
    void useMap(MapDef def);

    // connections.cpp
    void receive();
    // Handles one datagram as if it had arrived on the socket.
    void handleDatagram(const NetAddress& from, const uint8_t* bytes, size_t size);
    Client* findClient(const NetAddress& address);
    Client* clientOf(const ServerPlayer& player);
    void handleHello(const NetAddress& from, ByteReader& reader);
    void handleState(Client& client, ByteReader& reader);
    void reject(const NetAddress& to, const std::string& reason);
    void sendWelcome(const Client& client);
    void dropClient(size_t index, const std::string& reason);

    // snapshots.cpp
    void pushEvent(net::Event event, const Client* except = nullptr);
    void sendSnapshots();
    void sendRoster();

    // firing.cpp
    void handleFire(Client& client, ByteReader& reader);

    // query.cpp
    void handleQuery(const NetAddress& from, ByteReader& reader);
    void handleMapRequest(const NetAddress& from, ByteReader& reader);

    ServerConfig config;
    UdpSocket socket;
    MapDef map;
    CollisionWorld world;
    PropLibrary props;
    std::atomic<bool> restartPending{false};
    bool updateAnnounced = false;
    bool restartNow = false;
    std::vector<uint8_t> mapData;
    uint8_t mapRevision = 0;
    std::string mapsFolder;
    bool rotating = true;
    std::vector<std::string> candidates;
    std::mt19937 rng;
    std::unique_ptr<GameMode> mode;
    BotController bots;
    std::array<ServerPlayer, kMaxPlayers> players;
    std::vector<Client> clients;
    std::atomic<bool> running{false};
    double time = 0;
    uint64_t tick = 0;
    uint32_t nextEvent = 1;
    bool intermission = false;
    int32_t scoreLimit = 0;
    float timeLeft = 0;
    float intermissionLeft = 0;

  private:
    void resetSlot(ServerPlayer& player);
    void send(const NetAddress& to, const ByteWriter& packet);
    void sendSnapshotTo(const Client& client);

    // Scratch buffers reused every tick so sending allocates nothing.
    ByteWriter packet_;
    net::Snapshot snapshot_;
    ByteWriter sharedState_;  // header and snapshot up to its event list
    net::Roster roster_;
};
