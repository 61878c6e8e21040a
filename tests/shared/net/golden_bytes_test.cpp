// One known value of every record and of every event kind, with the exact bytes
// of its body, written out by hand from the wire layout. A field swapped in both
// write and read survives a round trip but not this table.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "shared/net/protocol.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Little-endian IEEE-754 singles of the values used below.
const Bytes kMinusTen{0x00, 0x00, 0x20, 0xC1};
const Bytes kHalf{0x00, 0x00, 0x00, 0x3F};
const Bytes kOne{0x00, 0x00, 0x80, 0x3F};
const Bytes kTwo{0x00, 0x00, 0x00, 0x40};
const Bytes kThree{0x00, 0x00, 0x40, 0x40};
const Bytes kFour{0x00, 0x00, 0x80, 0x40};
const Bytes kFive{0x00, 0x00, 0xA0, 0x40};
const Bytes kSix{0x00, 0x00, 0xC0, 0x40};
const Bytes kSeven{0x00, 0x00, 0xE0, 0x40};
const Bytes kEight{0x00, 0x00, 0x00, 0x41};
const Bytes kNine{0x00, 0x00, 0x10, 0x41};
const Bytes kMinusOne{0x00, 0x00, 0x80, 0xBF};
const Bytes kNinety{0x00, 0x00, 0xB4, 0x42};

// Joins byte pieces in order, so a record's expected body can be written field by field.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Builds text as the writer sends it: one length byte, then the characters. Every text used here
// is under 256 bytes, so no cut applies.
Bytes text(const std::string& s) {
    Bytes b(1 + s.size());
    b[0] = uint8_t(s.size());
    std::copy(s.begin(), s.end(), b.begin() + 1);
    return b;
}

// One table row: the expected body, a writer that encodes the known value, and a check that reads
// the body back.
struct Golden {
    std::string name;
    Bytes bytes;
    std::function<Bytes()> write;
    // Reads the bytes and compares the result with the known value.
    std::function<bool(const Bytes&)> readsBack;
};

template <class Record>
Golden golden(std::string name, Record value, Bytes bytes) {
    // The value is captured by copy, so each row keeps its record after table() returns.
    auto write = [value] {
        ByteWriter w;
        value.write(w);
        return w.data;
    };
    auto readsBack = [value](const Bytes& b) {
        ByteReader r(b.data(), b.size());
        Record read;
        // A state's or a shot's protocol is the connection's, not on the wire.
        if constexpr (requires { read.protocol; }) read.protocol = value.protocol;
        // A row passes only if the read succeeds, ends exactly at the last byte so no field is
        // left unread, and rebuilds an equal record.
        return read.read(r) && r.pos == b.size() && read == value;
    };
    return {std::move(name), std::move(bytes), write, readsBack};
}

// Distinct values for the shared fields make each one findable in the bytes: 04 03 02 01 for the
// id, then the kind, 5, 6, 7 and 3.
net::Event event(net::EventKind kind) {
    net::Event e;
    e.id = 0x01020304;
    e.kind = uint8_t(kind);
    e.who = 5;
    e.what = 6;
    e.amount = 7;
    e.flags = 3;
    return e;
}

std::vector<Golden> table() {
    std::vector<Golden> cases;

    // A single u32, low byte first.
    cases.push_back(golden("Query", net::Query{0xA1B2C3D4}, {0xD4, 0xC3, 0xB2, 0xA1}));

    net::Hello hello;
    hello.name = "Ann";
    hello.look[0] = 10;
    hello.look[1] = 20;
    hello.look[2] = 30;
    // Two version bytes low first, the name as length-prefixed text, then three look bytes with no
    // prefix.
    cases.push_back(golden("Hello", hello, cat({{0x0B, 0x00}, text("Ann"), {10, 20, 30}})));
    net::Hello cookieHello = hello;
    cookieHello.protocol = net::kCookieProtocolVersion;
    // Cookie bytes 0xA0 to 0xAF make any byte swap or shift within the cookie visible.
    for (size_t i = 0; i < net::kCookieSize; ++i) cookieHello.cookie[i] = uint8_t(0xA0 + i);
    const Bytes cookie{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                       0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
    // At the cookie protocol, the 16 cookie bytes follow the look.
    cases.push_back(golden("Hello with a cookie", cookieHello,
                           cat({{0x0C, 0x00}, text("Ann"), {10, 20, 30}, cookie})));
    net::Hello seenHello = cookieHello;
    seenHello.protocol = net::kSeenProtocolVersion;
    cases.push_back(golden("Hello of protocol 13", seenHello,
                           cat({{0x0D, 0x00}, text("Ann"), {10, 20, 30}, cookie})));
    net::Challenge challenge;
    challenge.cookie = cookieHello.cookie;
    // A challenge body is the cookie alone, with no length byte.
    cases.push_back(golden("Challenge", challenge, cookie));

    // A u16 followed by a u8.
    cases.push_back(golden("MapRequest", net::MapRequest{0x0102, 9}, {0x02, 0x01, 9}));

    net::ClientState state;
    state.sequence = 0x01020304;
    state.ack = 0x0A0B0C0D;
    state.position = {1, 2, 3};
    state.yaw = 90;
    state.pitch = -10;
    state.stateFlags = 5;
    state.weapon = 1;
    state.vote = 2;
    // Protocol 13 appends the newest snapshot time the client applied.
    const Bytes stateBytes = cat({{0x04, 0x03, 0x02, 0x01},
                                  {0x0D, 0x0C, 0x0B, 0x0A},
                                  kOne,
                                  kTwo,
                                  kThree,
                                  kNinety,
                                  kMinusTen,
                                  {5, 1, 2}});
    // The body is sequence, ack, position, yaw 90, pitch -10, then stateFlags, weapon and vote as
    // single bytes. That is 4 + 4 + 12 + 4 + 4 + 3 = 31 bytes.
    cases.push_back(golden("ClientState", state, stateBytes));
    net::ClientState seenState = state;
    seenState.protocol = net::kSeenProtocolVersion;
    // snapshotAck is written only at protocol 13, as a u32 after the older body.
    seenState.snapshotAck = 0x00010203;
    cases.push_back(golden("ClientState of protocol 13", seenState,
                           cat({stateBytes, {0x03, 0x02, 0x01, 0x00}})));

    net::FireMessage shot;
    shot.sequence = 0x0102;
    shot.weapon = 1;
    shot.origin = {1, 2, 3};
    shot.direction = {0.5f, 0, -1};
    shot.relay = {4, 5, 6};
    shot.target = 7;
    shot.headshot = true;
    // Protocol 13 appends the time of the snapshot the shot was aimed in.
    const Bytes shotBytes = cat({{0x02, 0x01, 0x00, 0x00},
                                 {1},
                                 kOne,
                                 kTwo,
                                 kThree,
                                 kHalf,
                                 {0, 0, 0, 0},
                                 kMinusOne,
                                 kFour,
                                 kFive,
                                 kSix,
                                 {7, 1}});
    // The body is a u32 sequence, the weapon byte, then origin, direction and relay. The
    // direction's 0 is four zero bytes. Target and headshot follow, with true written as 1, for 43
    // bytes in all.
    cases.push_back(golden("FireMessage", shot, shotBytes));
    net::FireMessage seenShot = shot;
    seenShot.protocol = net::kSeenProtocolVersion;
    seenShot.seen = 0x0000A1B2;
    cases.push_back(
        golden("FireMessage of protocol 13", seenShot, cat({shotBytes, {0xB2, 0xA1, 0x00, 0x00}})));

    net::ServerInfo info;
    info.token = 0x01020304;
    info.name = "QV";
    info.mode = "ffa";
    info.map = "depot";
    info.players = 8;
    info.maxPlayers = 32;
    info.bots = 5;
    info.timeLeft = 0x0257;
    info.release = "r1";
    // Token, protocol version, three texts, then players, maxPlayers and bots as bytes. timeLeft
    // follows as a u16 (0x0257 becomes 57 02), and the release text comes last.
    cases.push_back(golden("ServerInfo", info,
                           cat({{0x04, 0x03, 0x02, 0x01},
                                {0x0B, 0x00},
                                text("QV"),
                                text("ffa"),
                                text("depot"),
                                {8, 32, 5},
                                {0x57, 0x02},
                                text("r1")})));

    // The fields are a byte, a text, a u32, a u16 and a byte, in that order.
    cases.push_back(golden("Welcome", net::Welcome{7, "ffa", 0x00010203, 0x0102, 9},
                           cat({{7}, text("ffa"), {0x03, 0x02, 0x01, 0x00}, {0x02, 0x01}, {9}})));

    cases.push_back(golden("Reject", net::Reject{"server full"}, text("server full")));

    // Two u16 values and a byte, then the payload with no length before it. readsBack demands pos
    // at the end, so the reader takes the rest of the body as payload.
    cases.push_back(golden("MapChunk", net::MapChunk{0x0102, 0x0203, 9, {0xAA, 0xBB, 0xCC}},
                           {0x02, 0x01, 0x03, 0x02, 9, 0xAA, 0xBB, 0xCC}));

    net::Roster roster;
    // A count byte, then each player's id byte, name text and three look bytes. The 255 look
    // values test the top of the byte range.
    roster.players = {{0, "[BOT] Bolt", {255, 255, 255}}, {4, "Ann", {1, 2, 3}}};
    cases.push_back(
        golden("Roster", roster,
               cat({{2}, {0}, text("[BOT] Bolt"), {255, 255, 255}, {4}, text("Ann"), {1, 2, 3}})));

    // The part every event shares: id, kind, who, what, amount, flags.
    auto common = [](net::EventKind kind) {
        // Nine bytes: the id as a u32, then kind, who, what, amount and flags as single bytes.
        return Bytes{0x04, 0x03, 0x02, 0x01, uint8_t(kind), 5, 6, 7, 3};
    };
    // A shot adds origin, end and relay after the common part, 36 bytes more.
    net::Event shotEvent = event(net::EventKind::Shot);
    shotEvent.origin = {1, 2, 3};
    shotEvent.end = {4, 5, 6};
    shotEvent.relay = {7, 8, 9};
    cases.push_back(golden("Event shot", shotEvent,
                           cat({common(net::EventKind::Shot), kOne, kTwo, kThree, kFour, kFive,
                                kSix, kSeven, kEight, kNine})));
    // The hit, match end and match start bodies are the common part alone.
    cases.push_back(golden("Event hit", event(net::EventKind::Hit), common(net::EventKind::Hit)));
    net::Event spawn = event(net::EventKind::Spawn);
    spawn.origin = {1, 2, 3};
    // A spawn adds the origin and a float value, 16 bytes more.
    spawn.value = 90;
    cases.push_back(golden("Event spawn", spawn,
                           cat({common(net::EventKind::Spawn), kOne, kTwo, kThree, kNinety})));
    net::Event message = event(net::EventKind::Message);
    message.text = "hi";
    // A message adds its text with a length byte.
    cases.push_back(
        golden("Event message", message, cat({common(net::EventKind::Message), text("hi")})));
    cases.push_back(golden("Event match end", event(net::EventKind::MatchEnd),
                           common(net::EventKind::MatchEnd)));
    cases.push_back(golden("Event match start", event(net::EventKind::MatchStart),
                           common(net::EventKind::MatchStart)));

    net::Snapshot snapshot;
    snapshot.time = 0x01020304;
    snapshot.intermission = 1;
    snapshot.clock = 0x0B0C;
    snapshot.scoreLimit = 30;
    snapshot.mapRevision = 9;
    snapshot.candidates = {{"spire", 2}};
    net::SnapshotPlayer player;
    player.id = 3;
    // The flag byte is written as 0x81 below, carrying both the alive flag and the low bit.
    player.flags = net::kSnapshotAliveFlag | 1;
    player.position = {1, 2, 3};
    player.yaw = 90;
    player.pitch = -10;
    player.health = 100;
    // A score of -2 goes out as the two's-complement u16 FE FF.
    player.score = -2;
    player.kills = 0x0102;
    player.deaths = 4;
    player.weapon = 1;
    snapshot.players = {player};
    snapshot.events = {event(net::EventKind::Hit)};
    // Layout: time u32, intermission byte, clock u16, score limit u16 and map revision byte. Then
    // come a counted candidate list (text and a byte each), a counted player list and a counted
    // event list.
    cases.push_back(golden("Snapshot", snapshot,
                           cat({{0x04, 0x03, 0x02, 0x01},
                                {1},
                                {0x0C, 0x0B},
                                {30, 0},
                                {9},
                                {1},
                                text("spire"),
                                {2},
                                {1},
                                {3, 0x81},
                                kOne,
                                kTwo,
                                kThree,
                                kNinety,
                                kMinusTen,
                                {100},
                                {0xFE, 0xFF},
                                {0x02, 0x01},
                                {4, 0},
                                {1},
                                {1},
                                common(net::EventKind::Hit)})));
    return cases;
}

TEST(GoldenBytes, EveryRecordAndEventKindWritesAndReadsItsKnownBytes) {
    for (const Golden& c : table()) {
        // SCOPED_TRACE names the failing row, since every row runs inside this one test.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.write(), c.bytes);
        EXPECT_TRUE(c.readsBack(c.bytes));
    }
}

}  // namespace
