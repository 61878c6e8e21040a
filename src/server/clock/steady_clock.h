#pragma once

// The one clock for deadlines of the server and the tools: the system's
// monotonic clock in nanoseconds, and a sleep until such a deadline.

#include <cstdint>

int64_t steadyNanoseconds();

// An absolute sleep: a signal that interrupts it changes nothing.
void sleepUntil(int64_t deadline);
