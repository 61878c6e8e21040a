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

// Why the movement checks refused a client's state.
enum class MoveRefusal : uint8_t { None, Speed, Vertical, Solid, Count };
constexpr size_t kMoveRefusalKinds = size_t(MoveRefusal::Count) - 1;  // None is no refusal
// Their names in the metrics and the log, from Speed on.
constexpr const char* kMoveRefusalLabels[kMoveRefusalKinds] = {"speed", "vertical", "solid"};
inline const char* moveRefusalLabel(MoveRefusal why) {
    return kMoveRefusalLabels[size_t(why) - 1];
}

// How long ticks took, counted in buckets of upper bounds (the last one open).
struct TickHistogram {
    static constexpr std::array<double, 8> kBounds{0.0005, 0.001,  0.002, 0.004,
                                                   0.008,  0.0167, 0.033, 0.1};
    std::array<uint64_t, kBounds.size() + 1> counts{};  // counts[i]: at most kBounds[i]
    double sum = 0;                                     // seconds
    uint64_t total = 0;

    void add(double seconds) {
        size_t i = 0;
        while (i < kBounds.size() && seconds > kBounds[i]) ++i;
        ++counts[i];
        sum += seconds;
        ++total;
    }
};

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
    // Client states the movement checks refused, by reason from Speed on.
    std::array<uint64_t, kMoveRefusalKinds> movementRefused{};
    TickHistogram tickDuration;
};

// One slot in use.
struct PlayerStatus {
    uint8_t id = 0;
    std::string name;
    bool bot = false;
    std::string address;   // "a.b.c.d:port" for a human, empty for a bot
    double lastHeard = 0;  // seconds since the client was last heard; 0 for a bot
    int32_t score = 0;
    int32_t kills = 0;
    int32_t deaths = 0;
    bool alive = false;
    int32_t health = 0;
    float x = 0, y = 0, z = 0;  // position in map units, y up
    float yaw = 0;              // degrees, 0 facing +x, 90 facing +z
    uint64_t movesRefused = 0;  // states the movement checks refused; 0 for a bot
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
    double uptime = 0;             // seconds of server time
    std::vector<PlayerStatus> players;
    ServerCounters counters;
    uint64_t unansweredConnections = 0;  // dropped for never answering (forged addresses)
    uint64_t logLinesDropped = 0;        // for want of room while the output did not take them
};
