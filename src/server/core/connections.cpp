// The server's side of a connection: draining the socket, the hello/welcome
// exchange, the state a client sends every frame, and leaving.

#include <cmath>
#include <string>

#include "server/core/game_server.h"
#include "shared/net/join.h"

namespace {

// Names are cut to this many bytes after the unprintable ones are removed.
constexpr size_t kMaxNameLength = 20;
// Built once, when the program starts, from the protocol version this server speaks.
const std::string kVersionMismatch = net::versionMismatchReason(net::kProtocolVersion);
const std::string kRequiresCookie = "this server requires protocol 12: please update your game";

// Keeps printable ASCII only, at most 20 bytes; an empty result becomes "player".
std::string cleanName(const std::string& raw) {
    std::string name;
    for (char c : raw) {
        // Every byte outside printable ASCII is dropped, including each byte of a multi-byte UTF-8
        // character. For example, "Zoë" becomes "Zo".
        if (c >= 32 && c <= 126) name += c;
    }
    // Cut after filtering, so the limit counts only the bytes that are kept.
    if (name.size() > kMaxNameLength) name.resize(kMaxNameLength);
    return name.empty() ? "player" : name;
}

bool isServerPacket(net::PacketType type) {
    // Relies on the server's own packet types lying next to each other in the enum, from
    // ServerInfo to Challenge.
    return type >= net::PacketType::ServerInfo && type <= net::PacketType::Challenge;
}

// What a real client sends once it has its welcome, and a spoofed hello's
// sender never does.
bool answersWelcome(net::PacketType type) {
    return type == net::PacketType::State || type == net::PacketType::Fire ||
           type == net::PacketType::MapRequest || type == net::PacketType::Leave;
}

}  // namespace

void GameServer::receive() {
    // What was taken between ticks comes first: the queue keeps arrival order.
    takeWaiting();
    for (size_t i = 0; i < incoming_.size(); ++i) {
        Datagram d = incoming_.at(i);
        handleDatagram(d.address, d.bytes, d.size);
    }
    incoming_.clear();
    // Run after handling, so a client heard from this tick is not dropped for silence.
    dropSilentClients();
}

void GameServer::handleDatagram(const NetAddress& from, const uint8_t* bytes, size_t size) {
    ByteReader reader(bytes, size);
    net::PacketType type;
    // A datagram without a readable header is ignored and not counted.
    if (!net::readHeader(reader, type)) return;
    // Counted before any filtering, so refused queries and hellos still show in the traffic
    // totals.
    counters_.datagramsIn[uint8_t(type)] += 1;
    counters_.bytesIn[uint8_t(type)] += size;

    switch (type) {
        case net::PacketType::Query:
            // A banned address's query is counted and left unanswered. A banned hello is refused
            // later, in handleHello, with the ban's reason.
            if (banOf(from.ip)) {
                counters_.dropped[size_t(DropReason::Banned)] += 1;
                return;
            }
            // Queries and hellos come from strangers, so they are handled before the known-client
            // lookup. Every other type needs a connected address.
            if (queryAllowed(from)) handleQuery(from, reader);
            return;
        case net::PacketType::Hello:
            if (helloAllowed(from)) handleHello(from, reader);
            return;
        default:
            break;
    }

    Client* client = known(from);
    if (!client) return;
    // The server's own packet types never come from a real client: an echo or a
    // second server sending them back must not keep a ghost connection alive.
    if (isServerPacket(type)) return;
    // Any packet from a client keeps it from timing out, but only the four answersWelcome types
    // mark it as answered.
    client->lastHeard = time_;
    if (answersWelcome(type)) client->answered = true;
    switch (type) {
        case net::PacketType::MapRequest:
            handleMapRequest(from, reader);
            break;
        case net::PacketType::State:
            handleState(*client, reader);
            break;
        case net::PacketType::Fire:
            handleFire(*client, reader);
            break;
        case net::PacketType::Leave:
            // The index comes from the client's place in the vector. The pointer is dangling once
            // dropClient erases it, so nothing after this uses it.
            dropClient(size_t(client - clients_.list.data()), "left", DisconnectReason::Left);
            break;
        default:
            break;
    }
}

const GameServer::Client* GameServer::findClient(const NetAddress& address) const {
    // A linear scan, with at most one client per player slot.
    for (const Client& c : clients_.list) {
        if (c.address == address) return &c;
    }
    return nullptr;
}

void GameServer::deliver(const NetAddress& from, const uint8_t* bytes, size_t size) {
    // Nothing is handled here; the datagram waits for the next receive.
    incoming_.push(from, bytes, size);
}

GameServer::Client* GameServer::clientOf(const ServerPlayer& player) {
    // Bots never have a client, so the scan is skipped for them.
    if (player.bot) return nullptr;
    for (Client& c : clients_.list) {
        if (c.playerId == player.id) return &c;
    }
    return nullptr;
}

void GameServer::handleHello(const NetAddress& from, ByteReader& reader) {
    net::Hello hello;
    bool complete = hello.read(reader);
    std::string name = cleanName(hello.name);
    // An incomplete hello is dropped without any answer.
    if (!complete) return;

    // A known address gets its welcome again and no second slot. This happens before the ban and
    // version checks.
    if (Client* repeated = known(from)) {
        // A repeated hello: the welcome was probably lost.
        repeated->lastHeard = time_;
        sendWelcome(*repeated);
        return;
    }
    if (const Ban* ban = banOf(from.ip)) {
        reject(from, "banned: " + ban->reason);
        return;
    }
    // A valid cookie proves the address: such a client counts as answered at once.
    bool proven = false;
    // A protocol-12 hello must carry a valid cookie. Without one, a Challenge has already been
    // sent, and the client must hello again with that cookie. The older protocol is allowed only
    // when the config does not require the challenge; every other version is told of the mismatch.
    if (hello.protocol == net::kCookieProtocolVersion) {
        if (!cookieAccepted(from, hello)) return;
        proven = true;
    } else if (hello.protocol != net::kProtocolVersion) {
        reject(from, kVersionMismatch);
        return;
    } else if (config_.requireChallenge) {
        reject(from, kRequiresCookie);
        return;
    }
    // Counts clients by IP alone, whatever the port; 0 turns the cap off. With a cap of 2, a third
    // hello from the same IP is refused.
    if (config_.maxPerAddress > 0) {
        int32_t fromThere = 0;
        for (const Client& c : clients_.list) fromThere += c.address.ip == from.ip;
        if (fromThere >= config_.maxPerAddress) {
            reject(from, "too many players from your address");
            return;
        }
    }

    // This may drop the oldest unanswered connection or remove a bot to make room.
    ServerPlayer* slot = slotForNewcomer();
    if (!slot) {
        reject(from, "server full");
        return;
    }
    // Cleared first so nothing of the slot's previous player survives.
    resetSlot(*slot);
    slot->active = true;
    slot->name = name;
    slot->look = {hello.look[0], hello.look[1], hello.look[2]};

    Client client;
    client.address = from;
    client.playerId = slot->id;
    client.lastHeard = time_;
    // A cookie already proved the address. Any other newcomer must answer within kUnansweredTicks
    // or it is dropped.
    client.answered = proven;
    client.joinTick = tick_;
    clients_.list.push_back(std::move(client));
    counters_.connects += 1;
    // back(), because push_back may have moved the vector's elements. The welcome goes out before
    // the join message and the mode's hook, which by default spawns the player.
    sendWelcome(clients_.list.back());
    message(name + " joined");
    mode_->onPlayerJoin(*this, *slot);
}

void GameServer::handleState(Client& client, ByteReader& reader) {
    net::ClientState state;
    if (!state.read(reader)) return;
    // Sequence numbers must rise, so old or repeated states are dropped before they count toward
    // loss or round trip.
    if (state.sequence <= client.stateSequence) return;  // old or repeated
    measureState(client, state.sequence, state.ack);
    client.stateSequence = state.sequence;

    // Event ids rise from oldest to newest, so popping from the front removes exactly the
    // acknowledged ones.
    while (!client.events.empty() && client.events.front().id <= state.ack) {
        client.events.pop_front();
    }

    ServerPlayer& p = players_[client.playerId];
    // The vote is taken from every fresh state, even from a dead player.
    vote(p, state.vote);

    // Positions count only from a client that knows of its player's latest spawn.
    if (!p.alive || state.ack < client.spawnEvent) return;
    // A non-finite position is ignored, together with the angles, flags and weapon of that state.
    if (!math::isFinite(state.position)) return;
    p.position = state.position;
    p.yaw = state.yaw;
    p.pitch = state.pitch;
    // Only the movement bits a client may set are kept.
    p.stateFlags = state.stateFlags & net::kMovementFlagsMask;
    // An out-of-range weapon index leaves the current weapon as it was.
    if (state.weapon < kWeaponCount) p.weapon = state.weapon;
}

void GameServer::reject(const NetAddress& to, const std::string& reason) {
    send(to, net::Reject{reason});
}

void GameServer::sendWelcome(const Client& client) {
    net::Welcome welcome;
    welcome.playerId = client.playerId;
    welcome.mode = config_.mode;
    // Size and chunk count tell the client what to download for the map, and revision tells which
    // map in play it is.
    welcome.mapSize = uint32_t(map_.encoded.size());
    welcome.chunkCount = uint16_t(net::mapChunkCount(map_.encoded.size()));
    welcome.mapRevision = map_.revision;
    send(client.address, welcome);
}

void GameServer::dropClient(size_t index, const std::string& reason, DisconnectReason why) {
    counters_.disconnects[size_t(why)] += 1;
    // Read before the erase, which shifts every later client down by one index.
    uint8_t playerId = clients_.list[index].playerId;
    clients_.list.erase(clients_.list.begin() + std::ptrdiff_t(index));
    removePlayer(players_[playerId], reason);
}

void GameServer::sendPacket(const NetAddress& to) {
    // Only a datagram the socket accepted is counted as sent.
    if (socket_.sendTo(to, packet_.data.data(), packet_.data.size())) {
        countSent(packet_.data.data(), packet_.data.size());
    }
}

void GameServer::countSent(const uint8_t* bytes, size_t size) {
    if (size < net::kHeaderSize) return;
    // The header is the magic followed by one type byte, so the type is the header's last byte.
    uint8_t type = bytes[net::kHeaderSize - 1];  // after the four bytes of the magic
    counters_.datagramsOut[type] += 1;
    counters_.bytesOut[type] += size;
}
