/*
 * Turns each parsed request into a response. respond checks the Host, picks a route by exact path
 * and enforces the method. It then builds the page, status JSON, metrics or map plan from what the
 * status board holds, or passes a POST to admin, which checks the bearer token before running the
 * command. The transport calls respond on its worker threads and reports each answered status
 * through count. count feeds per-route, per-status atomic counters that the metrics text reads
 * back through counters(). start binds through the transport and warns when the address is not
 * loopback.
 */
#include "server/web/http_endpoint.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstdlib>
#include <utility>

#include "server/log/log_line.h"
#include "server/web/admin_token.h"
#include "server/web/host_check.h"
#include "server/web/live_page.h"
#include "server/web/process_stats.h"
#include "server/web/status_json.h"

namespace {

Route routeOf(const std::string& path) {
    for (size_t i = 0; i < kRouteCount; ++i) {
        // Route::Other is never matched by its label, so it stays the fallback for every unknown
        // path. Matching is exact: "/status/" is Other.
        if (Route(i) != Route::Other && path == routeLabel(Route(i))) return Route(i);
    }
    return Route::Other;
}

// Added to the status, metrics, plan, page and admin responses, so browsers and proxies keep no
// copy of them.
void noStore(HttpResponse& response) {
    response.headers.emplace_back("Cache-Control", "no-store");
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
}

HttpResponse text(int status, std::string body) {
    HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

bool isLoopback(const std::string& address) {
    return address.compare(0, 4, "127.") == 0;
}

}  // namespace

// Members are built in declaration order, so server_ is built after options_, whose limits it
// takes, and after the counters its callbacks update.
HttpEndpoint::HttpEndpoint(const StatusBoard& board, std::string adminToken,
                           AdminCommandRunner admin, HttpOptions options)
    : board_(board),
      token_(std::move(adminToken)),
      admin_(std::move(admin)),
      options_(std::move(options)),
      server_([this](const HttpRequest& request) { return respond(request); },
              [this](const std::string& path, int status) { count(path, status); },
              options_.limits) {}

HttpEndpoint::~HttpEndpoint() {
    // Stopping first joins the transport's threads, so no worker calls respond while members are
    // being destroyed.
    stop();
}

bool HttpEndpoint::start(const std::string& address, uint16_t port, std::string& error) {
    if (!server_.start(address, port, error)) return false;
    if (!isLoopback(address)) {
        // Uses server_.port() rather than port, so a system-chosen port (0 asked) shows its real
        // number.
        log("warning: " + address + ":" + std::to_string(server_.port()) +
            " is reachable from other hosts, without TLS: anyone who can connect reads /status "
            "with every player's address, the live page and /metrics, and can try admin "
            "tokens (keep it on 127.0.0.1 and reach it through an ssh tunnel or a reverse "
            "proxy)");
    }
    return true;
}

void HttpEndpoint::beginStop() {
    server_.beginStop();
}

void HttpEndpoint::stop() {
    server_.stop();
}

void HttpEndpoint::log(const std::string& line) const {
    if (options_.log) {
        options_.log(line);
    } else {
        logLine("[http] ", line);
    }
}

bool HttpEndpoint::readStatus(ServerStatus& status, HttpResponse& response) const {
    noStore(response);
    // The false case is the time before the first publish; the caller returns the 503 response as
    // it stands.
    if (board_.read(status)) return true;
    response.status = 503;
    response.body = "starting\n";
    return false;
}

void HttpEndpoint::count(const std::string& path, int status) {
    // Runs on transport threads, so the counters are atomic. routeOf maps every unknown path to
    // Other, which keeps the first index in range.
    requests_[size_t(routeOf(path))][httpStatusIndex(status)].fetch_add(1);
}

EndpointCounters HttpEndpoint::counters() const {
    EndpointCounters counted;
    for (size_t route = 0; route < kRouteCount; ++route) {
        for (size_t code = 0; code < kHttpStatusCount; ++code) {
            // Counters are loaded one by one, so the snapshot is not taken at a single instant
            // across them.
            counted.requests[route][code] = requests_[route][code].load();
        }
    }
    counted.unauthorized = unauthorized_.load();
    return counted;
}

HttpResponse HttpEndpoint::respond(const HttpRequest& request) {
    // The Host check comes first, so requests through a foreign name get 421 even for unknown
    // paths or admin attempts, and never reach the token check.
    if (!hostAllowed(request.header("Host"), request.local, options_.hosts)) {
        return text(421, "error: this endpoint does not answer to that Host (see --http-host)\n");
    }
    Route route = routeOf(request.path);
    bool get = request.method == "GET" || request.method == "HEAD";
    // The admin route accepts only POST and every other route only GET or HEAD: GET /admin gets
    // 405 with "Allow: POST".
    bool wanted = route == Route::Admin ? request.method == "POST" : get;
    // An unknown path gets 404 whatever its method, before the method check.
    if (route == Route::Other) return text(404, "404\n");
    if (!wanted) {
        HttpResponse refused = text(405, "405\n");
        refused.headers.emplace_back("Allow", route == Route::Admin ? "POST" : "GET, HEAD");
        return refused;
    }

    HttpResponse response;
    switch (route) {
        case Route::Page:
            noStore(response);
            // Everything the page needs is in it; it may only speak to this server.
            response.headers.emplace_back(
                "Content-Security-Policy",
                "default-src 'none'; script-src 'unsafe-inline'; "
                "style-src 'unsafe-inline'; connect-src 'self'; img-src 'self' data:; "
                "frame-ancestors 'none'; form-action 'none'; base-uri 'none'");
            response.contentType = "text/html; charset=utf-8";
            response.body = livePageHtml();
            return response;
        case Route::Status: {
            ServerStatus status;
            if (!readStatus(status, response)) return response;
            response.contentType = "application/json";
            response.body = statusJson(status) + "\n";
            return response;
        }
        case Route::Metrics: {
            ServerStatus status;
            // On failure readStatus has already made the response a 503 "starting".
            if (!readStatus(status, response)) return response;
            ProcessStats process;
            std::string error;
            // A failed process-stats read does not fail the request; it is passed on as statsOk
            // false, and its error text is unused.
            bool statsOk = readProcessStats(process, error);
            response.contentType = "text/plain; version=0.0.4; charset=utf-8";
            response.body = metricsText(status, process, statsOk, counters());
            return response;
        }
        case Route::Plan: {
            noStore(response);
            std::shared_ptr<const MapPlan> plan = board_.plan();
            // No plan is published yet, which is answered like a status not yet published.
            if (!plan) {
                response.status = 503;
                response.body = "starting\n";
                return response;
            }
            response.headers.emplace_back("X-Map-Revision", std::to_string(plan->revision()));
            response.contentType = "image/svg+xml";
            response.body = plan->svg();
            return response;
        }
        default:
            // Only Route::Admin reaches here, since Other returned 404 above.
            return admin(request);
    }
}

HttpResponse HttpEndpoint::admin(const HttpRequest& request) {
    HttpResponse response;
    noStore(response);
    // A missing or malformed header gives "" from bearerToken, which never equals a 32-digit
    // token.
    if (!sameToken(bearerToken(request.header("Authorization")), token_)) {
        unauthorized_.fetch_add(1);
        // An empty line means refusals_ chose not to log this refusal, so not every failure writes
        // a log line.
        std::string line = refusals_.refused(request.client, RefusalLog::Clock::now());
        if (!line.empty()) log(line);
        response.status = 401;
        response.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"qv-server\"");
        response.body = "error: missing or wrong admin token\n";
        return response;
    }
    if (!admin_) {
        response.status = 503;
        response.body = "error: admin commands are not available\n";
        return response;
    }
    AdminResult result = admin_(request.body, request.client);
    // The runner's ok chooses between 200 and 400; its text goes back unchanged.
    response.status = result.ok ? 200 : 400;
    response.contentType = "text/plain; charset=utf-8";
    response.body = result.text;
    return response;
}

std::string bearerToken(const std::string& authorization) {
    const std::string scheme = "bearer";
    // The scheme must be followed by a space or tab: "bearer abc" gives "abc", while "Bearerabc"
    // and "Basic abc" give "".
    if (authorization.size() <= scheme.size() ||
        strncasecmp(authorization.c_str(), scheme.c_str(), scheme.size()) != 0 ||
        (authorization[scheme.size()] != ' ' && authorization[scheme.size()] != '\t')) {
        return "";
    }
    // Blanks are trimmed at both ends but kept inside: "Bearer  abc \t" gives "abc".
    size_t start = authorization.find_first_not_of(" \t", scheme.size());
    if (start == std::string::npos) return "";
    size_t end = authorization.find_last_not_of(" \t");
    return authorization.substr(start, end + 1 - start);
}

bool parseHttpAddress(const std::string& text, std::string& address, uint16_t& port,
                      std::string& error) {
    // The split is at the last colon, and the host part must then be dotted IPv4.
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        error = "'" + text + "' is not ADDRESS:PORT";
        return false;
    }
    std::string host = text.substr(0, colon), digits = text.substr(colon + 1);
    in_addr parsed{};
    // Only dotted-decimal text passes AF_INET parsing, so "localhost" is refused.
    if (inet_pton(AF_INET, host.c_str(), &parsed) != 1) {
        error = "'" + host + "' is not an IPv4 address";
        return false;
    }
    // At most five digits go to strtol: "70000" fails the range test, and "" or "8o" becomes -1.
    bool allDigits = !digits.empty() && digits.size() <= 5 &&
                     digits.find_first_not_of("0123456789") == std::string::npos;
    long value = allDigits ? std::strtol(digits.c_str(), nullptr, 10) : -1;
    if (value < 0 || value > 65535) {
        error = "'" + digits + "' is not a port";
        return false;
    }
    address = host;
    port = uint16_t(value);
    return true;
}
