#pragma once

// Datagrams taken off the socket before the tick that handles them, and how
// long the socket may be left alone between two reads.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "server/socket/udp_socket.h"

// Longer datagrams are cut to this size as they are read.
constexpr size_t kMaxDatagramSize = 2048;

// A bounded queue of datagrams in arrival order. When it is full, further
// datagrams are refused and those already queued are kept. Its storage is
// reserved once and only touched as it fills, so a server without a flood
// does not pay for the room it keeps for one.
class ReceiveQueue {
  public:
    static constexpr size_t kDefaultDatagrams = 8192;
    static constexpr size_t kDefaultBytes = size_t(2) << 20;

    explicit ReceiveQueue(size_t maxDatagrams = kDefaultDatagrams, size_t maxBytes = kDefaultBytes);

    // Copies the datagram in; false, and nothing kept, when there is no room.
    bool push(const NetAddress& from, const uint8_t* bytes, size_t size);

    // No room for another datagram of the largest size.
    bool full() const;
    size_t size() const { return entries_.size(); }
    // The i-th datagram in arrival order; its bytes stay valid until clear().
    Datagram at(size_t i) const;
    void clear();

  private:
    struct Entry {
        NetAddress from;
        size_t offset;
        size_t size;
    };
    size_t maxDatagrams_;
    size_t maxBytes_;
    size_t used_ = 0;
    std::unique_ptr<uint8_t[]> bytes_;
    std::vector<Entry> entries_;
};

// How long, in nanoseconds, the socket may be left unread: the time in which, at
// the rate it filled since the last read (queued bytes of its capacity in
// elapsed nanoseconds), it would reach an eighth of its capacity, which leaves
// room for bursts and for a wake-up that comes late on a busy machine. At most
// longest (a tick: no read between ticks), at least a fifth of a millisecond.
int64_t nextReadInterval(size_t queued, size_t capacity, int64_t elapsed, int64_t longest);
