#pragma once

// Raw TCP connections to an HTTP endpoint for the tests that play the slow, the
// silent and the greedy client: each from a loopback address of its own
// (127.0.0.0/8), as clients on the internet come from addresses of their own.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace web_test {

// A connected socket from source (an address of 127.0.0.0/8) to 127.0.0.1:port;
// -1 when it cannot connect.
inline int connectFrom(const std::string& source, uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool sendText(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += size_t(n);
    }
    return true;
}

// What the server sent on a connection until it closed it, or until the time ran out.
struct Received {
    std::string text;
    bool closed = false;
    double seconds = 0;  // until it closed, or the time ran out
};

inline Received readUntilClosed(int fd, double timeoutSeconds) {
    using Clock = std::chrono::steady_clock;
    Received received;
    Clock::time_point start = Clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    while (elapsed() < timeoutSeconds) {
        pollfd waiting{fd, POLLIN, 0};
        int left = int((timeoutSeconds - elapsed()) * 1000) + 1;
        if (::poll(&waiting, 1, left) <= 0) continue;
        char buffer[4096];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            received.closed = true;
            break;
        }
        received.text.append(buffer, size_t(n));
    }
    received.seconds = elapsed();
    return received;
}

// The status code of the first answer in text; 0 without one.
inline int statusOf(const std::string& text) {
    if (text.compare(0, 9, "HTTP/1.1 ") != 0 && text.compare(0, 9, "HTTP/1.0 ") != 0) return 0;
    return std::atoi(text.c_str() + 9);
}

}  // namespace web_test
