// Taking datagrams off the socket. The tick takes everything that waits; between
// ticks the server sleeps, but when the socket fills fast (a flood) it wakes often
// enough to empty it before the system's buffer overflows and drops datagrams of
// good players with the junk. A server without a flood sleeps once per tick.

#include <algorithm>

#include "server/clock/steady_clock.h"
#include "server/core/game_server.h"

namespace {

// Up to a full server's states per system call.
constexpr size_t kReceiveBatch = 32;

}  // namespace

void GameServer::takeWaiting() {
    int64_t now = steadyNanoseconds();
    SocketLoad load;
    if (socket_.receiveLoad(load)) {
        readInterval_ =
            nextReadInterval(load.queued, load.capacity, now - lastRead_, kTickNanoseconds);
        // The system's own count: what it dropped while the queue was full and
        // its buffer overflowed.
        counters_.dropped[size_t(DropReason::QueueFull)] = load.dropped;
    }
    lastRead_ = now;

    uint8_t buffers[kReceiveBatch][kMaxDatagramSize];
    Datagram batch[kReceiveBatch];
    for (size_t i = 0; i < kReceiveBatch; ++i) batch[i].bytes = buffers[i];
    // A full queue leaves the rest to the system, which drops what it cannot hold.
    while (!incoming_.full()) {
        size_t count = socket_.receiveMany(batch, kReceiveBatch, kMaxDatagramSize);
        if (count == 0) break;
        for (size_t i = 0; i < count; ++i) {
            ByteReader reader(batch[i].bytes, batch[i].size);
            net::PacketType type;
            if (net::readHeader(reader, type)) {
                incoming_.push(batch[i].address, batch[i].bytes, batch[i].size);
            } else {
                counters_.dropped[size_t(DropReason::BadHeader)] += 1;
            }
        }
    }
}

void GameServer::idleUntil(int64_t deadline) {
    for (;;) {
        int64_t wake = std::min(deadline, lastRead_ + readInterval_);
        sleepUntil(wake);
        if (wake >= deadline) return;
        takeWaiting();
    }
}
