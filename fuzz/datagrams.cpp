// Hostile datagrams against one long-lived server. Each input is a run of
// datagrams, each written as a sender byte (one of eight loopback addresses), a
// length byte and that many bytes. The server's socket is closed right after
// start, so nothing ever goes out on the network; between inputs the server
// runs one tick, so clients join, leave, time out and events pile up across
// inputs. The datagrams of an input are queued as if the socket had taken them
// and handled by the next tick. After every input the connection invariants hold.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_server.h"
#include "server/core/game_server.h"

namespace {

constexpr size_t kSenders = 8;

GameServer& server() {
    return fuzzServer();
}

NetAddress sender(uint8_t pick) {
    return NetAddress{uint32_t(0x7F000001u + pick % kSenders), uint16_t(40000 + pick % kSenders)};
}

void check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "broken invariant: %s\n", what);
    std::abort();
}

void checkInvariants(const GameServer& s) {
    check(s.clients().size() <= kMaxPlayers, "more clients than player slots");
    bool slotTaken[kMaxPlayers] = {};
    for (size_t i = 0; i < s.clients().size(); ++i) {
        const GameServer::Client& c = s.clients()[i];
        check(c.events.size() <= kEventQueueLimit, "event queue over its limit");
        check(c.playerId < kMaxPlayers, "player id out of range");
        const ServerPlayer& p = s.players()[c.playerId];
        check(p.active && !p.bot, "client without an active human slot");
        check(!slotTaken[c.playerId], "two clients share a slot");
        slotTaken[c.playerId] = true;
        for (size_t j = 0; j < i; ++j) {
            check(!(s.clients()[j].address == c.address), "two clients share an address");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GameServer& s = server();
    size_t pos = 0;
    while (pos + 2 <= size) {
        NetAddress from = sender(data[pos]);
        size_t length = data[pos + 1];
        pos += 2;
        if (length > size - pos) length = size - pos;
        s.deliver(from, data + pos, length);
        pos += length;
    }
    s.step();  // handles what was delivered; the closed socket receives and sends nothing
    checkInvariants(s);
    return 0;
}
