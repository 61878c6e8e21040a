#pragma once

// Asking game servers for their server info, the way a server list does: one
// query to each, repeated while no answer has come, until a deadline.

#include <cstdint>
#include <string>
#include <vector>

#include "server/socket/udp_socket.h"
#include "shared/net/byte_buffer.h"
#include "shared/net/protocol.h"

struct QueryResult {
    std::string server;  // as given, with the port added when it had none
    bool resolved = false;
    bool answered = false;
    NetAddress address;
    net::ServerInfo info;
    double roundTripMs = 0;  // from the query that was answered to its answer
};

// Queries every server at once and waits at most timeoutSeconds for the answers.
// A server that has not answered is asked again every quarter of a second.
std::vector<QueryResult> queryServers(const std::vector<std::string>& servers,
                                      double timeoutSeconds);

// True when the text names a port that cannot be one (not 1 to 65535).
bool hasBadPort(const std::string& server);
