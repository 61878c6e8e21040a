#pragma once

// What a running server reports about itself, as plain values copied out of the
// tick: the facts a status page, the metrics and an admin read, and the counters
// the tick keeps of its traffic. Readers on other threads get a copy, never the
// server itself.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Why a datagram was dropped unread.
enum class DropReason : uint8_t {
    BadHeader,    // too short, or not the game's magic
    QueueFull,    // left to the system while the receive queue was full, and dropped by it
    Banned,       // a query from a banned address (its hello is answered with a Reject)
    RateLimited,  // a hello or query over its address's limit, or queries over the total
    Count
};
constexpr size_t kDropReasonCount = size_t(DropReason::Count);
// Their names in the metrics, in the enum's order.
constexpr const char* kDropReasonLabels[kDropReasonCount] = {"bad_header", "queue_full", "banned",
                                                             "rate_limited"};

// Observations counted in buckets of upper bounds (the last one open), as a
// Prometheus histogram shows them. Bounds are ascending.
template <size_t N>
struct Histogram {
    std::array<uint64_t, N + 1> counts{};  // counts[i]: above bounds[i-1], at most bounds[i]
    double sum = 0;
    uint64_t total = 0;

    void add(double value, const std::array<double, N>& bounds) {
        size_t i = 0;
        while (i < N && value > bounds[i]) ++i;
        ++counts[i];
        sum += value;
        ++total;
    }
};

// A tick takes about 50 us on an idle server and must end within 16.7 ms.
constexpr std::array<double, 13> kTickBounds{0.000025, 0.00005, 0.0001, 0.00025, 0.0005,
                                             0.001,    0.0025,  0.005,  0.01,    0.0167,
                                             0.025,    0.05,    0.1};
// Round trips, seconds: loopback and LAN, good and poor internet, unplayable.
constexpr std::array<double, 10> kRoundTripBounds{0.005, 0.01, 0.025, 0.05, 0.075,
                                                  0.1,   0.15, 0.25,  0.5,  1.0};
// Share of a client's states lost, measured over kLossWindow states.
constexpr std::array<double, 8> kLossBounds{0, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1.0};
using TickHistogram = Histogram<kTickBounds.size()>;
using RoundTripHistogram = Histogram<kRoundTripBounds.size()>;
using LossHistogram = Histogram<kLossBounds.size()>;

// Why a connection ended.
enum class DisconnectReason : uint8_t { Left, TimedOut, Unanswered, Kicked, Banned, Count };
constexpr size_t kDisconnectReasonCount = size_t(DisconnectReason::Count);
constexpr const char* kDisconnectReasonLabels[kDisconnectReasonCount] = {
    "left", "timed_out", "unanswered", "kicked", "banned"};

// The tick's own counts since the process started; only the tick thread writes them.
struct ServerCounters {
    // By the packet's type byte, UDP payload bytes.
    std::array<uint64_t, 256> datagramsIn{};
    std::array<uint64_t, 256> bytesIn{};
    std::array<uint64_t, 256> datagramsOut{};
    std::array<uint64_t, 256> bytesOut{};
    std::array<uint64_t, kDropReasonCount> dropped{};
    uint64_t eventsQueued = 0;   // game events queued, once per receiving client
    uint64_t snapshotsSent = 0;  // snapshot datagrams sent
    uint64_t lateTicks = 0;      // ticks that ended after the next one was due
    TickHistogram tickDuration;
    // Every sample of a client's round trip and of its loss over a window of states.
    RoundTripHistogram clientRoundTrip;
    LossHistogram clientLoss;
    uint64_t connects = 0;  // clients welcomed to a slot
    std::array<uint64_t, kDisconnectReasonCount> disconnects{};
    uint64_t kicks = 0;  // players kicked by the admin, bots too
    uint64_t bans = 0;   // bans the admin put in force
};

// One slot in use.
struct PlayerStatus {
    uint8_t id = 0;
    std::string name;
    bool bot = false;
    std::string address;   // "a.b.c.d:port" for a human, empty for a bot
    double lastHeard = 0;  // seconds since the client was last heard; 0 for a bot
    // Seconds from a snapshot to the state that acknowledges its events, smoothed;
    // negative until measured (and for a bot).
    double roundTrip = -1;
    // Share of its states that did not arrive over the last window; negative until measured.
    double loss = -1;
    int32_t score = 0;
    int32_t kills = 0;
    int32_t deaths = 0;
    bool alive = false;
    int32_t health = 0;
    float x = 0, y = 0, z = 0;  // position in map units, y up
    float yaw = 0;              // degrees, 0 facing +x, 90 facing +z
};

// One map of the vote in an intermission.
struct VoteOption {
    std::string map;
    uint32_t votes = 0;
};

struct ServerStatus {
    std::string name;
    uint16_t port = 0;
    std::string mode;
    std::string map;
    uint8_t mapRevision = 0;  // changes with every map put in play
    uint16_t protocol = 0;
    std::string release;
    bool updateReady = false;
    size_t slots = 0;
    size_t humans = 0;
    size_t bots = 0;
    bool intermission = false;
    float timeLeft = 0;          // of the match, seconds
    float intermissionLeft = 0;  // seconds, in an intermission
    int32_t scoreLimit = 0;
    std::vector<VoteOption> vote;  // in an intermission
    double uptime = 0;             // seconds since the start, by the wall clock
    std::vector<PlayerStatus> players;
    ServerCounters counters;
    uint64_t unansweredConnections = 0;  // dropped for never answering (forged addresses)
    uint64_t logLinesDropped = 0;        // for want of room while the output did not take them
};
