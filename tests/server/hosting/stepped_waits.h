#pragma once

// What the Agones client's tests share: its log lines, collected from its
// thread, and its waits, ended by the test one at a time.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/hosting/agones_client.h"

namespace hosting_test {

constexpr double kPatienceSeconds = 10;  // against hangs only

// Log lines, from the client's thread.
struct LogLines {
    void add(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    }
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

// The client's waits, ended by the test one at a time: each wait the client
// starts blocks until the test passes it, as if its time had run out.
class SteppedWaits {
  public:
    ~SteppedWaits() { finish(); }

    AgonesWait function() {
        return [this](double seconds) { return wait(seconds); };
    }

    // Waits until the client has started its n-th wait (counting from 1) and
    // returns the seconds it asked for; nothing if it does not come in time.
    std::optional<double> awaitWait(size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::duration<double>(kPatienceSeconds),
                               [&] { return asked_.size() >= n; })) {
            return std::nullopt;
        }
        return asked_[n - 1];
    }

    // Ends the oldest wait not yet ended.
    void pass() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++passed_;
        changed_.notify_all();
    }

    // Ends every wait with a stop, now and from now on.
    void finish() {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
        changed_.notify_all();
    }

    std::vector<double> asked() {
        std::lock_guard<std::mutex> lock(mutex_);
        return asked_;
    }

  private:
    bool wait(double seconds) {
        std::unique_lock<std::mutex> lock(mutex_);
        asked_.push_back(seconds);
        size_t mine = asked_.size();
        changed_.notify_all();
        changed_.wait(lock, [&] { return passed_ >= mine || finished_; });
        return passed_ < mine;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<double> asked_;
    size_t passed_ = 0;
    bool finished_ = false;
};

}  // namespace hosting_test
