#include "server/hosting/agones_client.h"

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

bool AgonesClient::post(const std::string& path) {
    std::string error;
    int status = httpPost(port_, path, timings_.requestTimeout, error);
    bool ok = status >= 200 && status < 300;
    if (!ok && error.empty()) error = "HTTP status " + std::to_string(status);
    if (!ok && !failing_) log_("agones: POST " + path + " failed: " + error);
    if (ok && failing_) log_("agones: POST " + path + " answered again");
    failing_ = !ok;
    return ok;
}

void AgonesClient::run() {
    while (!post("/ready")) {
        if (waitOrStop(timings_.readyRetry)) return;
    }
    log_("agones: ready");
    uint64_t lastBeats = beats_.load(std::memory_order_relaxed);
    for (;;) {
        if (waitOrStop(timings_.healthInterval)) return;
        uint64_t beats = beats_.load(std::memory_order_relaxed);
        // A tick loop that has not beaten since the last ping is stuck: stay silent.
        if (beats == lastBeats) continue;
        lastBeats = beats;
        post("/health");
    }
}
