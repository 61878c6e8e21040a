/*
 * Tests the record layer in the protocol header: the packet header and each record's write, read
 * and measure. write appends a body to a ByteWriter, read fills the record from a ByteReader and
 * reports success, and measure returns the written size. encode, decode and roundTrip wrap these
 * so each test can compare sizes, exact bytes and the effect of one byte too few. The protocol
 * field of ClientState, FireMessage and Hello decides which trailing fields exist, so those
 * records are tested at several versions.
 */
#include "shared/net/protocol.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

// Returns the record's body bytes without a packet header.
template <class Record>
Bytes encode(const Record& record) {
    ByteWriter w;
    record.write(w);
    return w.data;
}

template <class Record>
bool decode(const Bytes& bytes, Record& record) {
    ByteReader r(bytes.data(), bytes.size());
    return record.read(r);
}

template <class Record>
Record roundTrip(const Record& record) {
    // out is default-constructed, so a record whose layout depends on its protocol field is read
    // back at the default protocol.
    Record out;
    EXPECT_TRUE(decode(encode(record), out));
    return out;
}

TEST(PacketHeader, MagicAndType) {
    ByteWriter w;
    net::writeHeader(w, net::PacketType::Leave);
    // Four magic bytes, then the type byte; Leave is type 6.
    EXPECT_EQ(w.data, (Bytes{'Q', 'V', 'G', '1', 6}));

    struct Case {
        Bytes bytes;
        bool ok;
        uint8_t type;
    };
    // A body after the type is left to the caller. A missing type byte fails and sets type to the
    // reader's zero. A short, wrong or empty magic fails before type is touched, leaving the 99.
    const Case cases[] = {
        {{'Q', 'V', 'G', '1', 2, 9}, true, 2},
        {{'Q', 'V', 'G', '1', 200}, true, 200},  // unknown types are the dispatcher's business
        {{'Q', 'V', 'G', '1'}, false, 0},
        {{'Q', 'V', 'G'}, false, 99},
        {{'Q', 'V', 'G', '2', 2}, false, 99},
        {{}, false, 99},
    };
    for (const Case& c : cases) {
        ByteReader r(c.bytes.data(), c.bytes.size());
        auto type = net::PacketType(99);
        EXPECT_EQ(net::readHeader(r, type), c.ok);
        EXPECT_EQ(uint8_t(type), c.type);
    }
}

TEST(Hello, GoldenBytes) {
    net::Hello hello;
    hello.name = "Ann";
    hello.look[0] = 10;
    hello.look[1] = 20;
    hello.look[2] = 30;
    ByteWriter w;
    net::writeHeader(w, net::PacketType::Hello);
    hello.write(w);
    // The header with type 2 for Hello, then version 0x0B 0x00, the length-prefixed name and the
    // three look bytes.
    EXPECT_EQ(w.data, (Bytes{'Q', 'V', 'G', '1', 2, 0x0B, 0x00, 3, 'A', 'n', 'n', 10, 20, 30}));
}

TEST(ClientState, ThirtyOneBytesAndTheShortTwinFails) {
    net::ClientState state;
    state.sequence = 0x01020304;
    state.ack = 7;
    state.position = {1, 2, 3};
    state.yaw = 90;
    state.pitch = -10;
    state.stateFlags = 5;
    state.weapon = 1;
    state.vote = 2;
    Bytes bytes = encode(state);
    // 4 sequence + 4 ack + 12 position + 4 yaw + 4 pitch + 3 single-byte fields = 31.
    ASSERT_EQ(bytes.size(), 31u);
    EXPECT_EQ((Bytes{bytes.begin(), bytes.begin() + 4}), (Bytes{4, 3, 2, 1}));
    EXPECT_EQ(roundTrip(state), state);

    net::ClientState shortRead;
    // Dropping the last byte loses only vote: decode fails but keeps the fields already read.
    EXPECT_FALSE(decode(Bytes(bytes.begin(), bytes.end() - 1), shortRead));
    EXPECT_EQ(shortRead.weapon, 1) << "fields before the break are filled";
    EXPECT_EQ(shortRead.vote, 0);
}

TEST(FireMessage, FortyThreeBytesAndAnyNonZeroHeadshotByte) {
    net::FireMessage shot;
    shot.sequence = 3;
    shot.weapon = 1;
    shot.origin = {1, 2, 3};
    shot.direction = {0, 0, -1};
    shot.relay = {4, 5, 6};
    shot.target = 7;
    shot.headshot = true;
    Bytes bytes = encode(shot);
    // 4 sequence + 1 weapon + 3 × 12 for origin, direction and relay + 1 target + 1 headshot = 43.
    ASSERT_EQ(bytes.size(), 43u);
    EXPECT_EQ(bytes.back(), 1);
    EXPECT_EQ(roundTrip(shot), shot);

    // Any non-zero headshot byte reads back as true.
    bytes.back() = 7;
    net::FireMessage read;
    ASSERT_TRUE(decode(bytes, read));
    EXPECT_TRUE(read.headshot);
    EXPECT_FALSE(decode(Bytes(bytes.begin(), bytes.end() - 1), read));
}

TEST(SeenProtocol, StateAndShotEndWithTheirExtraFieldAndTheShortTwinFails) {
    net::ClientState state;
    state.protocol = net::kSeenProtocolVersion;
    state.snapshotAck = 1234;
    net::FireMessage shot;
    shot.protocol = net::kSeenProtocolVersion;
    shot.seen = 5678;
    Bytes stateBytes = encode(state);
    Bytes shotBytes = encode(shot);
    EXPECT_EQ(stateBytes.size(), 35u);
    EXPECT_EQ(shotBytes.size(), 47u);
    // 35 and 47 are the older sizes 31 and 43 plus the four-byte extra field.
    EXPECT_EQ(state.measure(), 35u);
    EXPECT_EQ(shot.measure(), 47u);

    net::ClientState stateRead;
    stateRead.protocol = net::kSeenProtocolVersion;
    EXPECT_TRUE(decode(stateBytes, stateRead));
    EXPECT_EQ(stateRead.snapshotAck, 1234u);
    EXPECT_FALSE(decode(Bytes(stateBytes.begin(), stateBytes.end() - 1), stateRead));
    EXPECT_FALSE(decode(Bytes(stateBytes.begin(), stateBytes.end() - 4), stateRead))
        << "a protocol-12 state on a protocol-13 connection is short";

    net::FireMessage shotRead;
    shotRead.protocol = net::kSeenProtocolVersion;
    EXPECT_TRUE(decode(shotBytes, shotRead));
    EXPECT_EQ(shotRead.seen, 5678u);
    EXPECT_FALSE(decode(Bytes(shotBytes.begin(), shotBytes.end() - 1), shotRead));
    EXPECT_FALSE(decode(Bytes(shotBytes.begin(), shotBytes.end() - 4), shotRead));

    // On an older connection the same bytes read as the old record; the rest is ignored.
    net::FireMessage oldShot;
    ASSERT_TRUE(decode(shotBytes, oldShot));
    // seen stays zero because a read at the default protocol stops before it.
    EXPECT_EQ(oldShot.seen, 0u);
}

TEST(ServerInfo, RoundTripAndShortBody) {
    net::ServerInfo info;
    info.token = 42;
    info.name = "QV server";
    info.mode = "ffa";
    info.map = "depot";
    info.players = 8;
    info.maxPlayers = 32;
    info.bots = 5;
    info.timeLeft = 599;
    info.release = "snapshot-0001-4e2c9d8";
    EXPECT_EQ(roundTrip(info), info);
    Bytes bytes = encode(info);
    // Bytes 0 to 3 hold the token.
    EXPECT_EQ(bytes[4], 11) << "protocol version follows the token";
    net::ServerInfo read;
    // Cutting the last byte breaks the release text, which is the final field.
    EXPECT_FALSE(decode(Bytes(bytes.begin(), bytes.end() - 1), read));
}

TEST(Event, WireSizeByKind) {
    struct Case {
        net::EventKind kind;
        size_t size;
    };
    // Every kind has 9 common bytes. A shot adds three vectors (36), a spawn a vector and a float
    // (16), and a message its text with a length byte (1 + 5).
    const Case cases[] = {
        {net::EventKind::Shot, 45},    {net::EventKind::Hit, 9},
        {net::EventKind::Spawn, 25},   {net::EventKind::Message, 10 + 5},
        {net::EventKind::MatchEnd, 9}, {net::EventKind::MatchStart, 9},
    };
    for (const Case& c : cases) {
        net::Event e;
        e.id = 77;
        e.kind = uint8_t(c.kind);
        e.who = 1;
        e.what = 2;
        e.amount = 3;
        e.flags = 2;
        if (c.kind == net::EventKind::Message) e.text = "hello";
        if (c.kind == net::EventKind::Shot) {
            e.origin = {1, 2, 3};
            e.end = {4, 5, 6};
            e.relay = {7, 8, 9};
        }
        if (c.kind == net::EventKind::Spawn) {
            e.origin = {1, 2, 3};
            e.value = 45;
        }
        Bytes bytes = encode(e);
        EXPECT_EQ(bytes.size(), c.size) << int(c.kind);
        EXPECT_EQ(e.measure(), c.size);
        EXPECT_EQ(roundTrip(e), e);
    }
}

TEST(Event, UnknownKindIsRefused) {
    // Event::read refuses these kind values while the reader's ok stays true, so the refusal comes
    // from the record, not from a short body.
    for (uint8_t kind : {0, 7, 9, 255}) {
        net::Event e;
        e.kind = kind;
        Bytes bytes = encode(e);
        ByteReader r(bytes.data(), bytes.size());
        net::Event read;
        EXPECT_FALSE(read.read(r)) << int(kind);
        EXPECT_TRUE(r.ok) << "the reader itself did not fail";
    }
}

TEST(Event, MessageSizeCountsTheTextAsWritten) {
    net::Event e;
    e.text = std::string(300, 'x');
    // A default event is written with its text, so 300 characters give 9 common bytes, 1 length
    // byte and the 255 bytes kept.
    EXPECT_EQ(encode(e).size(), 9u + 1 + 255);
    EXPECT_EQ(e.measure(), 9u + 1 + 255) << "the writer sends the first 255 bytes only";
}

// The measure walks the same fields as the writer, texts and lists included.
TEST(Records, MeasureIsTheWrittenSize) {
    net::Snapshot snapshot;
    // A 400-byte candidate name, a 300-byte server name and a 256-byte message make measure apply
    // the same 255-byte cut as the writer.
    snapshot.candidates = {{std::string(400, 'c'), 1}, {"depot", 0}};
    snapshot.players.resize(3);
    snapshot.events.resize(2);
    snapshot.events[0].kind = uint8_t(net::EventKind::Shot);
    snapshot.events[1].text = std::string(256, 'm');
    net::ServerInfo info;
    info.name = std::string(300, 'n');
    info.release = "r";
    net::MapChunk chunk;
    chunk.bytes.assign(777, 9);
    net::Roster roster;
    roster.players.resize(2);
    roster.players[1].name = "a name";
    net::Hello hello;
    hello.name = "me";
    EXPECT_EQ(snapshot.measure(), encode(snapshot).size());
    EXPECT_EQ(info.measure(), encode(info).size());
    EXPECT_EQ(chunk.measure(), encode(chunk).size());
    EXPECT_EQ(roster.measure(), encode(roster).size());
    EXPECT_EQ(hello.measure(), encode(hello).size());
    // A default state and a default shot use the older layout, so no extra field is counted.
    EXPECT_EQ(net::ClientState().measure(), 31u);
    EXPECT_EQ(net::FireMessage().measure(), 43u);
}

net::Snapshot sampleSnapshot() {
    net::Snapshot s;
    s.time = 123456;
    s.intermission = 1;
    s.clock = 11;
    s.scoreLimit = 30;
    s.mapRevision = 4;
    s.candidates = {{"spire", 2}, {"depot", 0}};
    net::SnapshotPlayer p;
    p.id = 3;
    p.flags = 0x80 | 0x40 | 1;
    p.position = {1, 2, 3};
    p.yaw = 45;
    p.pitch = -5;
    p.health = 100;
    p.score = -12;
    // Kills at 65535, the top u16 value, and a negative score both test the ends of their two-byte
    // fields.
    p.kills = 65535;
    p.deaths = 4;
    p.weapon = 1;
    s.players = {p, p};
    net::Event hit;
    hit.id = 9;
    hit.kind = uint8_t(net::EventKind::Hit);
    net::Event message;
    message.id = 10;
    message.text = "Ann joined";
    s.events = {hit, message};
    return s;
}

TEST(Snapshot, EmptySnapshotIsThirteenBytes) {
    // 4 time + 1 intermission + 2 clock + 2 score limit + 1 map revision + three empty list counts
    // = 13.
    EXPECT_EQ(encode(net::Snapshot{}).size(), 13u);
}

TEST(Snapshot, RoundTripAndPlayerSize) {
    net::Snapshot s = sampleSnapshot();
    EXPECT_EQ(roundTrip(s), s);
    net::Snapshot noPlayers = s;
    noPlayers.players.pop_back();
    // Per player: 1 id + 1 flags + 12 position + 4 yaw + 4 pitch + 1 health + 2 score + 2 kills +
    // 2 deaths + 1 weapon = 30.
    EXPECT_EQ(encode(s).size() - encode(noPlayers).size(), 30u);
}

TEST(Snapshot, BadEventOrShortBodyFails) {
    net::Snapshot s = sampleSnapshot();
    // One unknown event kind inside the list makes the whole snapshot fail.
    s.events[1].kind = 9;
    net::Snapshot read;
    EXPECT_FALSE(decode(encode(s), read));

    Bytes good = encode(sampleSnapshot());
    // Every strict prefix, from empty to one byte short, must fail. The full body must still read
    // afterwards into the same object.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        EXPECT_FALSE(decode(Bytes(good.begin(), good.begin() + std::ptrdiff_t(cut)), read)) << cut;
    }
    EXPECT_TRUE(decode(good, read));
}

TEST(Hello, OnlyProtocolsTwelveAndThirteenReadACookieAndTheShortTwinFails) {
    net::Hello twelve;
    twelve.protocol = net::kCookieProtocolVersion;
    twelve.name = "Ann";
    twelve.cookie.fill(7);
    Bytes full = encode(twelve);
    // 2 version + 4 for "Ann" + 3 look + 16 cookie bytes.
    EXPECT_EQ(full.size(), 2u + 4 + 3 + net::kCookieSize);
    net::Hello read;
    EXPECT_TRUE(decode(full, read));
    EXPECT_EQ(read, twelve);
    EXPECT_FALSE(decode(Bytes(full.begin(), full.end() - 1), read));

    // Other versions end at the look: the bytes after it are not a cookie, and a
    // version mismatch can still be told to a client of any version.
    for (uint16_t version : {uint16_t(10), net::kProtocolVersion, uint16_t(14)}) {
        SCOPED_TRACE(version);
        net::Hello other = twelve;
        other.protocol = version;
        Bytes bytes = encode(other);
        EXPECT_EQ(bytes.size(), 2u + 4 + 3);
        // Sixteen appended bytes sit where a cookie would be, yet they are not read.
        bytes.insert(bytes.end(), net::kCookieSize, 9);
        ASSERT_TRUE(decode(bytes, read));
        // read still held the cookie of 7s from the first decode, so the zero shows a read at
        // these versions clears the cookie.
        EXPECT_EQ(read.cookie, net::Cookie{});
    }
}

TEST(Challenge, SixteenBytesAndTheShortTwinFails) {
    net::Challenge challenge;
    challenge.cookie.fill(3);
    Bytes bytes = encode(challenge);
    // The body is the 16 cookie bytes and nothing else.
    EXPECT_EQ(bytes, Bytes(net::kCookieSize, 3));
    net::Challenge read;
    EXPECT_TRUE(decode(bytes, read));
    EXPECT_FALSE(decode(Bytes(bytes.begin(), bytes.end() - 1), read));
}

TEST(SmallBodies, RoundTrips) {
    net::Welcome welcome{7, "ffa", 2707, 3, 9};
    net::Welcome w2;
    ASSERT_TRUE(decode(encode(welcome), w2));
    // The round trip is compared by re-encoding the result and checking the bytes.
    EXPECT_EQ(encode(w2), encode(welcome));
    // 1 + text "ffa" (4) + 4 + 2 + 1 = 12.
    EXPECT_EQ(encode(welcome).size(), 1u + 4 + 4 + 2 + 1);

    net::MapChunk chunk{2, 3, 9, {1, 2, 3}};
    net::MapChunk c2;
    ASSERT_TRUE(decode(encode(chunk), c2));
    EXPECT_EQ(c2.bytes, chunk.bytes);
    EXPECT_EQ(c2.chunkCount, 3);

    net::Roster roster;
    roster.players = {{0, "[BOT] Bolt", {255, 255, 255}}, {4, "Ann", {1, 2, 3}}};
    net::Roster r2;
    ASSERT_TRUE(decode(encode(roster), r2));
    EXPECT_EQ(encode(r2), encode(roster));
    Bytes rosterBytes = encode(roster);
    EXPECT_FALSE(decode(Bytes(rosterBytes.begin(), rosterBytes.end() - 1), r2));

    net::MapRequest request{5, 2};
    net::MapRequest q2;
    ASSERT_TRUE(decode(encode(request), q2));
    // The u16 5 goes low byte first, then the byte 2; the first two bytes alone fail to read.
    EXPECT_EQ(encode(request), (Bytes{5, 0, 2}));
    EXPECT_FALSE(decode(Bytes{5, 0}, q2));
}

}  // namespace
