#include "server/hosting/agones_client.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "server/hosting/http_post.h"

AgonesClient::AgonesClient(uint16_t port, std::function<void(const std::string&)> log,
                           AgonesTimings timings, AgonesWait wait)
    : port_(port), log_(std::move(log)), timings_(timings), wait_(std::move(wait)) {}

AgonesClient::~AgonesClient() {
    stop();
}

void AgonesClient::start() {
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { run(); });
}

void AgonesClient::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool AgonesClient::waitOrStop(double seconds) {
    if (wait_) {
        bool stopped = wait_(seconds);
        std::lock_guard<std::mutex> lock(mutex_);
        return stopped || stopping_;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    return wake_.wait_for(lock, std::chrono::duration<double>(seconds),
                          [this] { return stopping_; });
}

int AgonesClient::call(const std::string& method, const std::string& path,
                       const std::string& body) {
    std::string error;
    int status = httpRequest(port_, method, path, body, timings_.requestTimeout, error);
    bool ok = status >= 200 && status < 300;
    if (!ok && error.empty()) error = "HTTP status " + std::to_string(status);
    std::string what = method + " " + path;
    bool& failing = failing_[what];
    if (!ok && !failing) log_("agones: " + what + " failed: " + error);
    if (ok && failing) log_("agones: " + what + " answered again");
    failing = !ok;
    return status;
}

bool AgonesClient::succeeded(const std::string& method, const std::string& path,
                             const std::string& body) {
    int status = call(method, path, body);
    return status >= 200 && status < 300;
}

void AgonesClient::reportHumans() {
    int64_t humans = int64_t(humans_.load(std::memory_order_relaxed));
    // Allocated servers are kept when the fleet shrinks, and Ready ones handed to
    // the next allocation: the state follows whether anybody plays.
    bool playing = humans > 0;
    if (playing != reported_.allocated && succeeded("POST", playing ? "/allocate" : "/ready")) {
        reported_.allocated = playing;
        log_(playing ? "agones: allocated (a player joined)"
                     : "agones: ready again (the last player left)");
    }
    std::string count = std::to_string(humans);
    if (humans != reported_.label && succeeded("PUT", "/metadata/label",
                                               std::string("{\"key\": \"") + kPlayersLabel +
                                                   "\", \"value\": \"" + count + "\"}")) {
        reported_.label = humans;
    }
    if (humans != reported_.counter && reported_.counterOffered) {
        int status = call("PATCH", std::string("/v1beta1/counters/") + kPlayersCounter,
                          "{\"count\": " + count + "}");
        if (status >= 200 && status < 300) reported_.counter = humans;
        // Counters exist only where the GameServer declares them (and the SDK
        // has them at all): the label alone carries the number then.
        if (status == 404 || status == 501) {
            reported_.counterOffered = false;
            log_(std::string("agones: no counter '") + kPlayersCounter +
                 "' on the GameServer; the label " + kPlayersLabel + " carries the players");
        }
    }
}

void AgonesClient::run() {
    while (!succeeded("POST", "/ready")) {
        if (waitOrStop(timings_.readyRetry)) return;
    }
    log_("agones: ready");
    uint64_t lastBeats = beats_.load(std::memory_order_relaxed);
    double sinceHealth = 0;
    for (;;) {
        // The waits are whole (only a stop ends one early), so their sum is the time passed.
        double wait = std::min(timings_.playersInterval, timings_.healthInterval - sinceHealth);
        if (waitOrStop(wait)) return;
        sinceHealth += wait;
        reportHumans();
        // Sums of intervals like 0.1 miss the health interval by a rounding error.
        if (sinceHealth < timings_.healthInterval - 1e-6) continue;
        sinceHealth = 0;
        uint64_t beats = beats_.load(std::memory_order_relaxed);
        // A tick loop that has not beaten since the last ping is stuck: stay silent.
        if (beats == lastBeats) continue;
        lastBeats = beats;
        succeeded("POST", "/health");
    }
}
