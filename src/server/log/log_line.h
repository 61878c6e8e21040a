#pragma once

#include <string_view>

// Writes prefix, text and a newline to standard output as one write and flushes it.
// The game server and the updater log from different threads; one lock around the
// write keeps every line whole.
void logLine(std::string_view prefix, std::string_view text);
