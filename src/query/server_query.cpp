/*
 * Sends Query packets over one UDP socket to each server and collects ServerInfo replies until
 * every resolved server has answered or the deadline passes. Each send is recorded as an Attempt
 * with a fresh token. A reply is matched by token and sender address to the attempt that asked it,
 * and its round trip is measured from that attempt. Servers still unanswered are asked again in
 * each new round.
 */
#include "query/server_query.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>

#include "shared/net/protocol.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kRepeatSeconds = 0.25;

struct Attempt {
    uint32_t token = 0;
    size_t server = 0;
    Clock::time_point sent;
};

double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

// Only the text after the last colon is checked. Examples: "host" gives false, while "host:",
// "host:0" and "host:99999" all give true.
bool hasBadPort(const std::string& server) {
    size_t colon = server.rfind(':');
    if (colon == std::string::npos) return false;
    std::string digits = server.substr(colon + 1);
    // Six or more digits cannot be at most 65535, so they are refused before strtol runs.
    if (digits.empty() || digits.size() > 5) return true;
    for (char c : digits) {
        if (c < '0' || c > '9') return true;
    }
    long port = std::strtol(digits.c_str(), nullptr, 10);
    return port < 1 || port > 65535;
}

std::vector<QueryResult> queryServers(const std::vector<std::string>& servers,
                                      double timeoutSeconds) {
    std::vector<QueryResult> results(servers.size());
    size_t waiting = 0;
    for (size_t i = 0; i < servers.size(); ++i) {
        QueryResult& r = results[i];
        r.server = servers[i];
        // The default port is added only to the displayed name; parse below gets the text as
        // given, with the default port passed in.
        if (r.server.rfind(':') == std::string::npos) {
            r.server += ":" + std::to_string(net::kDefaultPort);
        }
        r.resolved = NetAddress::parse(servers[i], net::kDefaultPort, r.address);
        // Only resolved servers are waited for, so unknown hosts never delay the loop.
        waiting += r.resolved;
    }

    UdpSocket socket;
    // Without a socket, the results come back with resolution filled in and no answers.
    if (!socket.open(0, nullptr)) return results;

    // Tokens start at a random value so that a late answer to another run is
    // not taken for ours.
    std::random_device device;
    uint32_t nextToken = device();
    std::vector<Attempt> attempts;
    Clock::time_point start = Clock::now();
    Clock::time_point deadline = start + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(timeoutSeconds));
    // The first round is due at once.
    Clock::time_point nextRound = start;

    ByteWriter packet;
    uint8_t buffer[2048];
    while (waiting > 0) {
        Clock::time_point now = Clock::now();
        if (now >= deadline) break;
        if (now >= nextRound) {
            for (size_t i = 0; i < results.size(); ++i) {
                if (!results[i].resolved || results[i].answered) continue;
                // Each resend gets a new token, so an answer to an earlier attempt still matches
                // its own attempt and send time.
                Attempt attempt{nextToken++, i, Clock::now()};
                packet.data.clear();
                net::writeHeader(packet, net::PacketType::Query);
                net::Query{attempt.token}.write(packet);
                socket.sendTo(results[i].address, packet.data.data(), packet.data.size());
                attempts.push_back(attempt);
            }
            nextRound = now + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(kRepeatSeconds));
        }

        Clock::time_point wake = std::min(deadline, nextRound);
        pollfd watch{int(socket.handle), POLLIN, 0};
        // Never negative: poll would wait for good.
        int waitMs = std::max(0, int(secondsBetween(Clock::now(), wake) * 1000) + 1);
        // On a timeout or error, control goes back to the top, where the deadline and the next
        // round are checked.
        if (poll(&watch, 1, waitMs) <= 0) continue;

        NetAddress from;
        int32_t size;
        // Reads every datagram that has arrived before polling again; the loop ends when
        // receiveFrom returns a negative size.
        while ((size = socket.receiveFrom(from, buffer, sizeof buffer)) >= 0) {
            Clock::time_point arrived = Clock::now();
            ByteReader reader(buffer, size_t(size));
            net::PacketType type{};
            net::ServerInfo info;
            if (!net::readHeader(reader, type) || type != net::PacketType::ServerInfo) continue;
            if (!info.read(reader)) continue;
            for (const Attempt& attempt : attempts) {
                QueryResult& r = results[attempt.server];
                // Token, source address and not-yet-answered must all match, so a second reply to
                // an older attempt does not count the server twice.
                if (attempt.token != info.token || r.answered || !(r.address == from)) continue;
                r.answered = true;
                r.info = info;
                r.roundTripMs = secondsBetween(attempt.sent, arrived) * 1000;
                --waiting;
                break;
            }
        }
    }
    return results;
}
