#include "server/web/http_endpoint.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "server/web/admin_token.h"
#include "server/web/live_page.h"
#include "server/web/process_stats.h"
#include "server/web/status_json.h"

namespace {

// httplib's connections go to a pool of worker threads; its own pool queues
// without a bound. This one holds at most `capacity` connections waiting: when
// it is full, the accepting thread waits for room, and further connections wait
// in the system's listen backlog (which drops them when it overflows).
class BoundedPool : public httplib::TaskQueue {
  public:
    BoundedPool(size_t threads, size_t capacity) : capacity_(capacity) {
        for (size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    }
    ~BoundedPool() override { shutdown(); }

    void enqueue(std::function<void()> job) override {
        std::unique_lock<std::mutex> lock(mutex_);
        roomy_.wait(lock, [this] { return jobs_.size() < capacity_ || stopping_; });
        jobs_.push_back(std::move(job));
        ready_.notify_one();
    }

    void shutdown() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        roomy_.notify_all();
        for (std::thread& worker : workers_) {
            if (worker.joinable()) worker.join();
        }
    }

  private:
    void work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
                // Queued connections are served before the end, so none is left open.
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            roomy_.notify_one();
            job();
        }
    }

    size_t capacity_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable roomy_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

Route routeOf(const std::string& path) {
    for (size_t i = 0; i < kRouteCount; ++i) {
        if (Route(i) != Route::Other && path == routeLabel(Route(i))) return Route(i);
    }
    return Route::Other;
}

std::chrono::microseconds micros(double seconds) {
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::duration<double>(seconds));
}

void noStore(httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    response.set_header("X-Content-Type-Options", "nosniff");
}

// "Bearer <token>" from the Authorization header; "" without one.
std::string bearerToken(const httplib::Request& request) {
    std::string header = request.get_header_value("Authorization");
    const std::string scheme = "Bearer ";
    if (header.size() <= scheme.size() || header.compare(0, scheme.size(), scheme) != 0) return "";
    return header.substr(scheme.size());
}

}  // namespace

HttpEndpoint::HttpEndpoint(const StatusBoard& board, std::string adminToken,
                           AdminCommandRunner admin, HttpLimits limits)
    : board_(board),
      token_(std::move(adminToken)),
      admin_(std::move(admin)),
      limits_(limits),
      server_(std::make_unique<httplib::Server>()) {}

HttpEndpoint::~HttpEndpoint() {
    stop();
}

bool HttpEndpoint::start(const std::string& address, uint16_t port, std::string& error) {
    httplib::Server& server = *server_;
    size_t threads = limits_.threads, queued = limits_.queuedConnections;
    server.new_task_queue = [threads, queued] { return new BoundedPool(threads, queued); };
    server.set_read_timeout(micros(limits_.readTimeout));
    server.set_write_timeout(micros(limits_.writeTimeout));
    server.set_keep_alive_timeout(time_t(limits_.keepAliveTimeout + 0.5));
    server.set_keep_alive_max_count(limits_.keepAliveRequests);
    server.set_payload_max_length(limits_.maxBodyBytes);
    // httplib's default sets SO_REUSEPORT, with which a second server binds the
    // same port and takes half of the first one's requests. SO_REUSEADDR alone
    // still lets a restarted server bind while old connections linger. Close on
    // exec: the downloads the updater starts must not hold the listening socket.
    server.set_socket_options([](int fd) {
        int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    });
    route();

    if (port == 0) {
        int bound = server.bind_to_any_port(address);
        if (bound <= 0) {
            error = "cannot listen on " + address + ":0";
            return false;
        }
        port_ = uint16_t(bound);
    } else {
        if (!server.bind_to_port(address, port)) {
            error = "cannot listen on " + address + ":" + std::to_string(port) +
                    " (in use, or not an address of this host)";
            return false;
        }
        port_ = port;
    }
    listening_ = true;
    thread_ = std::thread([this, &server] {
        server.listen_after_bind();
        listening_ = false;
    });
    // httplib's stop does nothing before its loop runs, so stop() right after
    // start() would leave the thread waiting in accept for good: wait for the loop.
    while (!server.is_running() && listening_) std::this_thread::yield();
    return true;
}

void HttpEndpoint::beginStop() {
    if (thread_.joinable()) server_->stop();
}

void HttpEndpoint::stop() {
    if (!thread_.joinable()) return;
    server_->stop();
    thread_.join();
}

bool HttpEndpoint::readStatus(ServerStatus& status, httplib::Response& response) const {
    noStore(response);
    if (board_.read(status)) return true;
    response.status = 503;
    response.set_content("starting\n", "text/plain");
    return false;
}

EndpointCounters HttpEndpoint::counters() const {
    EndpointCounters counted;
    for (size_t i = 0; i < kRouteCount; ++i) counted.requests[i] = requests_[i].load();
    counted.unauthorized = unauthorized_.load();
    return counted;
}

void HttpEndpoint::route() {
    httplib::Server& server = *server_;

    server.Get("/", [](const httplib::Request&, httplib::Response& response) {
        noStore(response);
        // Everything the page needs is in it; it may only speak to this server.
        response.set_header("Content-Security-Policy",
                            "default-src 'none'; script-src 'unsafe-inline'; "
                            "style-src 'unsafe-inline'; connect-src 'self'; img-src 'self' data:; "
                            "frame-ancestors 'none'; form-action 'none'; base-uri 'none'");
        response.set_content(livePageHtml(), "text/html; charset=utf-8");
    });

    server.Get("/status", [this](const httplib::Request&, httplib::Response& response) {
        ServerStatus status;
        if (!readStatus(status, response)) return;
        response.set_content(statusJson(status) + "\n", "application/json");
    });

    server.Get("/metrics", [this](const httplib::Request&, httplib::Response& response) {
        ServerStatus status;
        if (!readStatus(status, response)) return;
        ProcessStats process;
        std::string error;
        bool statsOk = readProcessStats(process, error);
        response.set_content(metricsText(status, process, statsOk, counters()),
                             "text/plain; version=0.0.4; charset=utf-8");
    });

    server.Get("/plan.svg", [this](const httplib::Request&, httplib::Response& response) {
        noStore(response);
        std::shared_ptr<const MapPlan> plan = board_.plan();
        if (!plan) {
            response.status = 503;
            response.set_content("starting\n", "text/plain");
            return;
        }
        response.set_header("X-Map-Revision", std::to_string(plan->revision()));
        response.set_content(plan->svg(), "image/svg+xml");
    });

    server.Post("/admin", [this](const httplib::Request& request, httplib::Response& response) {
        noStore(response);
        if (!sameToken(bearerToken(request), token_)) {
            unauthorized_.fetch_add(1);
            response.status = 401;
            response.set_header("WWW-Authenticate", "Bearer realm=\"qv-server\"");
            response.set_content("error: missing or wrong admin token\n", "text/plain");
            return;
        }
        if (!admin_) {
            response.status = 503;
            response.set_content("error: admin commands are not available\n", "text/plain");
            return;
        }
        AdminResult result =
            admin_(request.body, request.remote_addr + ":" + std::to_string(request.remote_port));
        response.status = result.ok ? 200 : 400;
        response.set_content(result.text, "text/plain; charset=utf-8");
    });

    server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
        if (response.body.empty()) {
            response.set_content(std::to_string(response.status) + "\n", "text/plain");
        }
    });

    server.set_logger([this](const httplib::Request& request, const httplib::Response&) {
        requests_[size_t(routeOf(request.path))].fetch_add(1);
    });
}

bool parseHttpAddress(const std::string& text, std::string& address, uint16_t& port,
                      std::string& error) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        error = "'" + text + "' is not ADDRESS:PORT";
        return false;
    }
    std::string host = text.substr(0, colon), digits = text.substr(colon + 1);
    in_addr parsed{};
    if (inet_pton(AF_INET, host.c_str(), &parsed) != 1) {
        error = "'" + host + "' is not an IPv4 address";
        return false;
    }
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
