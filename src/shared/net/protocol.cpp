#include "shared/net/protocol.h"

namespace net {

void writeHeader(ByteWriter& w, PacketType type) {
    w.u32(kMagic);
    w.u8(uint8_t(type));
}

bool readHeader(ByteReader& r, PacketType& type) {
    uint32_t magic = r.u32();
    if (!r.ok || magic != kMagic) return false;
    uint8_t value = r.u8();
    type = PacketType(value);
    return r.ok;
}

void Query::write(ByteWriter& w) const {
    w.u32(token);
}

bool Query::read(ByteReader& r) {
    token = r.u32();
    return r.ok;
}

void ServerInfo::write(ByteWriter& w) const {
    w.u32(token);
    w.u16(protocol);
    w.str(name);
    w.str(mode);
    w.str(map);
    w.u8(players);
    w.u8(maxPlayers);
    w.u8(bots);
    w.u16(timeLeft);
    w.str(release);
}

bool ServerInfo::read(ByteReader& r) {
    token = r.u32();
    protocol = r.u16();
    name = r.str();
    mode = r.str();
    map = r.str();
    players = r.u8();
    maxPlayers = r.u8();
    bots = r.u8();
    timeLeft = r.u16();
    release = r.str();
    return r.ok;
}

void ClientState::write(ByteWriter& w) const {
    w.u32(sequence);
    w.u32(ack);
    w.vec3(position);
    w.f32(yaw);
    w.f32(pitch);
    w.u8(stateFlags);
    w.u8(weapon);
    w.u8(vote);
}

bool ClientState::read(ByteReader& r) {
    sequence = r.u32();
    ack = r.u32();
    position = r.vec3();
    yaw = r.f32();
    pitch = r.f32();
    stateFlags = r.u8();
    weapon = r.u8();
    vote = r.u8();
    return r.ok;
}

void FireMessage::write(ByteWriter& w) const {
    w.u32(sequence);
    w.u8(weapon);
    w.vec3(origin);
    w.vec3(direction);
    w.vec3(relay);
    w.u8(target);
    w.u8(headshot ? 1 : 0);
}

bool FireMessage::read(ByteReader& r) {
    sequence = r.u32();
    weapon = r.u8();
    origin = r.vec3();
    direction = r.vec3();
    relay = r.vec3();
    target = r.u8();
    headshot = r.u8() != 0;
    return r.ok;
}

size_t Event::wireSize() const {
    switch (EventKind(kind)) {
        case EventKind::Shot:
            return 45;
        case EventKind::Spawn:
            return 25;
        case EventKind::Message:
            return 10 + text.size();
        default:
            return 9;
    }
}

void Event::write(ByteWriter& w) const {
    w.u32(id);
    w.u8(kind);
    w.u8(who);
    w.u8(what);
    w.u8(amount);
    w.u8(flags);
    switch (EventKind(kind)) {
        case EventKind::Shot:
            w.vec3(origin);
            w.vec3(end);
            w.vec3(relay);
            break;
        case EventKind::Spawn:
            w.vec3(origin);
            w.f32(value);
            break;
        case EventKind::Message:
            w.str(text);
            break;
        default:
            break;
    }
}

bool Event::read(ByteReader& r) {
    id = r.u32();
    kind = r.u8();
    who = r.u8();
    what = r.u8();
    amount = r.u8();
    flags = r.u8();
    switch (EventKind(kind)) {
        case EventKind::Shot:
            origin = r.vec3();
            end = r.vec3();
            relay = r.vec3();
            break;
        case EventKind::Spawn:
            origin = r.vec3();
            value = r.f32();
            break;
        case EventKind::Message:
            text = r.str();
            break;
        case EventKind::Hit:
        case EventKind::MatchEnd:
        case EventKind::MatchStart:
            break;
        default:
            return false;
    }
    return r.ok;
}

void Snapshot::write(ByteWriter& w) const {
    writeState(w);
    w.u8(uint8_t(events.size()));
    for (const Event& e : events) e.write(w);
}

void Snapshot::writeState(ByteWriter& w) const {
    w.u32(time);
    w.u8(intermission);
    w.u16(clock);
    w.u16(scoreLimit);
    w.u8(mapRevision);
    w.u8(uint8_t(candidates.size()));
    for (const VoteCandidate& c : candidates) {
        w.str(c.name);
        w.u8(c.votes);
    }
    w.u8(uint8_t(players.size()));
    for (const SnapshotPlayer& p : players) {
        w.u8(p.id);
        w.u8(p.flags);
        w.vec3(p.position);
        w.f32(p.yaw);
        w.f32(p.pitch);
        w.u8(p.health);
        w.u16(uint16_t(p.score));
        w.u16(p.kills);
        w.u16(p.deaths);
        w.u8(p.weapon);
    }
}

bool Snapshot::read(ByteReader& r) {
    time = r.u32();
    intermission = r.u8();
    clock = r.u16();
    scoreLimit = r.u16();
    mapRevision = r.u8();
    candidates.resize(r.u8());
    for (VoteCandidate& c : candidates) {
        c.name = r.str();
        c.votes = r.u8();
    }
    if (!r.ok) return false;
    players.assign(r.u8(), SnapshotPlayer{});
    for (SnapshotPlayer& p : players) {
        p.id = r.u8();
        p.flags = r.u8();
        p.position = r.vec3();
        p.yaw = r.f32();
        p.pitch = r.f32();
        p.health = r.u8();
        p.score = int16_t(r.u16());
        p.kills = r.u16();
        p.deaths = r.u16();
        p.weapon = r.u8();
    }
    if (!r.ok) return false;
    events.assign(r.u8(), Event{});
    for (Event& e : events) {
        if (!e.read(r)) return false;
    }
    return r.ok;
}

void Hello::write(ByteWriter& w) const {
    w.u16(protocol);
    w.str(name);
    for (uint8_t b : look) w.u8(b);
    if (protocol == kCookieProtocolVersion) w.raw(cookie.data(), cookie.size());
}

bool Hello::read(ByteReader& r) {
    protocol = r.u16();
    name = r.str();
    for (uint8_t& b : look) b = r.u8();
    cookie.fill(0);
    if (protocol == kCookieProtocolVersion) {
        for (uint8_t& b : cookie) b = r.u8();
    }
    return r.ok;
}

void Challenge::write(ByteWriter& w) const {
    w.raw(cookie.data(), cookie.size());
}

bool Challenge::read(ByteReader& r) {
    for (uint8_t& b : cookie) b = r.u8();
    return r.ok;
}

void Reject::write(ByteWriter& w) const {
    w.str(reason);
}

bool Reject::read(ByteReader& r) {
    reason = r.str();
    return r.ok;
}

void Welcome::write(ByteWriter& w) const {
    w.u8(playerId);
    w.str(mode);
    w.u32(mapSize);
    w.u16(chunkCount);
    w.u8(mapRevision);
}

bool Welcome::read(ByteReader& r) {
    playerId = r.u8();
    mode = r.str();
    mapSize = r.u32();
    chunkCount = r.u16();
    mapRevision = r.u8();
    return r.ok;
}

void MapRequest::write(ByteWriter& w) const {
    w.u16(index);
    w.u8(mapRevision);
}

bool MapRequest::read(ByteReader& r) {
    index = r.u16();
    mapRevision = r.u8();
    return r.ok;
}

void MapChunk::write(ByteWriter& w) const {
    w.u16(index);
    w.u16(chunkCount);
    w.u8(mapRevision);
    w.raw(bytes.data(), bytes.size());
}

bool MapChunk::read(ByteReader& r) {
    index = r.u16();
    chunkCount = r.u16();
    mapRevision = r.u8();
    if (!r.ok) return false;
    bytes.assign(r.data + r.pos, r.data + r.size);
    r.pos = r.size;
    return true;
}

void Roster::write(ByteWriter& w) const {
    w.u8(uint8_t(players.size()));
    for (const RosterEntry& p : players) {
        w.u8(p.id);
        w.str(p.name);
        for (uint8_t b : p.look) w.u8(b);
    }
}

bool Roster::read(ByteReader& r) {
    players.resize(r.u8());
    for (RosterEntry& p : players) {
        p.id = r.u8();
        p.name = r.str();
        for (uint8_t& b : p.look) b = r.u8();
    }
    return r.ok;
}

}  // namespace net
