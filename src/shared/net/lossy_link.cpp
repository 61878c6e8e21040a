#include "shared/net/lossy_link.h"

#include <utility>

namespace net {

LossyLink::LossyLink(const NetworkFaults& faults) : faults_(faults), random_(faults.seed) {}

// Uniform in [0, 1) from the generator's raw output, so the sequence is the
// same whatever the standard library's distributions do.
double LossyLink::draw() {
    return double(random_() >> 11) * (1.0 / 9007199254740992.0);
}

void LossyLink::send(const uint8_t* bytes, size_t size) {
    ++counts_.received;
    if (draw() < faults_.loss) {
        ++counts_.dropped;
        return;
    }
    std::vector<uint8_t> copy(bytes, bytes + size);
    if (draw() < faults_.duplicate) {
        ++counts_.duplicated;
        pass(copy);
    }
    pass(std::move(copy));
}

void LossyLink::pass(std::vector<uint8_t> bytes) {
    // Datagrams already held are overtaken by this one.
    for (Held& held : held_) --held.passesLeft;
    bool holdBack = draw() < faults_.reorder;
    int overtakers = 1 + int(draw() * 3);  // drawn always, to keep the sequence fixed
    if (holdBack && held_.size() < kMaxHeld) {
        ++counts_.reordered;
        held_.push_back(Held{std::move(bytes), overtakers, kMaxHeldSteps});
    } else {
        ready_.push_back(std::move(bytes));
        ++counts_.delivered;
    }
    releaseWhere([](const Held& held) { return held.passesLeft <= 0; });
}

void LossyLink::step() {
    for (Held& held : held_) --held.stepsLeft;
    releaseWhere([](const Held& held) { return held.stepsLeft <= 0; });
}

// Oldest first, so datagrams held together leave in their own order.
template <class Due>
void LossyLink::releaseWhere(Due due) {
    for (size_t i = 0; i < held_.size();) {
        if (!due(held_[i])) {
            ++i;
            continue;
        }
        ready_.push_back(std::move(held_[i].bytes));
        held_.erase(held_.begin() + std::ptrdiff_t(i));
        ++counts_.delivered;
    }
}

bool LossyLink::next(std::vector<uint8_t>& out) {
    if (ready_.empty()) return false;
    out = std::move(ready_.front());
    ready_.pop_front();
    return true;
}

uint64_t linkSeed(uint64_t runSeed, uint64_t linkIndex) {
    // splitmix64 of the pair: nearby indexes give unrelated streams.
    uint64_t z = runSeed + 0x9E3779B97F4A7C15ull * (linkIndex + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

void DelayLine::send(const uint8_t* bytes, size_t size, double now) {
    if (held_.size() >= kMaxHeld) return;
    held_.push_back(Held{now + delay_, std::vector<uint8_t>(bytes, bytes + size)});
}

bool DelayLine::next(double now, std::vector<uint8_t>& out) {
    // One delay for all: datagrams leave in the order they came.
    if (held_.empty() || held_.front().due > now) return false;
    out = std::move(held_.front().bytes);
    held_.pop_front();
    return true;
}

}  // namespace net
