#pragma once

// The one object that holds everything a running server knows. Its members
// are split by concern over several sources: server.cpp (start, tick loop,
// update), players.cpp, match.cpp, connections.cpp, snapshots.cpp,
// firing.cpp and query.cpp.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "server/bots/bot_controller.h"
#include "server/core/server_config.h"
#include "server/guard/address_cookie.h"
#include "server/guard/drop_counts.h"
#include "server/guard/token_bucket.h"
#include "server/modes/game_mode.h"
#include "server/socket/receive_queue.h"
#include "server/socket/udp_socket.h"
#include "shared/game/weapons.h"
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
// A connection that has not answered its welcome (no state, shot, map request or
// leave yet) is dropped this long after its hello, and until then gets at most
// one snapshot a second: a spoofed hello costs little and holds no slot for long.
constexpr double kUnansweredSeconds = 2.0;
constexpr size_t kEventQueueLimit = 256;
constexpr size_t kSnapshotBudget = 1300;

// The tick loop's rates: the world advances 60 times a second, snapshots go
// out every second tick (30 Hz) and the roster every 60th (once a second).
constexpr uint64_t kTickRate = 60;
constexpr uint64_t kSnapshotRate = 30;
constexpr uint64_t kTicksPerSnapshot = kTickRate / kSnapshotRate;
constexpr uint64_t kTicksPerRoster = kTickRate;
constexpr float kTickSeconds = 1.0f / float(kTickRate);
constexpr int64_t kTickNanoseconds = 1'000'000'000 / int64_t(kTickRate);
static_assert(kTickRate % kSnapshotRate == 0, "snapshots go out on whole ticks");
constexpr uint64_t kUnansweredTicks = uint64_t(kUnansweredSeconds * kTickRate);
constexpr uint64_t kTicksPerUnansweredSnapshot = kTickRate;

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
    float respawnTimer = -1;      // negative: no respawn pending
    uint8_t vote = net::kNoVote;  // index into candidates
};

namespace server_detail {
// One name a slot, so every bot's name is its own.
extern const char* const kBotNames[kMaxPlayers];
}  // namespace server_detail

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
        // When each weapon last fired; at first long enough ago for any weapon.
        std::array<double, kWeaponCount> lastShot = [] {
            std::array<double, kWeaponCount> never{};
            never.fill(-10.0);
            return never;
        }();
        std::deque<net::Event> events;  // unacknowledged, oldest first
        // Until the first state, shot, map request or leave from its address (or a
        // hello with a valid cookie), nothing shows that a player is there.
        bool answered = false;
        uint64_t joinTick = 0;          // the tick of its hello
        uint64_t nextSnapshotTick = 0;  // unanswered: no snapshot before this tick
    };

    GameServer();
    ~GameServer();
    GameServer(const GameServer&) = delete;
    GameServer& operator=(const GameServer&) = delete;

    // server.cpp
    bool start(const ServerConfig& settings, std::string& error);
    void run();
    // One tick of the loop without its sleep: receive, update, snapshots on
    // every kTicksPerSnapshot-th tick, the roster on every kTicksPerRoster-th.
    // The loop, the tests, the fuzz target and the tick benchmark all run this.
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
    // False, with "<where>: too many solids with the props' collision ..." in
    // error, when the map's solids and its props' collision solids together pass
    // the limit that clients can decode.
    bool fitsWithProps(const MapDef& map, const std::string& where, std::string& error) const;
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

    // admission.cpp
    // Whether a stranger's hello or query is within the rate limits: per source
    // address, and for queries also all together. What is not is counted in drops.
    bool helloAllowed(const NetAddress& from);
    bool queryAllowed(const NetAddress& from);
    // A protocol-12 hello's cookie: true when it is valid for the sender,
    // otherwise the sender is sent a challenge with the cookie to use.
    bool cookieAccepted(const NetAddress& from, const net::Hello& hello);
    // A slot for a new player: a free one, else the oldest unanswered
    // connection's, else the lowest bot's; null when the server is full.
    ServerPlayer* slotForNewcomer();
    // Drops the connections that never answered within kUnansweredSeconds of
    // their hello, and those silent for more than kClientTimeout.
    void dropSilentClients();

    // intake.cpp
    // Moves what waits on the socket into the receive queue, as far as it has
    // room; datagrams without a good header are dropped as they are read.
    void takeWaiting();
    // Sleeps until deadline (steady clock, in nanoseconds). When the socket fills
    // fast, wakes in between to take what waits before the system's buffer
    // overflows; the tick still handles it all.
    void idleUntil(int64_t deadline);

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
    // Called after every tick of run(), for what watches the loop from outside.
    std::function<void()> onTick;
    double time = 0;
    uint64_t tick = 0;
    uint32_t nextEvent = 1;
    bool intermission = false;
    int32_t scoreLimit = 0;
    float timeLeft = 0;
    float intermissionLeft = 0;
    // What strangers sent that was refused without an answer.
    DropCounts drops;

  private:
    void resetSlot(ServerPlayer& player);
    void send(const NetAddress& to, const ByteWriter& packet);
    void sendSnapshotTo(const Client& client);

    // The join cookies' key and the rate limits of strangers; the buckets' salt
    // is drawn again at start.
    AddressCookies cookies_;
    AddressBuckets helloBuckets_{kHelloLimit, 0};
    AddressBuckets queryBuckets_{kQueryLimit, 0};
    TokenBucket allQueries_;

    // Datagrams taken off the socket for the next tick, and when to look again.
    ReceiveQueue incoming_;
    int64_t readInterval_ = kTickNanoseconds;
    int64_t lastRead_ = 0;

    // Scratch buffers reused every tick so sending allocates nothing.
    ByteWriter packet_;
    net::Snapshot snapshot_;
    ByteWriter sharedState_;  // header and snapshot up to its event list
    net::Roster roster_;
};
