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

// An HTTP/1.1 server on 127.0.0.1 that records each request's method and path and
// answers with a fixed status. The port is bound at once; connections are refused
// until listen() is called, as while a sidecar has not started yet.
class FakeSidecar {
  public:
    struct Request {
        std::string line;  // "POST /ready"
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
            // Headers, then the two-byte body the client announces.
            while (request.find("\r\n\r\n") == std::string::npos ||
                   request.size() < request.find("\r\n\r\n") + 4 + 2) {
                pollfd readable{client, POLLIN, 0};
                if (poll(&readable, 1, 1000) <= 0) break;
                ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, size_t(n));
            }
            std::string line = request.substr(0, request.find(" HTTP/1.1\r\n"));
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back({line, SteadyClock::now()});
            }
            std::string answer = "HTTP/1.1 " + std::to_string(status.load()) +
                                 " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }

    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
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
