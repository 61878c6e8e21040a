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
    uint16_t protocol = net::kCookieProtocolVersion;  // 11: the join without a cookie
};

enum class LoadCommand { Run, Help, UsageError };

// Reads the arguments after the program name; on a usage error, error says why.
LoadCommand readLoadOptions(const std::vector<std::string>& args, LoadOptions& out,
                            std::string& error);
