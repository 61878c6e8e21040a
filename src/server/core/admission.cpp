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
    if (admission_.hellos.take(from.ip, time_)) return true;
    countDrop(admission_.drops.helloRateLimited);
    return false;
}

bool GameServer::queryAllowed(const NetAddress& from) {
    if (!admission_.queries.take(from.ip, time_)) {
        countDrop(admission_.drops.queryRateLimited);
        return false;
    }
    if (!admission_.allQueries.take(kTotalQueryLimit, time_)) {
        countDrop(admission_.drops.queryTotalLimited);
        return false;
    }
    return true;
}

bool GameServer::cookieAccepted(const NetAddress& from, const net::Hello& hello) {
    if (admission_.cookies.valid(from, hello.cookie, time_)) return true;
    // Header and cookie: always smaller than the hello, so nothing to amplify.
    net::Challenge challenge;
    challenge.cookie = admission_.cookies.make(from, AddressCookies::windowAt(time_));
    send(from, challenge);
    return false;
}

ServerPlayer* GameServer::slotForNewcomer() {
    if (ServerPlayer* free = freeSlot()) return free;
    // Clients keep join order: the first unanswered one is the oldest.
    for (size_t i = 0; i < clients_.list.size(); ++i) {
        if (clients_.list[i].answered) continue;
        uint8_t id = clients_.list[i].playerId;
        countDrop(admission_.drops.neverAnswered);
        dropClient(i, kNeverAnswered, DisconnectReason::Unanswered);
        return &players_[id];
    }
    for (ServerPlayer& p : players_) {
        if (p.active && p.bot) {
            removePlayer(p, "");
            return &p;
        }
    }
    return nullptr;
}

void GameServer::dropSilentClients() {
    // Backwards, so erasing keeps the earlier indexes valid.
    for (size_t i = clients_.list.size(); i-- > 0;) {
        const Client& c = clients_.list[i];
        if (!c.answered && tick_ - c.joinTick >= kUnansweredTicks) {
            countDrop(admission_.drops.neverAnswered);
            dropClient(i, kNeverAnswered, DisconnectReason::Unanswered);
        } else if (time_ - c.lastHeard > kClientTimeout) {
            dropClient(i, "timed out", DisconnectReason::TimedOut);
        }
    }
}
