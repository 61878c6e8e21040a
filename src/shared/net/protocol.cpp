/*
 * Defines the wire layout of every record once, as a serialize template that runs over one of
 * three streams. The writer appends little-endian bytes, the reader fills fields from a
 * ByteReader, and the measurer only adds up sizes. QV_RECORD_IO gives each record write, read and
 * measure wrappers over that one serialize, so field order and sizes cannot drift apart between
 * them. Lists go through serializeList: a one-byte count, then each entry. Fields that depend on
 * the protocol or on an event kind branch inside serialize in the same way for all three streams.
 */
#include "shared/net/protocol.h"

#include <algorithm>

namespace net {

namespace {

// The three streams a record's serialize runs over. Each takes every field by
// reference: the reader fills it, the writer and the measure only look at it.

struct WriteStream {
    static constexpr bool kReading = false;
    ByteWriter& w;

    void u8(uint8_t& v) { w.u8(v); }
    void u16(uint16_t& v) { w.u16(v); }
    // The two's-complement bits go out as a u16, so -1 is sent as 0xFFFF.
    void i16(int16_t& v) { w.u16(uint16_t(v)); }
    void u32(uint32_t& v) { w.u32(v); }
    void f32(float& v) { w.f32(v); }
    void vec3(math::vec3& v) { w.vec3(v); }
    void flag(bool& v) { w.u8(v ? 1 : 0); }
    void str(std::string& v) { w.str(v); }
    void bytes(uint8_t* v, size_t n) { w.raw(v, n); }
    // The length byte of a list; the caller walks the entries.
    template <class T>
    void count(std::vector<T>& list) {
        // The size is cut to one byte, which is why a list holds at most 255 entries.
        w.u8(uint8_t(list.size()));
    }
    // The bytes that run to the end of the datagram.
    void rest(std::vector<uint8_t>& v) { w.raw(v.data(), v.size()); }
    bool ok() const { return true; }
};

struct ReadStream {
    static constexpr bool kReading = true;
    ByteReader& r;

    void u8(uint8_t& v) { v = r.u8(); }
    void u16(uint16_t& v) { v = r.u16(); }
    void i16(int16_t& v) { v = int16_t(r.u16()); }
    void u32(uint32_t& v) { v = r.u32(); }
    void f32(float& v) { v = r.f32(); }
    void vec3(math::vec3& v) { v = r.vec3(); }
    void flag(bool& v) { v = r.u8() != 0; }
    void str(std::string& v) { v = r.str(); }
    void bytes(uint8_t* v, size_t n) {
        // Bytes are read one at a time through u8, so on a short datagram the reader fails and the
        // rest of the array is set to zero.
        for (size_t i = 0; i < n; ++i) v[i] = r.u8();
    }
    // Fresh entries, so nothing of an earlier read stays behind.
    template <class T>
    void count(std::vector<T>& list) {
        // If the count cannot be read, u8 returns 0 and the list comes back empty.
        list.assign(r.u8(), T{});
    }
    void rest(std::vector<uint8_t>& v) {
        // Takes every byte after the cursor, possibly none, and moves the cursor to the end; this
        // read never fails.
        v.assign(r.data + r.pos, r.data + r.size);
        r.pos = r.size;
    }
    bool ok() const { return r.ok; }
};

// Counts what the writer would append.
struct MeasureStream {
    static constexpr bool kReading = false;
    size_t size = 0;

    void u8(uint8_t&) { size += 1; }
    void u16(uint16_t&) { size += 2; }
    void i16(int16_t&) { size += 2; }
    void u32(uint32_t&) { size += 4; }
    void f32(float&) { size += 4; }
    void vec3(math::vec3&) { size += 12; }
    void flag(bool&) { size += 1; }
    // Matches ByteWriter::str, which writes a length byte and then at most 255 bytes of the text.
    void str(std::string& v) { size += 1 + std::min<size_t>(v.size(), 255); }
    void bytes(uint8_t*, size_t n) { size += n; }
    template <class T>
    void count(std::vector<T>&) {
        size += 1;
    }
    void rest(std::vector<uint8_t>& v) { size += v.size(); }
    bool ok() const { return true; }
};

// Writing and measuring leave the record as it is; serialize takes it mutable
// only because reading fills it.
template <class Record>
void writeRecord(const Record& record, ByteWriter& w) {
    WriteStream s{w};
    const_cast<Record&>(record).serialize(s);
}

template <class Record>
bool readRecord(Record& record, ByteReader& r) {
    ReadStream s{r};
    return record.serialize(s);
}

template <class Record>
size_t measureRecord(const Record& record) {
    MeasureStream s;
    const_cast<Record&>(record).serialize(s);
    return s.size;
}

// Every entry of a list, stopping at the first that fails to read.
template <class Stream, class T>
bool serializeList(Stream& s, std::vector<T>& list) {
    s.count(list);
    // Stops before any entry when the count itself could not be read.
    if (!s.ok()) return false;
    for (T& entry : list) {
        // Each entry's serialize returns the stream's ok, so the first short entry ends the read;
        // the entries after it keep their default values.
        if (!entry.serialize(s)) return false;
    }
    return s.ok();
}

}  // namespace

// The three entry points of every record, all through its one serialize.
#define QV_RECORD_IO(Record)                  \
    void Record::write(ByteWriter& w) const { \
        writeRecord(*this, w);                \
    }                                         \
    bool Record::read(ByteReader& r) {        \
        return readRecord(*this, r);          \
    }                                         \
    size_t Record::measure() const {          \
        return measureRecord(*this);          \
    }

void writeHeader(ByteWriter& w, PacketType type) {
    w.u32(kMagic);
    w.u8(uint8_t(type));
}

bool readHeader(ByteReader& r, PacketType& type) {
    uint32_t magic = r.u32();
    // A datagram of fewer than four bytes clears r.ok. A full one with the wrong magic is refused
    // before its type byte is read.
    if (!r.ok || magic != kMagic) return false;
    uint8_t value = r.u8();
    // Any byte value is accepted, so unknown values come through as PacketType values outside the
    // enum.
    type = PacketType(value);
    return r.ok;
}

template <class Stream>
bool Query::serialize(Stream& s) {
    s.u32(token);
    return s.ok();
}
QV_RECORD_IO(Query)

template <class Stream>
bool ServerInfo::serialize(Stream& s) {
    s.u32(token);
    s.u16(protocol);
    s.str(name);
    s.str(mode);
    s.str(map);
    s.u8(players);
    s.u8(maxPlayers);
    s.u8(bots);
    s.u16(timeLeft);
    s.str(release);
    return s.ok();
}
QV_RECORD_IO(ServerInfo)

template <class Stream>
bool ClientState::serialize(Stream& s) {
    s.u32(sequence);
    s.u32(ack);
    s.vec3(position);
    s.f32(yaw);
    s.f32(pitch);
    s.u8(stateFlags);
    s.u8(weapon);
    s.u8(vote);
    // Whether snapshotAck is on the wire depends on the protocol member, not on the datagram. A
    // reader left at 11 that meets a protocol-13 state stops four bytes short and leaves
    // snapshotAck as it was.
    if (protocol >= kSeenProtocolVersion) s.u32(snapshotAck);
    return s.ok();
}
QV_RECORD_IO(ClientState)

template <class Stream>
bool FireMessage::serialize(Stream& s) {
    s.u32(sequence);
    s.u8(weapon);
    s.vec3(origin);
    s.vec3(direction);
    s.vec3(relay);
    s.u8(target);
    s.flag(headshot);
    // As with snapshotAck, the protocol member set by the caller decides whether seen is on the
    // wire.
    if (protocol >= kSeenProtocolVersion) s.u32(seen);
    return s.ok();
}
QV_RECORD_IO(FireMessage)

template <class Stream>
bool Event::serialize(Stream& s) {
    s.u32(id);
    s.u8(kind);
    s.u8(who);
    s.u8(what);
    s.u8(amount);
    s.u8(flags);
    // The nine common bytes come first, and then the kind chooses the body. A Shot adds 36 bytes,
    // a Spawn adds 16, and a Message adds one length byte plus the text.
    switch (EventKind(kind)) {
        case EventKind::Shot:
            s.vec3(origin);
            s.vec3(end);
            s.vec3(relay);
            break;
        case EventKind::Spawn:
            s.vec3(origin);
            s.f32(value);
            break;
        case EventKind::Message:
            s.str(text);
            break;
        case EventKind::Hit:
        case EventKind::MatchEnd:
        case EventKind::MatchStart:
            break;
        default:
            // An unknown kind has no known length, so nothing after it can be read.
            if (Stream::kReading) return false;
            break;
    }
    return s.ok();
}
QV_RECORD_IO(Event)

template <class Stream>
bool VoteCandidate::serialize(Stream& s) {
    s.str(name);
    s.u8(votes);
    return s.ok();
}

template <class Stream>
bool SnapshotPlayer::serialize(Stream& s) {
    s.u8(id);
    s.u8(flags);
    s.vec3(position);
    s.f32(yaw);
    s.f32(pitch);
    s.u8(health);
    s.i16(score);
    s.u16(kills);
    s.u16(deaths);
    s.u8(weapon);
    return s.ok();
}

template <class Stream>
bool Snapshot::serializeState(Stream& s) {
    s.u32(time);
    s.u8(intermission);
    s.u16(clock);
    s.u16(scoreLimit);
    s.u8(mapRevision);
    // Candidates come before players, and && stops at the first list that fails.
    return serializeList(s, candidates) && serializeList(s, players);
}

template <class Stream>
bool Snapshot::serialize(Stream& s) {
    // serializeState followed by the event list, so writeState's bytes plus a count byte and the
    // events match what write produces.
    return serializeState(s) && serializeList(s, events);
}
QV_RECORD_IO(Snapshot)

void Snapshot::writeState(ByteWriter& w) const {
    WriteStream s{w};
    const_cast<Snapshot&>(*this).serializeState(s);
}

template <class Stream>
bool Hello::serialize(Stream& s) {
    s.u16(protocol);
    s.str(name);
    s.bytes(look, sizeof look);
    // hasCookie holds only for 12 and 13. A protocol-11 hello takes 6 bytes plus the name, and a
    // hello with a cookie takes 16 bytes more.
    if (hasCookie(protocol)) {
        s.bytes(cookie.data(), cookie.size());
    } else if (Stream::kReading) {
        cookie.fill(0);  // other versions carry none
    }
    return s.ok();
}
QV_RECORD_IO(Hello)

template <class Stream>
bool Challenge::serialize(Stream& s) {
    s.bytes(cookie.data(), cookie.size());
    return s.ok();
}
QV_RECORD_IO(Challenge)

template <class Stream>
bool Reject::serialize(Stream& s) {
    s.str(reason);
    return s.ok();
}
QV_RECORD_IO(Reject)

template <class Stream>
bool Welcome::serialize(Stream& s) {
    s.u8(playerId);
    s.str(mode);
    s.u32(mapSize);
    s.u16(chunkCount);
    s.u8(mapRevision);
    return s.ok();
}
QV_RECORD_IO(Welcome)

template <class Stream>
bool MapRequest::serialize(Stream& s) {
    s.u16(index);
    s.u8(mapRevision);
    return s.ok();
}
QV_RECORD_IO(MapRequest)

template <class Stream>
bool MapChunk::serialize(Stream& s) {
    s.u16(index);
    s.u16(chunkCount);
    s.u8(mapRevision);
    // A short header ends the read here and leaves bytes as it was.
    if (!s.ok()) return false;
    // No length is written. The reader takes every byte after the five-byte chunk header up to the
    // end of the datagram, so the chunk must be the last thing in its packet.
    s.rest(bytes);
    return s.ok();
}
QV_RECORD_IO(MapChunk)

template <class Stream>
bool RosterEntry::serialize(Stream& s) {
    s.u8(id);
    s.str(name);
    s.bytes(look, sizeof look);
    return s.ok();
}

template <class Stream>
bool Roster::serialize(Stream& s) {
    return serializeList(s, players);
}
QV_RECORD_IO(Roster)

#undef QV_RECORD_IO

}  // namespace net
