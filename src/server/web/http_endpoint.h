#pragma once

// The server's HTTP endpoint: the live page (GET /), the status as JSON (GET
// /status), the metrics (GET /metrics), the map plan (GET /plan.svg) and the
// admin commands (POST /admin, with the bearer token). It runs on threads of
// its own and reads only what the tick published on the status board, so no
// number of requests touches the game or delays the tick. The transport under
// it (http_transport.h) bounds every connection and request; here a request value
// becomes an answer.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/web/http_transport.h"
#include "server/web/metrics.h"
#include "server/web/refusal_log.h"
#include "server/web/status_board.h"

// What an admin command answered: whether it did what was asked, and the reply
// as the admin socket frames it.
struct AdminResult {
    bool ok = false;
    std::string text;
};

// Runs one admin command line as the admin socket would, once the tick has run
// it, and returns its reply. client is who sent it ("IP:port"). Called on an
// HTTP thread.
using AdminCommandRunner =
    std::function<AdminResult(const std::string& line, const std::string& client)>;

struct HttpOptions {
    HttpLimits limits;
    // Further names the endpoint answers to (--http-host), for a reverse proxy.
    std::vector<std::string> hosts;
    // Where the endpoint's own lines go, without the "[http] " prefix; empty:
    // the server's log.
    std::function<void(const std::string& line)> log;
};

class HttpEndpoint {
  public:
    // The board must outlive the endpoint. An empty runner answers admin
    // requests (after the token check) with 503.
    HttpEndpoint(const StatusBoard& board, std::string adminToken, AdminCommandRunner admin,
                 HttpOptions options = {});
    ~HttpEndpoint();
    HttpEndpoint(const HttpEndpoint&) = delete;
    HttpEndpoint& operator=(const HttpEndpoint&) = delete;

    // Binds address:port (an IPv4 address; port 0 lets the system choose) and
    // serves from threads of its own. False, with error saying why, when the
    // address cannot be bound. An address other hosts can reach is logged with
    // what it exposes.
    bool start(const std::string& address, uint16_t port, std::string& error);
    // The port bound, once started.
    uint16_t port() const { return server_.port(); }
    // Stops accepting connections and returns at once.
    void beginStop();
    // Answers the requests under way and joins the threads. Safe to repeat.
    void stop();

    // Connections open now.
    size_t openConnections() const { return server_.openConnections(); }

    // A request's answer: what the transport's workers call.
    HttpResponse respond(const HttpRequest& request);

  private:
    EndpointCounters counters() const;
    void count(const std::string& path, int status);
    void log(const std::string& line) const;
    // The latest status; false, with the answer made 503, before the first one.
    bool readStatus(ServerStatus& status, HttpResponse& response) const;
    HttpResponse admin(const HttpRequest& request);

    const StatusBoard& board_;
    std::string token_;
    AdminCommandRunner admin_;
    HttpOptions options_;
    std::array<std::array<std::atomic<uint64_t>, kHttpStatusCount>, kRouteCount> requests_{};
    std::atomic<uint64_t> unauthorized_{0};
    RefusalLog refusals_;
    HttpTransport server_;  // last: its threads stop before the rest goes
};

// Reads "ADDRESS:PORT" as --http takes it: a dotted IPv4 address and a port of
// 0 to 65535. False, with error saying why, otherwise.
bool parseHttpAddress(const std::string& text, std::string& address, uint16_t& port,
                      std::string& error);

// The bearer token of an Authorization header (the scheme in any case); ""
// for any other header.
std::string bearerToken(const std::string& authorization);
