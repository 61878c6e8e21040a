#pragma once

// One simulated player of qv-load, on a UDP socket of its own behind a lossy
// link and a delay in each direction: it says hello until welcomed, downloads
// the map in chunks and decodes it, then moves a body with the movement model
// on that map (running, hopping, sliding, taking walls and ledges), sends a
// state every frame with where the body is and the events it has received, and
// fires the rifle now and then at the nearest other player as the newest
// snapshot shows it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "load/event_ledger.h"
#include "server/socket/udp_socket.h"
#include "shared/net/join.h"
#include "shared/net/lossy_link.h"
#include "shared/net/protocol.h"
#include "shared/physics/collision_world.h"
#include "shared/physics/movement.h"

// How a cheating player moves, for admins to try the movement checks.
enum class LoadCheat { None, Teleport, Speed, Wall };

// Gaps between snapshots, in tenths of a millisecond up to 10 s.
class GapHistogram {
  public:
    GapHistogram() : counts_(kBuckets + 1, 0) {}
    void add(double seconds);
    // The gap that the given fraction of gaps stays at or below, in milliseconds.
    double percentileMs(double fraction) const;
    uint64_t count() const { return total_; }

  private:
    static constexpr size_t kBuckets = 100000;
    std::vector<uint64_t> counts_;
    uint64_t total_ = 0;
};

class SimulatedPlayer {
  public:
    enum class Phase { Joining, Downloading, Playing, Failed };

    SimulatedPlayer(size_t index, const NetAddress& server, const net::NetworkFaults& faults,
                    EventLedger& ledger, GapHistogram& gaps,
                    uint16_t protocol = net::kSeenProtocolVersion, double roundTrip = 0,
                    LoadCheat cheat = LoadCheat::None);

    bool open(std::string& error);
    // One frame at now seconds since the run began: handles what arrived, then
    // sends what is due.
    void frame(double now);
    // Says goodbye to the server, straight past the lossy link.
    void leave();

    // Snapshots per second of server time, from the first received to the last.
    double snapshotRate() const;
    // Snapshots per second of wall time, from the first received to the last.
    double wallSnapshotRate() const;
    // The share of the snapshots that reached the socket that the lossy link let through.
    double deliveredShare() const;

    std::string name;
    Phase phase = Phase::Joining;
    std::string failure;
    bool welcomed = false;
    bool mapDecoded = false;
    size_t mapBytes = 0;
    double downloadSeconds = 0;  // from the welcome to the first map decoded
    uint32_t mapDownloads = 0;
    uint64_t snapshots = 0;         // distinct snapshots received
    uint64_t snapshotsArrived = 0;  // at the socket, before the lossy link
    uint64_t snapshotsThisSecond = 0;
    uint64_t shotsFired = 0;
    uint64_t hitsConfirmed = 0;
    net::LossyLink inbound;
    net::LossyLink outbound;

  private:
    // The next intent of the body: where to head and what to press.
    void chooseIntent();
    // One frame of the body, cheating or not.
    void moveBody();
    void handle(const std::vector<uint8_t>& datagram, double now);
    void onWelcome(const net::Welcome& welcome, double now);
    void onChunk(const net::MapChunk& chunk, double now);
    void onSnapshot(const net::Snapshot& snapshot, double now);
    void startDownload(uint8_t revision, uint16_t chunkCount, size_t expectedSize);
    void requestChunks(double now);
    void sendState();
    void fire(double now);
    void fail(const std::string& why);
    void sendHello(double now);
    template <class Record>
    void send(net::PacketType type, const Record& record);
    void flushOutbound(double now);

    size_t index_;
    NetAddress server_;
    EventLedger& ledger_;
    GapHistogram& gaps_;
    size_t ledgerIndex_;
    UdpSocket socket_;

    net::Join join_;
    uint8_t slot_ = 0;
    double welcomedAt_ = 0;
    double nextHello_ = 0;
    double nextShot_ = 0;
    uint32_t stateSequence_ = 0;
    uint32_t fireSequence_ = 0;

    // The map being fetched: its revision, chunk count (0 until known) and chunks.
    bool downloading_ = false;
    uint8_t revision_ = 0;
    uint16_t chunkCount_ = 0;
    size_t expectedSize_ = 0;  // 0: not known
    std::vector<std::vector<uint8_t>> chunks_;
    std::vector<double> requestedAt_;
    size_t chunksHave_ = 0;

    // What the latest snapshot showed.
    std::deque<uint32_t> recentTimes_;  // to tell repeated snapshots apart
    uint32_t firstTime_ = 0;
    uint32_t latestTime_ = 0;
    double latestArrival_ = -1;
    double firstArrival_ = -1;
    double lastArrival_ = -1;
    bool intermission_ = false;
    bool alive_ = false;
    net::vec3 serverPosition_;
    std::vector<net::SnapshotPlayer> others_;
    bool haveSpawn_ = false;
    net::vec3 spawn_;

    // The body the player moves, on the map it decoded.
    net::DelayLine inDelay_;
    net::DelayLine outDelay_;
    LoadCheat cheat_;
    CollisionWorld world_;
    bool haveWorld_ = false;
    MoveState body_;
    MoveInput input_;
    std::mt19937 random_;
    int intentFrames_ = 0;
    uint64_t frames_ = 0;
};
