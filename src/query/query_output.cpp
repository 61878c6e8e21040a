/*
 * Turns a QueryResult into text: queryLine for people, queryJson for scripts. Both check whether
 * the host resolved, then whether it answered, and only read info after that. Strings from the
 * network go through printable or jsonString.
 */
#include "query/query_output.h"

#include <cstdio>

#include "shared/text/json_text.h"

namespace {

// Clamped at zero for a server that reports more bots than players.
int humansOf(const net::ServerInfo& info) {
    return info.players > info.bots ? info.players - info.bots : 0;
}

// snprintf truncates to the 64-byte buffer, which is far more than a "%.2f" or "%.3f" round trip
// needs.
std::string formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

std::string queryLine(const QueryResult& result) {
    std::string line = printable(result.server) + " ";
    if (!result.resolved) return line + "unknown host";
    if (!result.answered) return line + "no answer";
    const net::ServerInfo& info = result.info;
    // Time left is shown as M:SS: 125 s gives "2:05", with the seconds padded to two digits.
    line += "\"" + printable(info.name) + "\" mode " + printable(info.mode) + ", map " +
            printable(info.map) + ", " + std::to_string(humansOf(info)) + " humans and " +
            std::to_string(info.bots) + " bots of " + std::to_string(info.maxPlayers) + ", " +
            std::to_string(info.timeLeft / 60) + ":" + (info.timeLeft % 60 < 10 ? "0" : "") +
            std::to_string(info.timeLeft % 60) + " left, release " + printable(info.release);
    // The protocol number is shown only when it differs from this build's, which flags a server
    // this tool may read wrongly.
    if (info.protocol != net::kProtocolVersion) {
        line += ", protocol " + std::to_string(info.protocol);
    }
    return line + ", " + formatted("%.2f", result.roundTripMs) + " ms";
}

std::string queryJson(const QueryResult& result) {
    std::string json = "{\"server\":" + jsonString(result.server);
    // resolved chooses between the same two failure texts that queryLine uses.
    if (!result.answered) {
        return json + ",\"answered\":false,\"error\":" +
               jsonString(result.resolved ? "no answer" : "unknown host") + "}";
    }
    const net::ServerInfo& info = result.info;
    // The JSON round trip keeps three decimals, where the line shows two.
    return json + ",\"answered\":true,\"address\":" + jsonString(result.address.toString()) +
           ",\"name\":" + jsonString(info.name) + ",\"mode\":" + jsonString(info.mode) +
           ",\"map\":" + jsonString(info.map) + ",\"humans\":" + std::to_string(humansOf(info)) +
           ",\"bots\":" + std::to_string(info.bots) +
           ",\"slots\":" + std::to_string(info.maxPlayers) +
           ",\"timeLeft\":" + std::to_string(info.timeLeft) +
           ",\"release\":" + jsonString(info.release) +
           ",\"protocol\":" + std::to_string(info.protocol) +
           ",\"rttMs\":" + formatted("%.3f", result.roundTripMs) + "}";
}
