#pragma once

// The one object that holds everything a running server knows, its state
// grouped by concern in plain structs. Its members are split by concern over
// several sources: server.cpp (start, tick loop, update), players.cpp,
// match.cpp, connections.cpp, intake.cpp, snapshots.cpp, firing.cpp,
// movement_refusals.cpp and query.cpp.
// Code outside the core reads the state and changes it only through the
// functions below, each named for what it does.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "server/admin/ban_list.h"
#include "server/core/bot_driver.h"
#include "server/core/game_mode.h"
#include "server/core/movement_check.h"
#include "server/core/position_history.h"
#include "server/core/server_config.h"
#include "server/core/server_status.h"
#include "server/guard/address_cookie.h"
#include "server/guard/drop_counts.h"
#include "server/guard/token_bucket.h"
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

// How a client's connection is, as the server measures it (connection_quality.cpp).
// The round trip: from the snapshot that first carried an event to the state that
// acknowledges it; one such event is timed at a time. Datagrams are read at the
// start of a tick, so a sample may be up to a tick longer than the wire's time.
// The loss: of the state sequence numbers a window spans, the share that never
// came (or came too late to count).
struct ConnectionQuality {
    uint32_t timedEvent = 0;   // the event being timed; 0 for none
    int64_t timedSentAt = 0;   // steady nanoseconds of the snapshot that first carried it
    double roundTrip = -1;     // smoothed seconds; negative until measured
    uint32_t windowFirst = 0;  // the first state sequence of the loss window; 0 before any
    uint32_t windowReceived = 0;
    double loss = -1;  // of the last whole window; negative until measured
};
// States a loss window spans: two seconds of a client sending 60 a second.
constexpr uint32_t kLossWindow = 120;
// What the movement checks keep of one client.
struct MovementRecord {
    MovementTrack track;
    uint64_t refused = 0;  // states refused since the client joined
    // When the latest refusals happened, oldest overwritten first: enough of
    // them close together kick the player.
    std::array<double, 10> recent{};
    size_t nextRecent = 0;
    double lastLogged = -1e9;  // at most one log line a second
};

// One connected human, known by its address alone.
struct ServerClient {
    NetAddress address;
    uint8_t playerId = 0;
    uint16_t protocol = net::kProtocolVersion;  // of its hello: how its states and shots read
    uint32_t snapshotAck = 0;  // protocol 13: the newest snapshot it says it applied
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
    ConnectionQuality quality;
    MovementRecord movement;
};

// The map in play and what is made from it.
struct MapInPlay {
    MapDef def;
    CollisionWorld world;
    PropLibrary props;             // the props' collision, added to every map
    std::vector<uint8_t> encoded;  // what clients download in chunks
    uint8_t revision = 0;          // counts up with every map put in play
    std::string folder;            // where the rotation's map files lie
    bool rotating = true;          // false for a map file named at start
};

// The match cycle: a match, then an intermission with a vote.
struct MatchState {
    bool intermission = false;
    int32_t scoreLimit = 0;  // 0: no limit
    float timeLeft = 0;
    float played = 0;  // seconds of this match so far
    float intermissionLeft = 0;
    std::vector<std::string> candidates;  // the maps of the vote
};

// The connected humans and the events they are owed.
struct ClientTable {
    std::vector<ServerClient> list;
    uint32_t nextEvent = 1;
};

// What strangers may ask: the join cookies' key, the rate limits of hellos and
// queries (their buckets' salt is drawn at start), and what was refused.
struct Admission {
    AddressCookies cookies;
    AddressBuckets hellos{kHelloLimit, 0};
    AddressBuckets queries{kQueryLimit, 0};
    TokenBucket allQueries;
    DropCounts drops;
};

// A restart for an update: the updater raises its ready flag from its own
// thread; the tick reads it and decides when to stop.
struct RestartState {
    const std::atomic<bool>* updateReady = nullptr;
    bool announced = false;
    bool now = false;  // the loop stopped to restart
};

// What the admin has set while the server runs (admin_actions.cpp).
struct AdminSettings {
    BanList bans;           // read from the bans file at start
    int32_t botTarget = 0;  // bots kept playing: one takes a free slot while fewer play
    std::string nextMap;    // played after this match without a vote, when not empty
    std::chrono::steady_clock::time_point startedAt;
};

class GameServer {
  public:
    using Client = ServerClient;

    GameServer();
    ~GameServer();
    GameServer(const GameServer&) = delete;
    GameServer& operator=(const GameServer&) = delete;

    // server.cpp
    bool start(const ServerConfig& settings, std::string& error);
    // What start does short of opening the socket: the mode, the props and the first map.
    // True when the server could start with these settings.
    bool prepare(const ServerConfig& settings, std::string& error);
    void run();
    // One tick of the loop without its sleep: receive, update, snapshots on
    // every kTicksPerSnapshot-th tick, the roster on every kTicksPerRoster-th.
    // The loop, the tests, the fuzz target and the tick benchmark all run this.
    void step();
    void update(float dt);
    // Ends run() after the current tick; safe from a signal handler.
    void stop() { running_ = false; }
    // From now on the tick restarts the server for an update once the flag is
    // raised: at once without humans, else when the match is over.
    void watchUpdates(const std::atomic<bool>& ready) { restart_.updateReady = &ready; }
    // Called after every tick of run(), for what watches the loop from outside.
    void onTick(std::function<void()> hook) { onTick_ = std::move(hook); }
    void log(const std::string& text) const;
    const ServerPlayer* player(uint8_t id) const;
    size_t playerCount() const;
    size_t botCount() const;
    bool hasHumans() const;

    // What the server is in, for reading.
    const ServerConfig& config() const { return config_; }
    const MapInPlay& mapInPlay() const { return map_; }
    const MapDef& map() const { return map_.def; }
    const CollisionWorld& world() const { return map_.world; }
    const MatchState& match() const { return match_; }
    const std::array<ServerPlayer, kMaxPlayers>& players() const { return players_; }
    const std::vector<Client>& clients() const { return clients_.list; }
    const GameMode& mode() const { return *mode_; }
    const BotDriver& bots() const { return *bots_; }
    bool running() const { return running_; }
    bool restarting() const { return restart_.now; }
    double time() const { return time_; }
    uint64_t tick() const { return tick_; }
    uint32_t lastEventId() const { return clients_.nextEvent - 1; }
    // What the tick has counted of its traffic and its own time.
    const ServerCounters& counters() const { return counters_; }
    // What strangers sent that was refused without an answer; any thread may read it.
    const DropCounts& drops() const { return admission_.drops; }
    UdpSocket& socket() { return socket_; }

    // players.cpp
    void addBot();
    void removePlayer(const ServerPlayer& player, const std::string& reason);
    void spawn(const ServerPlayer& player, const MapSpawn& point);
    MapSpawn farthestSpawn(const ServerPlayer& player) const;
    void respawnAfter(const ServerPlayer& player, float seconds);
    void damage(const ServerPlayer& victim, const ServerPlayer* attacker, int32_t amount,
                bool headshot);
    void addScore(const ServerPlayer& player, int32_t points);
    const ServerPlayer* leader() const;
    void message(const std::string& text);

    // match.cpp
    void startMatch();
    void endMatch(uint8_t winner, float intermissionSeconds);
    // The rules of a match, set by the mode as it starts; no time left means no limit.
    void setScoreLimit(int32_t limit) { match_.scoreLimit = limit; }
    void setTimeLeft(float seconds) { match_.timeLeft = seconds; }
    // A player's vote in the intermission; one outside the list keeps the last.
    void vote(const ServerPlayer& player, uint8_t candidate);
    void nextMap();
    std::vector<std::string> rotation() const;
    bool loadMap(const std::string& name, MapDef& out, std::string& error) const;
    // False, with "<where>: too many solids with the props' collision ..." in
    // error, when the map's solids and its props' collision solids together pass
    // the limit that clients can decode.
    bool fitsWithProps(const MapDef& map, const std::string& where, std::string& error) const;
    // Puts a map in play: its props' collision, the collision world, the bytes
    // clients download and a new revision.
    void useMap(MapDef def);

    // sandbox.cpp
    // Plays one map with bots and without a network, for drawing bot paths,
    // measuring ticks and testing bots: the map in play with these props'
    // collision, a free-for-all match without a time limit, so the map stays,
    // and the bots (at most kMaxPlayers). Nothing is logged.
    void startSandbox(MapDef map, const PropLibrary& props, int bots);

    // connections.cpp
    // Handles what came since the last tick and times out silent clients: the
    // first part of a tick.
    void receive();
    // Queues one datagram for the next receive as if it had come on the socket,
    // for tests and the fuzz target, which choose the sender.
    void deliver(const NetAddress& from, const uint8_t* bytes, size_t size);
    const Client* findClient(const NetAddress& address) const;
    void dropClient(size_t index, const std::string& reason, DisconnectReason why);

    // intake.cpp
    // Sleeps until deadline (steady clock, in nanoseconds). When the socket fills
    // fast, wakes in between to take what waits before the system's buffer
    // overflows; the tick still handles it all.
    void idleUntil(int64_t deadline);

    // admin_actions.cpp: what the admin's commands do to the game.
    const AdminSettings& admin() const { return admin_; }
    bool updateReady() const { return restart_.updateReady && restart_.updateReady->load(); }
    // Seconds since the server started, by the wall clock: late ticks do not
    // slow it down as they do the server's own time.
    double uptime() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - admin_.startedAt)
            .count();
    }
    // Frees the player's slot at once. A human gets a Reject with the reason; every
    // player reads "<name> was kicked" and the reason, unless it is the default. A
    // kicked bot is removed for good: the bots asked for are one fewer.
    void kick(const ServerPlayer& player, const std::string& reason);
    // Puts the ban in force, writes the bans file and kicks every client it covers,
    // adding their names to kicked. False with error when the list is full, or when
    // the file cannot be written (the ban is in force all the same).
    bool ban(const Ban& ban, std::vector<std::string>& kicked, std::string& error);
    // False with error when no ban has that range, or the file cannot be written.
    bool unban(const AddressRange& range, std::string& error);
    // Forgets the bans that have ended.
    void dropExpiredBans();
    // Reads the bans file again; a ban it adds kicks the clients it covers.
    void reloadBans(std::vector<std::string>& problems, std::vector<std::string>& kicked);
    // The ban in force for this address, or null.
    const Ban* banOf(uint32_t ip) const;
    // The bots the server keeps playing while slots allow; extra bots leave now.
    void setBotTarget(int32_t count);
    // Ends the match now, as if its time ran out; during an intermission, ends that.
    // A map name (of the rotation) is played next without a vote. False with error
    // for a map that cannot be played next.
    bool endMatchNow(const std::string& nextMapName, std::string& error);
    // The maps the admin may name: the rotation, and "arena" beside it. Empty when
    // a map file named at start is played alone.
    std::vector<std::string> playableMaps() const;
    // Puts the map in play now and starts a new match on it, telling every player.
    // False with error, and nothing changed, for a map that cannot be played.
    bool changeMapNow(const std::string& mapName, std::string& error);
    // A message to one player only; logged like every message.
    void tell(const ServerPlayer& player, const std::string& text);
    // The current match lasts seconds in all (0: no time limit); it ends now when
    // that much has been played already. False with error in an intermission.
    bool setMatchTimeLimit(int32_t seconds, std::string& error);
    // The current match ends at this score (0: no limit); now, when the leader has
    // it already. False with error in an intermission.
    bool setMatchScoreLimit(int32_t score, std::string& error);

    // snapshots.cpp
    void pushEvent(net::Event event, const Client* except = nullptr);
    void sendSnapshots();
    void sendRoster();

  private:
    // players.cpp
    ServerPlayer& slot(const ServerPlayer& player) { return players_[player.id]; }
    ServerPlayer* freeSlot();
    void resetSlot(ServerPlayer& player);

    // connections.cpp
    void handleDatagram(const NetAddress& from, const uint8_t* bytes, size_t size);
    Client* clientOf(const ServerPlayer& player);
    Client* known(const NetAddress& address) { return const_cast<Client*>(findClient(address)); }
    void handleHello(const NetAddress& from, ByteReader& reader);
    void handleState(Client& client, ByteReader& reader);
    void reject(const NetAddress& to, const std::string& reason);
    void sendWelcome(const Client& client);
    // Sends one record as a packet of its own type.
    template <class Record>
    void send(const NetAddress& to, const Record& record) {
        packet_.data.clear();
        net::writePacket(packet_, record);
        sendPacket(to);
    }
    void sendPacket(const NetAddress& to);  // what packet_ holds
    // snapshots.cpp
    // Gives the event the next id and queues it for this client only.
    void queueEvent(Client& client, net::Event event);
    // Adds an event that has its id to one client's queue.
    void enqueue(Client& client, const net::Event& event);
    // Counts a datagram that went out.
    void countSent(const uint8_t* bytes, size_t size);

    // intake.cpp
    // Moves what waits on the socket into the receive queue, as far as it has
    // room; datagrams without a good header are dropped as they are read.
    void takeWaiting();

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

    // admin_actions.cpp
    // A bot for every free slot while fewer bots play than asked for.
    void keepBots();
    void kickCovered(const Ban& ban, std::vector<std::string>& kicked);
    // Loads a map the admin named for what comes next; false with error, naming
    // the maps there are, for one that cannot be played.
    bool checkChosenMap(const std::string& mapName, MapDef& loaded, std::string& error) const;
    bool saveBans(std::string& error);

    // firing.cpp
    void handleFire(Client& client, ByteReader& reader);
    // Where the claimed victim stood for a protocol-13 shot aimed in the
    // snapshot of time seen: rewound at most config_.maxRewindMs; now when the
    // time is in the future or not in the history.
    void rewoundTarget(const Client& client, const ServerPlayer& target, uint32_t seen,
                       vec3& position, bool& alive) const;
    // The snapshots' clock: server time in whole milliseconds, low 32 bits.
    uint32_t snapshotTime() const { return uint32_t(uint64_t(time_ * 1000.0)); }
    // Adds every slot as the snapshot of this tick shows it to the history.
    void recordHistory();

    // movement_refusals.cpp
    // True when the state's position may be applied: the check is off, passes,
    // or only logs. Counts and logs what fails; kicks a player refused too often.
    bool movementAllowed(Client& client, const ServerPlayer& player, const vec3& to);

    // connection_quality.cpp
    // A snapshot goes to the client now, carrying its events up to lastEvent.
    void timeSnapshot(Client& client, uint32_t lastEvent, int64_t now);
    // A state came from the client with this sequence number and acknowledgement.
    void measureState(Client& client, uint32_t sequence, uint32_t ack);

    // query.cpp
    void handleQuery(const NetAddress& from, ByteReader& reader);
    void handleMapRequest(const NetAddress& from, ByteReader& reader);

    ServerConfig config_;
    UdpSocket socket_;
    MapInPlay map_;
    MatchState match_;
    std::array<ServerPlayer, kMaxPlayers> players_;
    ClientTable clients_;
    RestartState restart_;
    AdminSettings admin_;
    std::mt19937 rng_;
    std::unique_ptr<GameMode> mode_;
    std::unique_ptr<BotDriver> bots_;
    std::atomic<bool> running_{false};
    std::function<void()> onTick_;
    double time_ = 0;
    uint64_t tick_ = 0;
    ServerCounters counters_;
    Admission admission_;
    PositionHistory history_;
    MovementBounds movementBounds_ = MovementBounds::fromTuning(MoveTuning{});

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
