#include "server/log/log_line.h"

#include <unistd.h>

#include <atomic>
#include <iostream>
#include <mutex>
#include <string>

#include "server/log/log_queue.h"

namespace {

// Room for about a thousand lines: minutes of a busy server's log.
constexpr size_t kQueueBytes = 64 * 1024;

std::mutex gLogMutex;
// Set once and never destroyed: threads may still log while the process exits.
std::atomic<LogQueue*> gQueue{nullptr};

}  // namespace

void logLine(std::string_view prefix, std::string_view text) {
    std::string line;
    line.reserve(prefix.size() + text.size() + 1);
    line.append(prefix).append(text).push_back('\n');
    if (LogQueue* queue = gQueue.load()) {
        queue->push(std::move(line));
        return;
    }
    // The line is built first, so the lock covers nothing but the write.
    std::lock_guard<std::mutex> lock(gLogMutex);
    // A write that failed (a full pipe or disk) must not silence every later line.
    std::cout.clear();
    std::cout.write(line.data(), std::streamsize(line.size()));
    std::cout.flush();
}

void startLogWriter() {
    std::lock_guard<std::mutex> lock(gLogMutex);
    if (gQueue.load() != nullptr) return;
    std::cout.flush();
    gQueue = new LogQueue(STDOUT_FILENO, kQueueBytes);
}

bool flushLog(std::chrono::milliseconds time) {
    LogQueue* queue = gQueue.load();
    return queue == nullptr || queue->flush(time);
}

uint64_t logLinesDropped() {
    LogQueue* queue = gQueue.load();
    return queue == nullptr ? 0 : queue->dropped();
}

std::string escapedText(std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c >= 32 && c < 127 && c != '\\') {
            out.push_back(char(c));
        } else {
            out += "\\x";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}
