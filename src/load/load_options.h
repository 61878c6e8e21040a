#pragma once

// The qv-load command line.

#include <string>
#include <vector>

#include "shared/net/lossy_link.h"
#include "shared/net/protocol.h"

extern const char* const kLoadUsage;

struct LoadOptions {
    std::string server;  // HOST[:PORT]
    int clients = 31;
    double seconds = 10;
    net::NetworkFaults faults;
    uint16_t protocol = net::kSeenProtocolVersion;  // falls back to 12 and 11
    double roundTrip = 0;  // seconds added to every datagram's round trip, half each way
    std::string cheat;     // teleport, speed or wall: the first player cheats so
};

enum class LoadCommand { Run, Help, UsageError };

// Reads the arguments after the program name; on a usage error, error says why.
LoadCommand readLoadOptions(const std::vector<std::string>& args, LoadOptions& out,
                            std::string& error);
