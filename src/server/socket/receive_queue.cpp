/*
 * Keeps received datagrams in one preallocated byte block, indexed by offset and size, and works
 * out how long a socket read may wait.
 */
#include "server/socket/receive_queue.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int64_t kShortestReadInterval = 200'000;

}  // namespace

ReceiveQueue::ReceiveQueue(size_t maxDatagrams, size_t maxBytes)
    : maxDatagrams_(maxDatagrams), maxBytes_(maxBytes), bytes_(new uint8_t[maxBytes]) {
    entries_.reserve(maxDatagrams);
}

bool ReceiveQueue::push(const NetAddress& from, const uint8_t* bytes, size_t size) {
    // The free space is computed as maxBytes_ - used_, which cannot wrap because used_ never
    // exceeds maxBytes_.
    if (entries_.size() >= maxDatagrams_ || size > maxBytes_ - used_) return false;
    if (size > 0) std::memcpy(bytes_.get() + used_, bytes, size);
    entries_.push_back({from, used_, size});
    used_ += size;
    return true;
}

bool ReceiveQueue::full() const {
    // The queue counts as full as soon as a largest-size datagram might not fit, even when a
    // smaller one still would.
    return entries_.size() >= maxDatagrams_ || maxBytes_ - used_ < kMaxDatagramSize;
}

Datagram ReceiveQueue::at(size_t i) const {
    const Entry& e = entries_[i];
    return {e.from, bytes_.get() + e.offset, e.size};
}

// The byte block and the vector's room are kept; only the counts reset, which leaves the bytes of
// earlier Datagrams free to be overwritten.
void ReceiveQueue::clear() {
    entries_.clear();
    used_ = 0;
}

int64_t nextReadInterval(size_t queued, size_t capacity, int64_t elapsed, int64_t longest) {
    if (queued == 0 || capacity == 0 || elapsed <= 0) return longest;
    // Example: 100,000 bytes queued of an 800,000-byte capacity in 10 ms gives 10 ms × 100,000 /
    // 100,000 = 10 ms.
    double interval = double(elapsed) * (double(capacity) / 8) / double(queued);
    if (interval >= double(longest)) return longest;
    return std::max(kShortestReadInterval, int64_t(interval));
}
