#pragma once

// A qv-load run: the players' frame loop at 60 Hz, a progress line a second
// and the summary at the end.

#include <ostream>

#include "load/load_options.h"

// Runs the players against the server and returns the exit status: 0 when the
// run passed, 1 when it did not (or the server cannot be resolved).
int runLoad(const LoadOptions& options, std::ostream& out, std::ostream& err);
