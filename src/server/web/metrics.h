#pragma once

// The server's figures in the Prometheus text format (version 0.0.4): every
// family with its HELP and TYPE lines, counters ending in _total, units in the
// names, label values escaped.

#include <array>
#include <cstdint>
#include <string>

#include "server/core/server_status.h"
#include "server/web/process_stats.h"

// The endpoint's own routes, as counted by path.
enum class Route : uint8_t { Page, Status, Metrics, Plan, Admin, Other, Count };
constexpr size_t kRouteCount = size_t(Route::Count);
const char* routeLabel(Route route);

// The status codes the endpoint answers with, each counted apart; the last
// slot counts any other.
constexpr int kHttpStatusCodes[] = {200, 400, 401, 404, 405, 408, 413, 421, 431, 500, 503, 0};
constexpr size_t kHttpStatusCount = sizeof kHttpStatusCodes / sizeof kHttpStatusCodes[0];
size_t httpStatusIndex(int status);

// What the endpoint itself counted, on its own threads.
struct EndpointCounters {
    // Answered, by route and status code (as kHttpStatusCodes).
    std::array<std::array<uint64_t, kHttpStatusCount>, kRouteCount> requests{};
    uint64_t unauthorized = 0;  // admin requests refused for a missing or wrong token
};

// statsOk false leaves the process families out (the system would not tell).
std::string metricsText(const ServerStatus& status, const ProcessStats& process, bool statsOk,
                        const EndpointCounters& endpoint);

// The name of a packet type as a label value: "query", "snapshot", ...;
// "other" for a type byte the protocol does not use.
const char* packetTypeLabel(uint8_t type);
