#include "server/web/refusal_log.h"

std::string RefusalLog::refused(const std::string& client, Clock::time_point now) {
    const auto kInterval = std::chrono::seconds(1);
    std::string address = client.substr(0, client.rfind(':'));
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = byAddress_.find(address);
    if (found == byAddress_.end()) {
        if (byAddress_.size() >= kMaxAddresses) {
            // Entries whose second is over hold nothing a later line needs but
            // their unlogged count, which the metrics keep anyway.
            for (auto it = byAddress_.begin(); it != byAddress_.end();) {
                it = now - it->second.lastLine >= kInterval ? byAddress_.erase(it) : std::next(it);
            }
            if (byAddress_.size() >= kMaxAddresses) return "";
        }
        byAddress_[address] = Entry{now, 0};
        return client + ": wrong admin token";
    }
    Entry& entry = found->second;
    if (now - entry.lastLine < kInterval) {
        ++entry.unlogged;
        return "";
    }
    std::string line = client + ": wrong admin token";
    if (entry.unlogged > 0) {
        line += " (" + std::to_string(entry.unlogged) + " more from " + address +
                " since the last line)";
    }
    entry = Entry{now, 0};
    return line;
}
