#pragma once

// The game protocol: one packet per UDP datagram, a five-byte header ("QVG1"
// and a type byte) followed by the body of that type. Every record describes its
// layout once, in a serialize over a stream (protocol.cpp), which reads, writes
// and measures it; a record sent on its own knows its packet type.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "shared/math/vec3.h"
#include "shared/net/byte_buffer.h"

namespace net {

using math::vec3;

constexpr uint16_t kProtocolVersion = 11;
// Protocol 11 with a cookie in the hello, which proves that the client receives
// at its source address; servers still announce kProtocolVersion in queries.
constexpr uint16_t kCookieProtocolVersion = 12;
// Protocol 12 whose shots carry the snapshot they were aimed in (`seen`) and whose
// states carry the newest snapshot applied (`snapshotAck`).
constexpr uint16_t kSeenProtocolVersion = 13;
constexpr size_t kCookieSize = 16;
constexpr uint16_t kDefaultPort = 27777;  // where servers listen and tools look first
constexpr uint32_t kMagic = 0x31475651;   // "QVG1" read as a little-endian u32
constexpr size_t kHeaderSize = 5;
constexpr size_t kMaxPlayers = 32;
constexpr size_t kMapChunkSize = 1000;
constexpr uint8_t kNoVote = 255;              // a state's vote when the client votes for nothing
constexpr uint8_t kMovementFlagsMask = 0x0F;  // the movement bits of a state's stateFlags

// The chunks a map of mapSize bytes is sent in: the last one holds the rest.
constexpr size_t mapChunkCount(size_t mapSize) {
    return (mapSize + kMapChunkSize - 1) / kMapChunkSize;
}

enum class PacketType : uint8_t {
    Query = 1,
    Hello = 2,
    MapRequest = 3,
    State = 4,
    Fire = 5,
    Leave = 6,
    ServerInfo = 32,
    Welcome = 33,
    Reject = 34,
    MapChunk = 35,
    Snapshot = 36,
    Roster = 37,
    Challenge = 38,
};

void writeHeader(ByteWriter& w, PacketType type);
// False for a short datagram or a foreign magic; the type is not checked.
bool readHeader(ByteReader& r, PacketType& type);

// Appends a whole packet: the header of the record's type, then the record.
template <class Record>
void writePacket(ByteWriter& w, const Record& record) {
    writeHeader(w, Record::kType);
    record.write(w);
}

// A question from outside the game, for server lists; the answer echoes the token.
struct Query {
    static constexpr PacketType kType = PacketType::Query;
    uint32_t token = 0;

    // Walks the fields in wire order, for reading, writing and measuring alike.
    template <class Stream>
    bool serialize(Stream& s);
    void write(ByteWriter& w) const;
    bool read(ByteReader& r);
    size_t measure() const;  // bytes on the wire
    bool operator==(const Query&) const = default;
};

// Answer to a query, for server lists.
struct ServerInfo {
    static constexpr PacketType kType = PacketType::ServerInfo;
    uint32_t token = 0;
    uint16_t protocol = kProtocolVersion;
    std::string name;
    std::string mode;
    std::string map;
    uint8_t players = 0;
    uint8_t maxPlayers = 0;
    uint8_t bots = 0;
    uint16_t timeLeft = 0;
    std::string release;

    // Walks the fields in wire order, for reading, writing and measuring alike.
    template <class Stream>
    bool serialize(Stream& s);
    void write(ByteWriter& w) const;
    bool read(ByteReader& r);
    size_t measure() const;  // bytes on the wire
    bool operator==(const ServerInfo&) const = default;
};

// The protocols whose hello carries a cookie.
constexpr bool hasCookie(uint16_t protocol) {
    return protocol == kCookieProtocolVersion || protocol == kSeenProtocolVersion;
}

// What a client reports every frame (31 bytes; 35 in protocol 13).
struct ClientState {
    static constexpr PacketType kType = PacketType::State;
    // Not on the wire: the connection's protocol, which says whether the
    // record ends with snapshotAck. Set it before reading.
    uint16_t protocol = kProtocolVersion;
    uint32_t sequence = 0;
    uint32_t ack = 0;  // highest event id received
    vec3 position;
    float yaw = 0;
    float pitch = 0;
    uint8_t stateFlags = 0;  // 1 on the ground, 2 crouched, 4 sliding, 8 wall-running
    uint8_t weapon = 0;
    uint8_t vote = kNoVote;
    uint32_t snapshotAck = 0;  // protocol 13: time of the newest snapshot applied, 0 none

    // Walks the fields in wire order, for reading, writing and measuring alike.
    template <class Stream>
    bool serialize(Stream& s);
    void write(ByteWriter& w) const;
    bool read(ByteReader& r);
    size_t measure() const;  // bytes on the wire
    bool operator==(const ClientState&) const = default;
};

// One shot (43 bytes; 47 in protocol 13).
struct FireMessage {
    static constexpr PacketType kType = PacketType::Fire;
    // Not on the wire: the connection's protocol, which says whether the
    // record ends with seen. Set it before reading.
    uint16_t protocol = kProtocolVersion;
    uint32_t sequence = 0;
    uint8_t weapon = 0;
    vec3 origin;
    vec3 direction{0, 0, 1};
    vec3 relay;  // passed on unchanged to the other clients
    uint8_t target = 255;
    bool headshot = false;
    uint32_t seen = 0;  // protocol 13: time of the snapshot the shot was aimed in

    // Walks the fields in wire order, for reading, writing and measuring alike.
    template <class Stream>
    bool serialize(Stream& s);
    void write(ByteWriter& w) const;
    bool read(ByteReader& r);
    size_t measure() const;  // bytes on the wire
    bool operator==(const FireMessage&) const = default;
};

enum class EventKind : uint8_t {
    Shot = 1,
    Hit = 2,
    Spawn = 3,
    Message = 4,
    MatchEnd = 5,
    MatchStart = 6,
};

// The flags of a hit event.
constexpr uint8_t kHitHeadshot = 1;
constexpr uint8_t kHitKilled = 2;

// A game event, repeated in snapshots until acknowledged.
struct Event {
    uint32_t id = 0;
    uint8_t kind = uint8_t(EventKind::Message);
    uint8_t who = 255;
    uint8_t what = 255;
    uint8_t amount = 0;
    uint8_t flags = 0;
    vec3 origin;
    vec3 end;
    vec3 relay;
    float value = 0;
    std::string text;

    // Walks the fields in wire order, for reading, writing and measuring alike.
    template <class Stream>
    bool serialize(Stream& s);
    void write(ByteWriter& w) const;
    bool read(ByteReader& r);
    size_t measure() const;  // bytes on the wire
    bool operator==(const Event&) const = default;
};

struct VoteCandidate {
    std::string name;
    uint8_t votes = 0;

    template <class Stream>
    bool serialize(Stream& s);
    bool operator==(const VoteCandidate&) const = default;
};

constexpr uint8_t kSnapshotBotFlag = 64;
constexpr uint8_t kSnapshotAliveFlag = 128;

// One player in a snapshot (30 bytes).
struct SnapshotPlayer {
    uint8_t id = 0;
    uint8_t flags = 0;  // movement bits 0-3, 64 bot, 128 alive
    vec3 position;
    float yaw = 0;
    float pitch = 0;
    uint8_t health = 0;
    int16_t score = 0;
    uint16_t kills = 0;
    uint16_t deaths = 0;
    uint8_t weapon = 0;

    template <class Stream>
    bool serialize(Stream& s);
    bool operator==(const SnapshotPlayer&) const = default;
};

// The world as one client sees it. Lists hold at most 255 entries.
struct Snapshot {
    static constexpr PacketType kType = PacketType::Snapshot;
    uint32_t time = 0;  // milliseconds
    uint8_t intermission = 0;
    uint16_t clock = 0;
    uint16_t scoreLimit = 0;
    uint8_t mapRevision = 0;
    std::vector<VoteCandidate> candidates;
    std::vector<SnapshotPlayer> players;
    std::vector<Event> events;

    // Walks the fields in wire order, for reading, writing and measuring alike.
    template <class Stream>
    bool serialize(Stream& s);
    void write(ByteWriter& w) const;
    // Everything before the event list, which the server writes once per tick
    // and follows with each client's own events.
    template <class Stream>
    bool serializeState(Stream& s);
    void writeState(ByteWriter& w) const;
    bool read(ByteReader& r);
    size_t measure() const;  // bytes on the wire
    bool operator==(const Snapshot&) const = default;
};

// The small bodies below are written by the server and read by clients (and
// the other way round); they share one definition here.

using Cookie = std::array<uint8_t, kCookieSize>;

// A protocol-12 or -13 hello carries a cookie after the look (zeros on the first
// try); other versions end with the look.
struct Hello {
    static constexpr PacketType kType = PacketType::Hello;
    uint16_t protocol = kProtocolVersion;
    std::string name;
    uint8_t look[3] = {0, 0, 0};
    Cookie cookie{};

    // Walks the fields in wire order, for reading, writing and measuring alike.
    template <class Stream>
    bool serialize(Stream& s);
    void write(ByteWriter& w) const;
    bool read(ByteReader& r);
    size_t measure() const;  // bytes on the wire
    bool operator==(const Hello&) const = default;
};

// The answer to a protocol-12 hello without a valid cookie: the cookie to send
// the hello again with.
struct Challenge {
    static constexpr PacketType kType = PacketType::Challenge;
    Cookie cookie{};

    // Walks the fields in wire order, for reading, writing and measuring alike.
    template <class Stream>
    bool serialize(Stream& s);
    void write(ByteWriter& w) const;
    bool read(ByteReader& r);
    size_t measure() const;  // bytes on the wire
    bool operator==(const Challenge&) const = default;
};

// Why a hello was refused, in words for the player.
struct Reject {
    static constexpr PacketType kType = PacketType::Reject;
    std::string reason;

    // Walks the fields in wire order, for reading, writing and measuring alike.
    template <class Stream>
    bool serialize(Stream& s);
    void write(ByteWriter& w) const;
    bool read(ByteReader& r);
    size_t measure() const;  // bytes on the wire
    bool operator==(const Reject&) const = default;
};

struct Welcome {
    static constexpr PacketType kType = PacketType::Welcome;
    uint8_t playerId = 0;
    std::string mode;
    uint32_t mapSize = 0;
    uint16_t chunkCount = 0;
    uint8_t mapRevision = 0;

    // Walks the fields in wire order, for reading, writing and measuring alike.
    template <class Stream>
    bool serialize(Stream& s);
    void write(ByteWriter& w) const;
    bool read(ByteReader& r);
    size_t measure() const;  // bytes on the wire
    bool operator==(const Welcome&) const = default;
};

struct MapRequest {
    static constexpr PacketType kType = PacketType::MapRequest;
    uint16_t index = 0;
    uint8_t mapRevision = 0;

    // Walks the fields in wire order, for reading, writing and measuring alike.
    template <class Stream>
    bool serialize(Stream& s);
    void write(ByteWriter& w) const;
    bool read(ByteReader& r);
    size_t measure() const;  // bytes on the wire
    bool operator==(const MapRequest&) const = default;
};

// A chunk's bytes run to the end of the datagram.
struct MapChunk {
    static constexpr PacketType kType = PacketType::MapChunk;
    uint16_t index = 0;
    uint16_t chunkCount = 0;
    uint8_t mapRevision = 0;
    std::vector<uint8_t> bytes;

    // Walks the fields in wire order, for reading, writing and measuring alike.
    template <class Stream>
    bool serialize(Stream& s);
    void write(ByteWriter& w) const;
    bool read(ByteReader& r);
    size_t measure() const;  // bytes on the wire
    bool operator==(const MapChunk&) const = default;
};

struct RosterEntry {
    uint8_t id = 0;
    std::string name;
    uint8_t look[3] = {0, 0, 0};

    template <class Stream>
    bool serialize(Stream& s);
    bool operator==(const RosterEntry&) const = default;
};

struct Roster {
    static constexpr PacketType kType = PacketType::Roster;
    std::vector<RosterEntry> players;

    // Walks the fields in wire order, for reading, writing and measuring alike.
    template <class Stream>
    bool serialize(Stream& s);
    void write(ByteWriter& w) const;
    bool read(ByteReader& r);
    size_t measure() const;  // bytes on the wire
    bool operator==(const Roster&) const = default;
};

}  // namespace net
