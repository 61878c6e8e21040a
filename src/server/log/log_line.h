#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

// Writes prefix, text and a newline to standard output as one line. The game server, the
// updater and the hosting code log from different threads; every line stays whole.
// Until startLogWriter, each line is written and flushed at once through std::cout.
void logLine(std::string_view prefix, std::string_view text);

// From now on lines go to a bounded queue that a thread of its own writes to standard
// output, so that no thread that logs (the tick above all) ever waits for the output. A
// line that finds the queue full is dropped and counted (see LogQueue). Called once, by
// the server process.
void startLogWriter();

// Waits at most time until every queued line is written (before an exit or a restart);
// false when the output did not take them. True at once without a writer.
bool flushLog(std::chrono::milliseconds time);

// Log lines dropped because the output did not take them, since the start.
uint64_t logLinesDropped();

// A text from outside (a path from a manifest, a reason from a server) as a line may show
// it: every byte outside printable ASCII, and the backslash, written as \xHH, so the text can
// neither move a terminal nor start a line of its own.
std::string escapedText(std::string_view text);
