#pragma once

// A qv-load run: the players' frame loop at 60 Hz, a progress line a second
// and the summary at the end.

#include <cstdint>
#include <ostream>

#include "load/load_options.h"

// The figures of the summary as numbers, for callers that compare runs.
struct LoadFigures {
    int joined = 0;
    int decoded = 0;
    double minSnapshotRate = 0;  // per player, a second of server time
    double meanSnapshotRate = 0;
    double p99GapMs = 0;
    uint64_t eventsDelivered = 0;
    uint64_t eventsLost = 0;
    uint64_t eventsConflicting = 0;
    double cpuSeconds = 0;  // of the players themselves
    double wallSeconds = 0;
};

// Runs the players against the server and returns the exit status: 0 when the
// run passed, 1 when it did not (or the server cannot be resolved). Fills
// figures, when given, with what the summary says.
int runLoad(const LoadOptions& options, std::ostream& out, std::ostream& err,
            LoadFigures* figures = nullptr);
