#pragma once

// A deterministic bad network for one direction of traffic: datagrams go in,
// and some never come out, some come out twice and some come out after later
// ones. Every decision comes from a seeded generator in the order the datagrams
// arrive, so the same seed and the same traffic give the same faults. The load
// tool puts one link on each direction of every simulated player; tests use it
// to show the protocol survives loss, duplicates and reordering.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <random>
#include <vector>

namespace net {

// Probabilities from 0 to 1, each drawn per datagram.
struct NetworkFaults {
    double loss = 0;       // the datagram is dropped
    double duplicate = 0;  // it is delivered twice
    double reorder = 0;    // it is held back behind the next one to three datagrams
    uint64_t seed = 1;

    bool any() const { return loss > 0 || duplicate > 0 || reorder > 0; }
};

// What a link has done so far.
struct LinkCounts {
    uint64_t received = 0;
    uint64_t dropped = 0;
    uint64_t duplicated = 0;
    uint64_t reordered = 0;
    uint64_t delivered = 0;
};

class LossyLink {
  public:
    // A held datagram leaves after this many steps even when no later datagram
    // passes it, so a quiet link never keeps one for good.
    static constexpr int kMaxHeldSteps = 6;
    static constexpr size_t kMaxHeld = 64;

    LossyLink() : LossyLink(NetworkFaults{}) {}
    explicit LossyLink(const NetworkFaults& faults);

    // Hands one datagram to the link; what leaves is collected with next().
    void send(const uint8_t* bytes, size_t size);
    void send(const std::vector<uint8_t>& bytes) { send(bytes.data(), bytes.size()); }

    // One step of the caller's clock: datagrams held too long leave.
    void step();

    // The next datagram to leave, in leaving order; false when none is ready.
    bool next(std::vector<uint8_t>& out);

    const LinkCounts& counts() const { return counts_; }

  private:
    struct Held {
        std::vector<uint8_t> bytes;
        int passesLeft = 0;  // later datagrams still to overtake it
        int stepsLeft = 0;
    };

    double draw();
    void pass(std::vector<uint8_t> bytes);
    template <class Due>
    void releaseWhere(Due due);

    NetworkFaults faults_;
    std::mt19937_64 random_;
    std::deque<std::vector<uint8_t>> ready_;
    std::vector<Held> held_;
    LinkCounts counts_;
};

// A fixed delay for one direction of traffic: a datagram leaves once the
// caller's clock has moved on by the delay. Together, one on each direction
// make a link of a given round-trip time. It holds at most kMaxHeld datagrams;
// more are dropped, as a full router queue would.
class DelayLine {
  public:
    static constexpr size_t kMaxHeld = 4096;

    explicit DelayLine(double seconds = 0) : delay_(seconds) {}
    void send(const uint8_t* bytes, size_t size, double now);
    // The next datagram whose time has come at now; false when none has.
    bool next(double now, std::vector<uint8_t>& out);

  private:
    struct Held {
        double due = 0;
        std::vector<uint8_t> bytes;
    };
    double delay_;
    std::deque<Held> held_;
};

// A seed of its own for each link of a run, derived from the run's seed.
uint64_t linkSeed(uint64_t runSeed, uint64_t linkIndex);

}  // namespace net
