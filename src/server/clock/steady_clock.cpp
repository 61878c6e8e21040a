#include "server/clock/steady_clock.h"

#include <time.h>

#include <cerrno>
#include <chrono>

int64_t steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The steady clock is the system's monotonic clock; an absolute sleep on it
// needs no correction when a signal interrupts it.
void sleepUntil(int64_t deadline) {
    timespec until{time_t(deadline / 1'000'000'000), long(deadline % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}
