#include "server/web/metrics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "shared/net/protocol.h"

namespace {

const net::PacketType kPacketTypes[] = {
    net::PacketType::Query,      net::PacketType::Hello,    net::PacketType::MapRequest,
    net::PacketType::State,      net::PacketType::Fire,     net::PacketType::Leave,
    net::PacketType::ServerInfo, net::PacketType::Welcome,  net::PacketType::Reject,
    net::PacketType::MapChunk,   net::PacketType::Snapshot, net::PacketType::Roster,
    net::PacketType::Challenge};

// A number as Prometheus reads it back exactly: whole numbers in all their
// digits (429260, never 4.2926e+05), others in the fewest digits that read back
// as the same double, without an exponent where one is not needed (0.000025).
std::string number(double value) {
    char text[64];
    if (!std::isfinite(value)) return value != value ? "NaN" : value > 0 ? "+Inf" : "-Inf";
    // Below 2^53 every whole number is exact.
    if (value == std::trunc(value) && std::fabs(value) < 9007199254740992.0) {
        std::snprintf(text, sizeof text, "%.0f", value);
        return text;
    }
    int digits = 1;
    for (; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    int exponent = int(std::floor(std::log10(std::fabs(value))));
    if (exponent >= -9 && exponent < 15) {
        std::snprintf(text, sizeof text, "%.*f", std::max(0, digits - 1 - exponent), value);
    }
    return text;
}

std::string number(uint64_t value) {
    return std::to_string(value);
}

// A label value between quotes: backslash, double quote and line feed escaped.
std::string labelValue(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

class Writer {
  public:
    void family(const char* name, const char* type, const char* help) {
        text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    }
    // A counter or a gauge that counts: uint64_t; a measure: double.
    template <class Number>
    void sample(const std::string& name, Number value) {
        text += name + " " + number(value) + "\n";
    }
    template <class Number>
    void sample(const std::string& name, const char* label, const std::string& labelText,
                Number value) {
        text += name + "{" + label + "=" + labelValue(labelText) + "} " + number(value) + "\n";
    }
    template <class Number>
    void sample(const std::string& name, const char* label, const std::string& labelText,
                const char* label2, const std::string& labelText2, Number value) {
        text += name + "{" + label + "=" + labelValue(labelText) + "," + label2 + "=" +
                labelValue(labelText2) + "} " + number(value) + "\n";
    }
    // A histogram family: cumulative buckets, +Inf, the sum and the count.
    template <size_t N>
    void histogram(const char* name, const char* help, const Histogram<N>& h,
                   const std::array<double, N>& bounds) {
        family(name, "histogram", help);
        std::string bucket = std::string(name) + "_bucket";
        uint64_t cumulative = 0;
        for (size_t i = 0; i < N; ++i) {
            cumulative += h.counts[i];
            sample(bucket, "le", number(bounds[i]), cumulative);
        }
        sample(bucket, "le", "+Inf", h.total);
        sample(std::string(name) + "_sum", h.sum);
        sample(std::string(name) + "_count", h.total);
    }
    std::string text;
};

// One counter family over the packet types, from a table indexed by the type byte:
// every type of the protocol (so each series exists from the start), then the rest
// of the type bytes together as "other".
void byPacketType(Writer& out, const char* name, const char* help,
                  const std::array<uint64_t, 256>& counts) {
    out.family(name, "counter", help);
    uint64_t other = 0;
    for (size_t type = 0; type < counts.size(); ++type) {
        if (std::string(packetTypeLabel(uint8_t(type))) == "other") other += counts[type];
    }
    for (net::PacketType type : kPacketTypes) {
        out.sample(name, "type", packetTypeLabel(uint8_t(type)), counts[size_t(type)]);
    }
    out.sample(name, "type", "other", other);
}

}  // namespace

const char* routeLabel(Route route) {
    switch (route) {
        case Route::Page:
            return "/";
        case Route::Status:
            return "/status";
        case Route::Metrics:
            return "/metrics";
        case Route::Plan:
            return "/plan.svg";
        case Route::Admin:
            return "/admin";
        default:
            return "other";
    }
}

size_t httpStatusIndex(int status) {
    for (size_t i = 0; i + 1 < kHttpStatusCount; ++i) {
        if (kHttpStatusCodes[i] == status) return i;
    }
    return kHttpStatusCount - 1;
}

const char* packetTypeLabel(uint8_t type) {
    switch (net::PacketType(type)) {
        case net::PacketType::Query:
            return "query";
        case net::PacketType::Hello:
            return "hello";
        case net::PacketType::MapRequest:
            return "map_request";
        case net::PacketType::State:
            return "state";
        case net::PacketType::Fire:
            return "fire";
        case net::PacketType::Leave:
            return "leave";
        case net::PacketType::ServerInfo:
            return "server_info";
        case net::PacketType::Welcome:
            return "welcome";
        case net::PacketType::Reject:
            return "reject";
        case net::PacketType::MapChunk:
            return "map_chunk";
        case net::PacketType::Snapshot:
            return "snapshot";
        case net::PacketType::Roster:
            return "roster";
        case net::PacketType::Challenge:
            return "challenge";
    }
    return "other";
}

std::string metricsText(const ServerStatus& status, const ProcessStats& process, bool statsOk,
                        const EndpointCounters& endpoint) {
    const ServerCounters& counters = status.counters;
    Writer out;

    out.family("qv_players", "gauge", "Player slots in use, by kind.");
    out.sample("qv_players", "kind", "human", uint64_t(status.humans));
    out.sample("qv_players", "kind", "bot", uint64_t(status.bots));
    out.family("qv_player_slots", "gauge", "Player slots, used or not.");
    out.sample("qv_player_slots", uint64_t(status.slots));

    out.histogram("qv_tick_duration_seconds",
                  "Time one tick of the game loop took, from receiving to sending.",
                  counters.tickDuration, kTickBounds);
    out.family("qv_late_ticks_total", "counter",
               "Ticks that ended after the next one was due (the next one then starts at once).");
    out.sample("qv_late_ticks_total", counters.lateTicks);

    byPacketType(out, "qv_datagrams_received_total", "Datagrams received, by packet type.",
                 counters.datagramsIn);
    byPacketType(out, "qv_received_bytes_total", "UDP payload bytes received, by packet type.",
                 counters.bytesIn);
    byPacketType(out, "qv_datagrams_sent_total", "Datagrams sent, by packet type.",
                 counters.datagramsOut);
    byPacketType(out, "qv_sent_bytes_total", "UDP payload bytes sent, by packet type.",
                 counters.bytesOut);
    out.family("qv_datagrams_dropped_total", "counter", "Datagrams dropped unread, by reason.");
    for (size_t i = 0; i < kDropReasonCount; ++i) {
        out.sample("qv_datagrams_dropped_total", "reason", kDropReasonLabels[i],
                   counters.dropped[i]);
    }
    out.family("qv_movement_refused_total", "counter",
               "Client states the movement checks refused, by reason.");
    for (size_t i = 0; i < kMoveRefusalKinds; ++i) {
        out.sample("qv_movement_refused_total", "reason", kMoveRefusalLabels[i],
                   counters.movementRefused[i]);
    }
    out.family(
        "qv_unanswered_connections_total", "counter",
        "Connections dropped because the client never answered (its address may be forged).");
    out.sample("qv_unanswered_connections_total", status.unansweredConnections);
    out.family("qv_events_queued_total", "counter",
               "Game events queued for clients, once for each client that is to receive one.");
    out.sample("qv_events_queued_total", counters.eventsQueued);
    out.family("qv_snapshots_sent_total", "counter", "Snapshots sent to clients.");
    out.sample("qv_snapshots_sent_total", counters.snapshotsSent);

    out.family("qv_connects_total", "counter", "Clients welcomed to a player slot.");
    out.sample("qv_connects_total", counters.connects);
    out.family("qv_disconnects_total", "counter", "Connections that ended, by reason.");
    for (size_t i = 0; i < kDisconnectReasonCount; ++i) {
        out.sample("qv_disconnects_total", "reason", kDisconnectReasonLabels[i],
                   counters.disconnects[i]);
    }
    out.family("qv_kicks_total", "counter", "Players the admin kicked, bots included.");
    out.sample("qv_kicks_total", counters.kicks);
    out.family("qv_bans_total", "counter", "Bans the admin put in force.");
    out.sample("qv_bans_total", counters.bans);
    out.histogram("qv_client_rtt_seconds",
                  "Round trips of clients, from a snapshot with events to the state that "
                  "acknowledges them (up to a tick more than the network's).",
                  counters.clientRoundTrip, kRoundTripBounds);
    out.histogram("qv_client_loss_ratio",
                  "Share of a client's states lost, one sample per 120 states.",
                  counters.clientLoss, kLossBounds);

    out.family("qv_match_time_left_seconds", "gauge",
               "Time left in the match; 0 in an intermission.");
    out.sample("qv_match_time_left_seconds", status.intermission ? 0.0 : double(status.timeLeft));
    out.family("qv_intermission", "gauge", "1 during the intermission and its vote, else 0.");
    out.sample("qv_intermission", uint64_t(status.intermission ? 1 : 0));
    out.family("qv_map_info", "gauge", "The map in play, as its label; always 1.");
    out.sample("qv_map_info", "map", status.map, uint64_t(1));
    out.family("qv_release_info", "gauge", "The release the server runs, as its label; always 1.");
    out.sample("qv_release_info", "release", status.release, uint64_t(1));
    out.family("qv_update_ready", "gauge",
               "1 when a new release is installed and waits for the restart, else 0.");
    out.sample("qv_update_ready", uint64_t(status.updateReady ? 1 : 0));

    out.family("qv_log_lines_dropped_total", "counter",
               "Log lines dropped because standard output did not take them in time.");
    out.sample("qv_log_lines_dropped_total", status.logLinesDropped);

    out.family("qv_http_requests_total", "counter",
               "Requests the HTTP endpoint answered, by path and status code.");
    for (size_t route = 0; route < kRouteCount; ++route) {
        for (size_t code = 0; code < kHttpStatusCount; ++code) {
            // Every path has its 200 series from the start; other codes once seen.
            uint64_t count = endpoint.requests[route][code];
            if (count == 0 && kHttpStatusCodes[code] != 200) continue;
            std::string codeText =
                kHttpStatusCodes[code] == 0 ? "other" : std::to_string(kHttpStatusCodes[code]);
            out.sample("qv_http_requests_total", "path", routeLabel(Route(route)), "code", codeText,
                       count);
        }
    }
    out.family("qv_http_unauthorized_total", "counter",
               "Admin requests refused for a missing or wrong token.");
    out.sample("qv_http_unauthorized_total", endpoint.unauthorized);

    if (statsOk) {
        out.family("process_cpu_seconds_total", "counter", "User and system CPU time spent.");
        out.sample("process_cpu_seconds_total", process.cpuSeconds);
        out.family("process_resident_memory_bytes", "gauge", "Resident memory size.");
        out.sample("process_resident_memory_bytes", process.residentBytes);
        out.family("process_start_time_seconds", "gauge",
                   "Start time of the process since the Unix epoch.");
        out.sample("process_start_time_seconds", process.startTimeSeconds);
    }
    return out.text;
}
