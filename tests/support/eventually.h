#pragma once

// Waiting in tests for something that another thread or process brings about.

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

// Polls until done holds; false after timeoutSeconds, a limit only against hangs.
inline bool eventually(const std::function<bool()>& done, double timeoutSeconds = 30) {
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(int64_t(timeoutSeconds * 1000));
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
