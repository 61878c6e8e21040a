#pragma once

// Tells the Agones SDK sidecar of a game server pod that this server is ready
// and, while its tick loop runs, healthy: "POST /ready" until the sidecar
// answers (it may start after the server), then "POST /health" every health
// interval while the tick loop has beaten since the last one, so a stuck loop
// stops the pings and the fleet replaces the server. It also tells who plays:
// Allocated ("POST /allocate") while humans play, Ready again when the last one
// has left, and their number as the label qv.players and the counter "players"
// (where the GameServer declares one), each call at most once a players
// interval and only when its value changed; a failed call is tried again at the
// next interval. The calls run on a thread of their own; the tick loop only
// bumps a counter and stores the number of humans.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

struct AgonesTimings {
    double healthInterval = 2.0;  // seconds between health pings
    double readyRetry = 1.0;      // seconds between ready attempts while unanswered
    double requestTimeout = 0.5;  // for each whole request
    // Seconds between two looks at the number of humans: a burst of joins and
    // leaves makes at most one call of each kind in that time.
    double playersInterval = 1.0;
};

// The label and the counter that carry the number of humans on the GameServer.
constexpr const char* kPlayersLabel = "qv.players";
constexpr const char* kPlayersCounter = "players";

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

    // Starts the thread: ready first, then the health pings and the players.
    void start();
    // From the tick loop: the loop is alive. Never blocks.
    void beat() { beats_.fetch_add(1, std::memory_order_relaxed); }
    // From the tick loop: the humans playing now (bots never count). Never blocks.
    void setHumans(size_t humans) { humans_.store(humans, std::memory_order_relaxed); }
    // Stops and joins the thread; no call starts after it returns. Safe to repeat.
    void stop();

  private:
    void run();
    // Waits for the given seconds or a stop (through wait_ when one was given);
    // true when stopped.
    bool waitOrStop(double seconds);
    // One call; logs the first failure of a run of failures of that call, and
    // its recovery. Returns the status code, or -1 when nothing answered.
    int call(const std::string& method, const std::string& path, const std::string& body);
    bool succeeded(const std::string& method, const std::string& path,
                   const std::string& body = "{}");
    // Brings what the sidecar was told about the humans up to date.
    void reportHumans();

    // What the sidecar was last told; -1: nothing yet.
    struct Reported {
        bool allocated = false;
        int64_t label = -1;
        int64_t counter = -1;
        bool counterOffered = true;  // until the sidecar says there is no such counter
    };

    uint16_t port_;
    std::function<void(const std::string&)> log_;
    AgonesTimings timings_;
    AgonesWait wait_;
    std::atomic<uint64_t> beats_{0};
    std::atomic<size_t> humans_{0};
    Reported reported_;  // the client's thread alone
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::map<std::string, bool> failing_;  // by "METHOD /path": the last call failed
    std::thread thread_;
};
