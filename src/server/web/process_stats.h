#pragma once

// The process's own figures as the system keeps them (/proc), for the metrics.

#include <string>

struct ProcessStats {
    double cpuSeconds = 0;        // user and system time of all its threads
    double residentBytes = 0;     // resident set size
    double startTimeSeconds = 0;  // since the Unix epoch
};

// Reads /proc/self/stat and /proc/stat; false, with error saying what, when
// they cannot be read or parsed.
bool readProcessStats(ProcessStats& out, std::string& error);

// The same from the texts of those two files (parsed without the system).
bool parseProcessStats(const std::string& selfStat, const std::string& systemStat,
                       long ticksPerSecond, long pageSize, ProcessStats& out, std::string& error);
