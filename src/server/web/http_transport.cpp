#include "server/web/http_transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>

namespace {

using Clock = std::chrono::steady_clock;

Clock::duration seconds(double value) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(value));
}

std::string addressText(const sockaddr* address) {
    if (address == nullptr || address->sa_family != AF_INET) return "?";
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(in->sin_port));
}

std::string localAddress(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return "?";
    return addressText(reinterpret_cast<const sockaddr*>(&address));
}

// The path of a request target: what comes before its query.
std::string pathOf(const char* target) {
    std::string path = target == nullptr ? "" : target;
    size_t query = path.find('?');
    return query == std::string::npos ? path : path.substr(0, query);
}

const char* reasonText(int status) {
    switch (status) {
        case 408:
            return "request timeout\n";
        case 413:
            return "request body too large\n";
        case 431:
            return "request header fields too large\n";
        default:
            return "";
    }
}

}  // namespace

// One TCP connection, from accept to close; only the loop thread touches it.
struct HttpTransport::Connection {
    MHD_Connection* mhd = nullptr;
    int fd = -1;
    std::string client;
    std::string local;
    Clock::time_point deadline;
    std::string path;           // of the request under way, once its request line came
    bool requestLine = false;   // the request under way has sent its request line
    bool answeredOnce = false;  // a request was answered: this one is kept alive
    bool answering = false;     // the request is whole: no deadline until it is answered
    bool cut = false;           // closed by the deadline; the library sees it next
};

// One request, from its headers to its answer.
struct HttpTransport::Exchange {
    enum class Phase { Receiving, Working, Answered, Queued };
    HttpTransport* server = nullptr;
    MHD_Connection* mhd = nullptr;
    Connection* connection = nullptr;
    HttpRequest request;
    HttpResponse response;
    Phase phase = Phase::Receiving;
    size_t headerBytes = 0;
    bool bodyTooLarge = false;
};

// The library's callbacks, with access to the server's insides.
struct HttpTransportCallbacks {
    using Connection = HttpTransport::Connection;
    using Exchange = HttpTransport::Exchange;

    static Connection* connectionOf(MHD_Connection* mhd) {
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info ? static_cast<Connection*>(info->socket_context) : nullptr;
    }

    static void notifyConnection(void* cls, MHD_Connection* mhd, void** context,
                                 MHD_ConnectionNotificationCode code) {
        auto* server = static_cast<HttpTransport*>(cls);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            auto* connection = new Connection;
            connection->mhd = mhd;
            const MHD_ConnectionInfo* fd =
                MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_CONNECTION_FD);
            connection->fd = fd ? fd->connect_fd : -1;
            const MHD_ConnectionInfo* peer =
                MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
            connection->client = addressText(peer ? peer->client_addr : nullptr);
            connection->local = localAddress(connection->fd);
            connection->deadline = Clock::now() + seconds(server->limits_.requestSeconds);
            server->connections_.push_back(connection);
            server->open_.fetch_add(1);
            *context = connection;
            return;
        }
        auto* connection = static_cast<Connection*>(*context);
        if (connection == nullptr) return;
        auto& all = server->connections_;
        all.erase(std::remove(all.begin(), all.end(), connection), all.end());
        server->open_.fetch_sub(1);
        delete connection;
        *context = nullptr;
    }

    // The request line is in: the clock of a kept-alive connection's request
    // starts here; the first request's started with the connection.
    static void* requestLine(void* cls, const char* target, MHD_Connection* mhd) {
        auto* server = static_cast<HttpTransport*>(cls);
        Connection* connection = connectionOf(mhd);
        if (connection == nullptr) return nullptr;
        connection->requestLine = true;
        connection->path = pathOf(target);
        if (connection->answeredOnce) {
            connection->deadline = Clock::now() + seconds(server->limits_.requestSeconds);
        }
        return nullptr;
    }

    static bool collectHeader(Exchange& exchange, MHD_ValueKind, const char* key, size_t keySize,
                              const char* value, size_t valueSize) {
        const HttpLimits& limits = exchange.server->limits_;
        exchange.headerBytes += keySize + 2 + valueSize + 2;
        if (exchange.request.headers.size() >= limits.maxHeaders ||
            exchange.headerBytes > limits.maxHeaderBytes) {
            return false;
        }
        exchange.request.headers.emplace_back(std::string(key, keySize),
                                              std::string(value, valueSize));
        return true;
    }

    static MHD_Result headerVisitor(void* cls, MHD_ValueKind kind, const char* key, size_t keySize,
                                    const char* value, size_t valueSize) {
        return collectHeader(*static_cast<Exchange*>(cls), kind, key, keySize, value, valueSize)
                   ? MHD_YES
                   : MHD_NO;
    }

    // Queues the exchange's response; refusals of the transport close the connection.
    static MHD_Result queue(Exchange& exchange) {
        HttpResponse& answer = exchange.response;
        MHD_Response* response = MHD_create_response_from_buffer(
            answer.body.size(), answer.body.data(), MHD_RESPMEM_MUST_COPY);
        if (response == nullptr) return MHD_NO;
        MHD_add_response_header(response, "Content-Type", answer.contentType.c_str());
        for (const auto& [name, value] : answer.headers) {
            MHD_add_response_header(response, name.c_str(), value.c_str());
        }
        if (answer.status == 408 || answer.status == 413 || answer.status == 431) {
            MHD_add_response_header(response, "Connection", "close");
        }
        MHD_Result queued = MHD_queue_response(exchange.mhd, unsigned(answer.status), response);
        MHD_destroy_response(response);
        exchange.phase = Exchange::Phase::Queued;
        exchange.connection->answering = true;
        HttpTransport& server = *exchange.server;
        if (server.answered_) server.answered_(exchange.request.path, answer.status);
        return queued;
    }

    static MHD_Result refuse(Exchange& exchange, int status) {
        exchange.response = HttpResponse{status, "text/plain", reasonText(status), {}};
        return queue(exchange);
    }

    // The headers are in: read them, or refuse the request before its body.
    static MHD_Result begin(HttpTransport& server, MHD_Connection* mhd, const char* url,
                            const char* method, void** context) {
        auto* exchange = new Exchange;
        *context = exchange;
        exchange->server = &server;
        exchange->mhd = mhd;
        exchange->connection = connectionOf(mhd);
        if (exchange->connection == nullptr) return MHD_NO;
        HttpRequest& request = exchange->request;
        request.method = method;
        request.path = pathOf(url);
        request.client = exchange->connection->client;
        request.local = exchange->connection->local;
        int count = MHD_get_connection_values_n(mhd, MHD_HEADER_KIND, &headerVisitor, exchange);
        const HttpLimits& limits = server.limits_;
        if (size_t(count) > request.headers.size() || exchange->headerBytes > limits.maxHeaderBytes)
            return refuse(*exchange, 431);
        std::string length = request.header("Content-Length");
        if (!length.empty() && (length.size() > 9 ||
                                std::strtoul(length.c_str(), nullptr, 10) > limits.maxBodyBytes)) {
            return refuse(*exchange, 413);
        }
        return MHD_YES;
    }

    static MHD_Result access(void* cls, MHD_Connection* mhd, const char* url, const char* method,
                             const char*, const char* upload, size_t* uploadSize, void** context) {
        auto* server = static_cast<HttpTransport*>(cls);
        auto* exchange = static_cast<Exchange*>(*context);
        if (exchange == nullptr) return begin(*server, mhd, url, method, context);
        switch (exchange->phase) {
            case Exchange::Phase::Receiving:
                if (*uploadSize > 0) {
                    // A body past the limit is read and dropped (within the request's
                    // time), so the refusal can still be answered.
                    std::string& body = exchange->request.body;
                    if (body.size() + *uploadSize > server->limits_.maxBodyBytes) {
                        exchange->bodyTooLarge = true;
                    } else {
                        body.append(upload, *uploadSize);
                    }
                    *uploadSize = 0;
                    return MHD_YES;
                }
                if (exchange->bodyTooLarge) return refuse(*exchange, 413);
                exchange->phase = Exchange::Phase::Working;
                exchange->connection->answering = true;
                MHD_suspend_connection(mhd);
                server->submit(exchange);
                return MHD_YES;
            case Exchange::Phase::Answered: {
                MHD_Result queued = queue(*exchange);
                std::lock_guard<std::mutex> lock(server->jobsMutex_);
                --server->busy_;
                return queued;
            }
            default:
                return MHD_YES;
        }
    }

    static void completed(void* cls, MHD_Connection* mhd, void** context,
                          MHD_RequestTerminationCode) {
        auto* server = static_cast<HttpTransport*>(cls);
        delete static_cast<Exchange*>(*context);
        *context = nullptr;
        Connection* connection = connectionOf(mhd);
        if (connection == nullptr) return;
        // The next request on this connection has the idle time to begin.
        connection->deadline = Clock::now() + seconds(server->limits_.requestSeconds);
        connection->requestLine = false;
        connection->answeredOnce = true;
        connection->answering = false;
        connection->path.clear();
    }
};

std::string HttpRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    }
    return "";
}

HttpTransport::HttpTransport(HttpHandler handler, HttpAnswered answered, HttpLimits limits)
    : handler_(std::move(handler)), answered_(std::move(answered)), limits_(limits) {}

HttpTransport::~HttpTransport() {
    stop();
}

bool HttpTransport::start(const std::string& address, uint16_t port, std::string& error) {
    const std::string where = address + ":" + std::to_string(port);
    sockaddr_in bindAddress{};
    bindAddress.sin_family = AF_INET;
    bindAddress.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &bindAddress.sin_addr) != 1) {
        error = "cannot listen on " + where + " (not an IPv4 address)";
        return false;
    }
    // Close on exec: the downloads the updater starts must not hold the socket.
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        error = "cannot listen on " + where + ": " + std::strerror(errno);
        return false;
    }
    // SO_REUSEADDR lets a restarted server bind while old connections linger;
    // without SO_REUSEPORT a second server cannot take the same port.
    int yes = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(listenFd_, reinterpret_cast<const sockaddr*>(&bindAddress), sizeof bindAddress) !=
            0 ||
        ::listen(listenFd_, limits_.backlog) != 0) {
        error = port == 0
                    ? "cannot listen on " + where
                    : "cannot listen on " + where + " (in use, or not an address of this host)";
        ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &size);
    port_ = ntohs(bound.sin_port);

    daemon_ = MHD_start_daemon(
        MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr,
        &HttpTransportCallbacks::access, this, MHD_OPTION_LISTEN_SOCKET, listenFd_,
        MHD_OPTION_CONNECTION_LIMIT, unsigned(limits_.maxConnections),
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, unsigned(limits_.maxPerAddress),
        MHD_OPTION_CONNECTION_TIMEOUT, unsigned(limits_.idleSeconds),
        // Room for the largest request line and headers allowed, their index and
        // the answer's header lines; a request past it is refused by the library.
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, size_t(2 * limits_.maxHeaderBytes),
        MHD_OPTION_NOTIFY_CONNECTION, &HttpTransportCallbacks::notifyConnection, this,
        MHD_OPTION_NOTIFY_COMPLETED, &HttpTransportCallbacks::completed, this,
        MHD_OPTION_URI_LOG_CALLBACK, &HttpTransportCallbacks::requestLine, this, MHD_OPTION_END);
    if (daemon_ == nullptr) {
        error = "cannot serve on " + where;
        ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    for (size_t i = 0; i < limits_.workers; ++i) workers_.emplace_back([this] { work(); });
    loop_ = std::thread([this] { loop(); });
    return true;
}

void HttpTransport::beginStop() {
    stopAccepting_ = true;
}

void HttpTransport::stop() {
    if (!loop_.joinable()) return;
    stopAccepting_ = true;
    stopping_ = true;
    loop_.join();
    {
        std::lock_guard<std::mutex> lock(jobsMutex_);
        workersStop_ = true;
    }
    jobsReady_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
    if (wakeFd_ >= 0) ::close(wakeFd_);
    wakeFd_ = -1;
}

void HttpTransport::runOnce(int waitMs) {
    // The library's own wait does not wake for a connection a worker resumed, so
    // the loop waits on the library's events and the workers' wake-ups together.
    MHD_UNSIGNED_LONG_LONG due = 0;
    if (MHD_get_timeout(daemon_, &due) == MHD_YES && due < static_cast<unsigned>(waitMs)) {
        waitMs = int(due);
    }
    const MHD_DaemonInfo* events = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_EPOLL_FD);
    // At the limit the library stops accepting and lets connections wait in the
    // system's queue; they are accepted here and closed instead, so a client
    // learns at once that there is no room.
    bool full = listenFd_ >= 0 && open_.load() >= limits_.maxConnections;
    pollfd waiting[3] = {{events ? events->epoll_fd : -1, POLLIN, 0},
                         {wakeFd_, POLLIN, 0},
                         {full ? listenFd_ : -1, POLLIN, 0}};
    ::poll(waiting, 3, waitMs);
    uint64_t wakeups = 0;
    ssize_t ignored = ::read(wakeFd_, &wakeups, sizeof wakeups);
    (void)ignored;
    if (full && (waiting[2].revents & POLLIN) != 0) {
        for (int refused; (refused = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            ::close(refused);
        }
    }
    MHD_run(daemon_);
}

void HttpTransport::loop() {
    // Deadlines are checked at least this often.
    constexpr int kWaitMs = 50;
    bool accepting = true;
    while (!stopping_) {
        if (stopAccepting_ && accepting) {
            accepting = false;
            MHD_socket listening = MHD_quiesce_daemon(daemon_);
            if (listening != MHD_INVALID_SOCKET) ::close(listening);
            listenFd_ = -1;
        }
        runOnce(kWaitMs);
        cutOverdue();
    }
    if (accepting) {
        MHD_socket listening = MHD_quiesce_daemon(daemon_);
        if (listening != MHD_INVALID_SOCKET) ::close(listening);
        listenFd_ = -1;
    }
    // Requests under way are answered (each within its handler's own time),
    // and their answers given a moment to leave, before the connections close.
    auto flushUntil = Clock::now() + std::chrono::seconds(2);
    for (;;) {
        size_t busy = 0;
        {
            std::lock_guard<std::mutex> lock(jobsMutex_);
            busy = busy_;
        }
        bool answering = std::any_of(connections_.begin(), connections_.end(),
                                     [](const Connection* c) { return c->answering; });
        if (busy == 0 && (!answering || Clock::now() > flushUntil)) break;
        if (busy > 0) flushUntil = Clock::now() + std::chrono::seconds(2);
        runOnce(10);
    }
}

void HttpTransport::cutOverdue() {
    Clock::time_point now = Clock::now();
    for (Connection* connection : connections_) {
        if (connection->answering || connection->cut || now < connection->deadline) continue;
        connection->cut = true;
        if (connection->requestLine) {
            // The library has nothing to send on a connection still reading a
            // request, so the refusal goes straight to the socket.
            static const char kTimeout[] =
                "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\n"
                "Content-Type: text/plain\r\nContent-Length: 16\r\n\r\nrequest timeout\n";
            ssize_t ignored =
                ::send(connection->fd, kTimeout, sizeof kTimeout - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            (void)ignored;
            if (answered_) answered_(connection->path, 408);
        }
        // The library sees the end of the stream and closes the connection itself.
        ::shutdown(connection->fd, SHUT_RDWR);
    }
}

void HttpTransport::submit(Exchange* exchange) {
    {
        std::lock_guard<std::mutex> lock(jobsMutex_);
        jobs_.push_back(exchange);
        ++busy_;
    }
    jobsReady_.notify_one();
}

void HttpTransport::work() {
    for (;;) {
        Exchange* exchange = nullptr;
        {
            std::unique_lock<std::mutex> lock(jobsMutex_);
            jobsReady_.wait(lock, [this] { return !jobs_.empty() || workersStop_; });
            if (jobs_.empty()) return;
            exchange = jobs_.front();
            jobs_.pop_front();
        }
        HttpResponse response;
        try {
            response = handler_(exchange->request);
        } catch (const std::exception&) {
            // A worker that died here would leave its connection suspended for good.
            response = HttpResponse{500, "text/plain", "internal error\n", {}};
        }
        {
            std::lock_guard<std::mutex> lock(jobsMutex_);
            exchange->response = std::move(response);
            exchange->phase = Exchange::Phase::Answered;
        }
        MHD_resume_connection(exchange->mhd);
        uint64_t one = 1;
        ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
        (void)ignored;
    }
}
