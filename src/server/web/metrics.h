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

// What the endpoint itself counted, on its own threads.
struct EndpointCounters {
    std::array<uint64_t, kRouteCount> requests{};  // answered, by route
    uint64_t unauthorized = 0;  // admin requests refused for a missing or wrong token
};

// statsOk false leaves the process families out (the system would not tell).
std::string metricsText(const ServerStatus& status, const ProcessStats& process, bool statsOk,
                        const EndpointCounters& endpoint);

// The name of a packet type as a label value: "query", "snapshot", ...;
// "other" for a type byte the protocol does not use.
const char* packetTypeLabel(uint8_t type);
