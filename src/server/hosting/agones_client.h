#pragma once

// Tells the Agones SDK sidecar of a game server pod that this server is ready
// and, while its tick loop runs, healthy: "POST /ready" until the sidecar
// answers (it may start after the server), then "POST /health" every health
// interval while the tick loop has beaten since the last one, so a stuck loop
// stops the pings and the fleet replaces the server. The calls run on a thread
// of their own; the tick loop only bumps a counter.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

struct AgonesTimings {
    double healthInterval = 2.0;  // seconds between health pings
    double readyRetry = 1.0;      // seconds between ready attempts while unanswered
    double requestTimeout = 0.5;  // for each whole request
};

// What the client's thread does between two calls: wait the given seconds, or
// less once stop() is called; true when it should stop. Without one the client
// sleeps on a condition variable that stop() wakes. Tests hand their own, to
// step the client by hand; such a wait must return true once the test is done,
// since stop() waits for the thread.
using AgonesWait = std::function<bool(double seconds)>;

class AgonesClient {
  public:
    // log receives one line at a time, without a newline, from the client's thread.
    AgonesClient(uint16_t port, std::function<void(const std::string&)> log,
                 AgonesTimings timings = {}, AgonesWait wait = {});
    ~AgonesClient();
    AgonesClient(const AgonesClient&) = delete;
    AgonesClient& operator=(const AgonesClient&) = delete;

    // Starts the thread: ready first, then the health pings.
    void start();
    // From the tick loop: the loop is alive. Never blocks.
    void beat() { beats_.fetch_add(1, std::memory_order_relaxed); }
    // Stops and joins the thread; no call starts after it returns. Safe to repeat.
    void stop();

  private:
    void run();
    // Waits for the given seconds or a stop (through wait_ when one was given);
    // true when stopped.
    bool waitOrStop(double seconds);
    // One POST; logs the first failure of a run of failures, and the recovery.
    bool post(const std::string& path);

    uint16_t port_;
    std::function<void(const std::string&)> log_;
    AgonesTimings timings_;
    AgonesWait wait_;
    std::atomic<uint64_t> beats_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool failing_ = false;
    std::thread thread_;
};
