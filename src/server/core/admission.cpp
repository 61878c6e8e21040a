// What strangers may ask of the server, and what it costs it: rate limits on
// hellos and queries, the cookie of the protocol-12 join, and connections that
// never answer their welcome, which give way to newcomers and go after 2 s. A
// client is its UDP address, and a forged address costs an attacker nothing:
// none of this may let spoofed datagrams hold slots or draw large answers.

#include "server/core/game_server.h"

namespace {

const std::string kNeverAnswered = "dropped: never answered";

}  // namespace

bool GameServer::helloAllowed(const NetAddress& from) {
    if (helloBuckets_.take(from.ip, time)) return true;
    countDrop(drops.helloRateLimited);
    return false;
}

bool GameServer::queryAllowed(const NetAddress& from) {
    if (!queryBuckets_.take(from.ip, time)) {
        countDrop(drops.queryRateLimited);
        return false;
    }
    if (!allQueries_.take(kTotalQueryLimit, time)) {
        countDrop(drops.queryTotalLimited);
        return false;
    }
    return true;
}

bool GameServer::cookieAccepted(const NetAddress& from, const net::Hello& hello) {
    if (cookies_.valid(from, hello.cookie, time)) return true;
    // Header and cookie: always smaller than the hello, so nothing to amplify.
    net::Challenge challenge;
    challenge.cookie = cookies_.make(from, AddressCookies::windowAt(time));
    packet_.data.clear();
    net::writeHeader(packet_, net::PacketType::Challenge);
    challenge.write(packet_);
    send(from, packet_);
    return false;
}

ServerPlayer* GameServer::slotForNewcomer() {
    if (ServerPlayer* free = freeSlot()) return free;
    // Clients keep join order: the first unanswered one is the oldest.
    for (size_t i = 0; i < clients.size(); ++i) {
        if (clients[i].answered) continue;
        uint8_t id = clients[i].playerId;
        countDrop(drops.neverAnswered);
        dropClient(i, kNeverAnswered);
        return &players[id];
    }
    for (ServerPlayer& p : players) {
        if (p.active && p.bot) {
            removePlayer(p, "");
            return &p;
        }
    }
    return nullptr;
}

void GameServer::dropSilentClients() {
    // Backwards, so erasing keeps the earlier indexes valid.
    for (size_t i = clients.size(); i-- > 0;) {
        const Client& c = clients[i];
        if (!c.answered && tick - c.joinTick >= kUnansweredTicks) {
            countDrop(drops.neverAnswered);
            dropClient(i, kNeverAnswered);
        } else if (time - c.lastHeard > kClientTimeout) {
            dropClient(i, "timed out");
        }
    }
}
