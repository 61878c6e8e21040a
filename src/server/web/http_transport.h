#pragma once

// The HTTP transport under the endpoint: connections, limits and deadlines,
// nothing about what a path means. One thread waits on every connection at
// once (an idle or slow connection costs memory, never a thread) and hands
// each complete request, as a plain value, to a few worker threads that turn
// it into an answer. Every request costs bounded memory and time: its headers,
// body and duration are limited, and so are connections, in all and per
// client address.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct MHD_Daemon;

struct HttpLimits {
    size_t workers = 4;             // requests turned into answers at once
    size_t maxConnections = 64;     // open at once; further ones are closed at accept
    size_t maxPerAddress = 8;       // open at once from one client address
    size_t maxHeaders = 100;        // header lines of a request
    size_t maxHeaderBytes = 16384;  // names and values of a request's headers, with ": " and CRLF
    size_t maxBodyBytes = 4096;     // a request's body, chunked or not
    // From the connection's start (or, on a kept-alive connection, its request
    // line) to the end of the request; a connection that sends nothing, or leaves
    // its next request unbegun this long after an answer, is closed too.
    double requestSeconds = 5;
    unsigned idleSeconds = 5;  // without a byte either way, the connection is closed
    int backlog = 512;         // connections the system holds until accepted
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// A request as the transport read it, whole.
struct HttpRequest {
    std::string method;
    std::string path;    // as sent, without decoding
    std::string client;  // the peer as "IP:port"
    std::string local;   // the address the client connected to, "IP:port"
    HttpHeaders headers;
    std::string body;

    // The first header of that name, in any case; "" without one.
    std::string header(const std::string& name) const;
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "text/plain";
    std::string body;
    HttpHeaders headers;
};

// Turns a request into its answer; called on a worker thread.
using HttpHandler = std::function<HttpResponse(const HttpRequest& request)>;
// Told of every answer sent: the request's path ("" when it had none yet) and
// the status. Called on the transport's threads.
using HttpAnswered = std::function<void(const std::string& path, int status)>;

class HttpTransport {
  public:
    HttpTransport(HttpHandler handler, HttpAnswered answered, HttpLimits limits = {});
    ~HttpTransport();
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    // Binds address:port (IPv4; port 0 lets the system choose) and serves from
    // threads of its own. False, with error saying why, when it cannot bind.
    bool start(const std::string& address, uint16_t port, std::string& error);
    uint16_t port() const { return port_; }
    // Stops accepting connections and returns at once.
    void beginStop();
    // Answers the requests under way, closes every connection and joins the
    // threads. Safe to repeat.
    void stop();

    // Connections open now (for tests and the endpoint's own figures).
    size_t openConnections() const { return open_.load(); }

    struct Connection;
    struct Exchange;

  private:
    void loop();
    void runOnce(int waitMs);
    void work();
    void cutOverdue();
    void submit(Exchange* exchange);

    HttpHandler handler_;
    HttpAnswered answered_;
    HttpLimits limits_;
    MHD_Daemon* daemon_ = nullptr;
    int listenFd_ = -1;
    int wakeFd_ = -1;  // written by a worker that resumed a connection
    uint16_t port_ = 0;
    std::thread loop_;
    std::vector<std::thread> workers_;
    std::atomic<bool> stopAccepting_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<size_t> open_{0};
    // Every open connection, for the deadline sweep; only the loop thread uses it.
    std::vector<Connection*> connections_;

    std::mutex jobsMutex_;
    std::condition_variable jobsReady_;
    std::deque<Exchange*> jobs_;
    size_t busy_ = 0;  // exchanges given to the workers and not yet answered
    bool workersStop_ = false;

    friend struct HttpTransportCallbacks;
};
