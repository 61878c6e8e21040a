#include "server/web/metrics.h"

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

// The shortest text that reads back as the same double: 0.0005, not 0.00050000000000000001.
std::string number(double value) {
    char text[40];
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    return text;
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
    void sample(const std::string& name, double value) {
        text += name + " " + number(value) + "\n";
    }
    void sample(const std::string& name, const char* label, const std::string& labelText,
                double value) {
        text += name + "{" + label + "=" + labelValue(labelText) + "} " + number(value) + "\n";
    }
    void sample(const std::string& name, const char* label, const std::string& labelText,
                const char* label2, const std::string& labelText2, double value) {
        text += name + "{" + label + "=" + labelValue(labelText) + "," + label2 + "=" +
                labelValue(labelText2) + "} " + number(value) + "\n";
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
        out.sample(name, "type", packetTypeLabel(uint8_t(type)), double(counts[size_t(type)]));
    }
    out.sample(name, "type", "other", double(other));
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
    out.sample("qv_players", "kind", "human", double(status.humans));
    out.sample("qv_players", "kind", "bot", double(status.bots));
    out.family("qv_player_slots", "gauge", "Player slots, used or not.");
    out.sample("qv_player_slots", double(status.slots));

    const TickHistogram& ticks = counters.tickDuration;
    out.family("qv_tick_duration_seconds", "histogram",
               "Time one tick of the game loop took, from receiving to sending.");
    uint64_t cumulative = 0;
    for (size_t i = 0; i < TickHistogram::kBounds.size(); ++i) {
        cumulative += ticks.counts[i];
        out.sample("qv_tick_duration_seconds_bucket", "le", number(TickHistogram::kBounds[i]),
                   double(cumulative));
    }
    out.sample("qv_tick_duration_seconds_bucket", "le", "+Inf", double(ticks.total));
    out.sample("qv_tick_duration_seconds_sum", ticks.sum);
    out.sample("qv_tick_duration_seconds_count", double(ticks.total));
    out.family("qv_late_ticks_total", "counter",
               "Ticks that ended after the next one was due (the next one then starts at once).");
    out.sample("qv_late_ticks_total", double(counters.lateTicks));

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
                   double(counters.dropped[i]));
    }
    out.family(
        "qv_unanswered_connections_total", "counter",
        "Connections dropped because the client never answered (its address may be forged).");
    out.sample("qv_unanswered_connections_total", double(status.unansweredConnections));
    out.family("qv_events_queued_total", "counter",
               "Game events queued for clients, once for each client that is to receive one.");
    out.sample("qv_events_queued_total", double(counters.eventsQueued));
    out.family("qv_snapshots_sent_total", "counter", "Snapshots sent to clients.");
    out.sample("qv_snapshots_sent_total", double(counters.snapshotsSent));

    out.family("qv_match_time_left_seconds", "gauge",
               "Time left in the match; 0 in an intermission.");
    out.sample("qv_match_time_left_seconds", status.intermission ? 0.0 : double(status.timeLeft));
    out.family("qv_intermission", "gauge", "1 during the intermission and its vote, else 0.");
    out.sample("qv_intermission", status.intermission ? 1 : 0);
    out.family("qv_map_info", "gauge", "The map in play, as its label; always 1.");
    out.sample("qv_map_info", "map", status.map, 1);
    out.family("qv_release_info", "gauge", "The release the server runs, as its label; always 1.");
    out.sample("qv_release_info", "release", status.release, 1);
    out.family("qv_update_ready", "gauge",
               "1 when a new release is installed and waits for the restart, else 0.");
    out.sample("qv_update_ready", status.updateReady ? 1 : 0);

    out.family("qv_log_lines_dropped_total", "counter",
               "Log lines dropped because standard output did not take them in time.");
    out.sample("qv_log_lines_dropped_total", double(status.logLinesDropped));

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
                       double(count));
        }
    }
    out.family("qv_http_unauthorized_total", "counter",
               "Admin requests refused for a missing or wrong token.");
    out.sample("qv_http_unauthorized_total", double(endpoint.unauthorized));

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
