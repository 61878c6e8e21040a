#include "server/log/log_line.h"

#include <iostream>
#include <mutex>
#include <string>

namespace {

std::mutex gLogMutex;

}  // namespace

void logLine(std::string_view prefix, std::string_view text) {
    // The line is built first, so the lock covers nothing but the write.
    std::string line;
    line.reserve(prefix.size() + text.size() + 1);
    line.append(prefix).append(text).push_back('\n');
    std::lock_guard<std::mutex> lock(gLogMutex);
    // A write that failed (a full pipe or disk) must not silence every later line.
    std::cout.clear();
    std::cout.write(line.data(), std::streamsize(line.size()));
    std::cout.flush();
}
