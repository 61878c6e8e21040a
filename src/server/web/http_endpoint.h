#pragma once

// The server's HTTP endpoint: the live page (GET /), the status as JSON (GET
// /status), the metrics (GET /metrics), the map plan (GET /plan.svg) and the
// admin commands (POST /admin, with the bearer token). It runs on threads of
// its own and reads only what the tick published on the status board, so no
// number of requests touches the game or delays the tick: a bounded number of
// threads, a bounded queue of connections behind them (further ones wait in the
// system's backlog), and limits on every request's size and time.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "server/web/metrics.h"
#include "server/web/status_board.h"

namespace httplib {
class Server;
struct Response;
}  // namespace httplib

struct HttpLimits {
    size_t threads = 8;  // requests served at once
    size_t queuedConnections = 32;
    double readTimeout = 2.0;   // seconds, for each read of a request
    double writeTimeout = 2.0;  // seconds, for each write of an answer
    double keepAliveTimeout = 2.0;
    size_t keepAliveRequests = 100;
    size_t maxBodyBytes = 4096;  // request line and headers are limited to 8 KiB each
};

// What an admin command answered: whether it did what was asked, and the reply
// as the admin socket frames it.
struct AdminResult {
    bool ok = false;
    std::string text;
};

// Runs one admin command line as the admin socket would, once the tick has run
// it, and returns its reply. client is "IP:port" of the request, for the log.
// Called on an HTTP thread.
using AdminCommandRunner =
    std::function<AdminResult(const std::string& line, const std::string& client)>;

class HttpEndpoint {
  public:
    // The board must outlive the endpoint. An empty runner answers admin
    // requests (after the token check) with 503.
    HttpEndpoint(const StatusBoard& board, std::string adminToken, AdminCommandRunner admin,
                 HttpLimits limits = {});
    ~HttpEndpoint();
    HttpEndpoint(const HttpEndpoint&) = delete;
    HttpEndpoint& operator=(const HttpEndpoint&) = delete;

    // Binds address:port (an IPv4 address; port 0 lets the system choose) and
    // serves from a thread of its own. False, with error saying why, when the
    // address cannot be bound.
    bool start(const std::string& address, uint16_t port, std::string& error);
    // The port bound, once started.
    uint16_t port() const { return port_; }
    // Stops accepting connections and returns at once.
    void beginStop();
    // Stops serving and joins the threads; requests under way end first, within
    // the limits' times. Safe to repeat.
    void stop();

  private:
    void route();
    EndpointCounters counters() const;
    // The latest status; false, with the answer made 503, before the first one.
    bool readStatus(ServerStatus& status, httplib::Response& response) const;

    const StatusBoard& board_;
    std::string token_;
    AdminCommandRunner admin_;
    HttpLimits limits_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::atomic<bool> listening_{false};
    uint16_t port_ = 0;
    std::array<std::atomic<uint64_t>, kRouteCount> requests_{};
    std::atomic<uint64_t> unauthorized_{0};
};

// Reads "ADDRESS:PORT" as --http takes it: a dotted IPv4 address and a port of
// 0 to 65535. False, with error saying why, otherwise.
bool parseHttpAddress(const std::string& text, std::string& address, uint16_t& port,
                      std::string& error);
