#pragma once

// Which refused admin tokens reach the log: one line a second per client
// address at most, so a client guessing tokens cannot flood the log, while an
// admin still sees who tried. What is not logged is counted on the line that
// follows and, always, in the endpoint's metrics.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

class RefusalLog {
  public:
    using Clock = std::chrono::steady_clock;
    // Addresses remembered at once; past this, refusals from new addresses are
    // counted but not logged until older entries expire.
    static constexpr size_t kMaxAddresses = 1024;

    // The log line for a refusal from client ("IP:port") at now, or "" when it
    // is only counted. Safe from any thread.
    std::string refused(const std::string& client, Clock::time_point now);

  private:
    struct Entry {
        Clock::time_point lastLine;
        uint64_t unlogged = 0;
    };
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> byAddress_;
};
