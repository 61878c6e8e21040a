#pragma once

// Stand-ins for what hosts the server: a real HTTP listener on loopback that
// records the requests an SDK sidecar would get, a real unix datagram socket
// that receives what systemd would, and environment variables set for a scope.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using SteadyClock = std::chrono::steady_clock;

// Sets an environment variable until the scope ends (children started in it inherit it).
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() { unsetenv(name_); }

  private:
    const char* name_;
};

// An HTTP/1.1 server on 127.0.0.1 that records each request's method, path and
// body and answers with a fixed status, or one set for that method and path. The port is bound at
// once; connections are refused until listen() is called, as while a sidecar has not started yet.
class FakeSidecar {
  public:
    struct Request {
        std::string line;  // "POST /ready"
        std::string body;
        SteadyClock::time_point at;
    };

    FakeSidecar() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~FakeSidecar() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (int client : unanswered_) ::close(client);
        ::close(fd_);
    }

    void listen() {
        ::listen(fd_, 16);
        thread_ = std::thread([this] { serve(); });
    }
    // Connections are accepted by the system from then on, but never answered, as
    // with a sidecar that hangs.
    void listenWithoutAnswering() { ::listen(fd_, 16); }

    std::vector<Request> requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    size_t count(const std::string& line) const {
        size_t n = 0;
        for (const Request& r : requests()) n += r.line == line;
        return n;
    }
    // The bodies of the requests with that line, oldest first.
    std::vector<std::string> bodies(const std::string& line) const {
        std::vector<std::string> found;
        for (const Request& r : requests()) {
            if (r.line == line) found.push_back(r.body);
        }
        return found;
    }
    // Answers requests with that line with this status from now on; 0: records
    // them but never answers, as a sidecar stuck on that call.
    void answer(const std::string& line, int code) {
        std::lock_guard<std::mutex> lock(mutex_);
        statusFor_[line] = code;
    }
    // Waits until at least n requests with that line have come; false after timeoutSeconds.
    bool waitFor(const std::string& line, size_t n, double timeoutSeconds) const {
        auto deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                                 std::chrono::duration<double>(timeoutSeconds));
        while (count(line) < n) {
            if (SteadyClock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    uint16_t port = 0;
    std::atomic<int> status{200};

  private:
    void serve() {
        while (!stop_) {
            pollfd watch{fd_, POLLIN, 0};
            if (poll(&watch, 1, 20) <= 0) continue;
            int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) continue;
            std::string request;
            char buffer[1024];
            // Headers, then the body the client announces.
            while (!complete(request)) {
                pollfd readable{client, POLLIN, 0};
                if (poll(&readable, 1, 1000) <= 0) break;
                ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, size_t(n));
            }
            std::string line = request.substr(0, request.find(" HTTP/1.1\r\n"));
            size_t headersEnd = request.find("\r\n\r\n");
            std::string body =
                headersEnd == std::string::npos ? "" : request.substr(headersEnd + 4);
            int code = status.load();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back({line, body, SteadyClock::now()});
                auto set = statusFor_.find(line);
                if (set != statusFor_.end()) code = set->second;
            }
            if (code == 0) {
                unanswered_.push_back(client);  // closed when the sidecar goes
                continue;
            }
            std::string answer = "HTTP/1.1 " + std::to_string(code) +
                                 " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }

    // The headers have come, and as many body bytes as they announce.
    static bool complete(const std::string& request) {
        size_t headersEnd = request.find("\r\n\r\n");
        if (headersEnd == std::string::npos) return false;
        size_t length = 0;
        size_t field = request.find("Content-Length: ");
        if (field != std::string::npos && field < headersEnd) {
            length = std::strtoul(request.c_str() + field + 16, nullptr, 10);
        }
        return request.size() >= headersEnd + 4 + length;
    }

    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    std::map<std::string, int> statusFor_;
    std::vector<int> unanswered_;  // the serving thread's alone until it is joined
};

// A unix datagram socket bound to a path (or, with a leading '@', an abstract name).
class NotifySocket {
  public:
    explicit NotifySocket(const std::string& name) : name_(name) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.data(), name.size());
        bool abstract = name[0] == '@';
        if (abstract) address.sun_path[0] = '\0';
        socklen_t length =
            socklen_t(offsetof(sockaddr_un, sun_path) + name.size() + (abstract ? 0 : 1));
        ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), length);
    }
    ~NotifySocket() {
        ::close(fd_);
        if (name_[0] != '@') ::unlink(name_.c_str());
    }

    // The next message, waiting at most timeoutSeconds.
    std::optional<std::string> receive(double timeoutSeconds) {
        pollfd watch{fd_, POLLIN, 0};
        if (poll(&watch, 1, int(timeoutSeconds * 1000)) <= 0) return std::nullopt;
        char buffer[4096];
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0) return std::nullopt;
        return std::string(buffer, size_t(n));
    }

  private:
    std::string name_;
    int fd_ = -1;
};
