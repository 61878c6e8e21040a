#include "server/hosting/http_post.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxAnswerBytes = 4096;  // the status line is all that is read

// Closes the descriptor whatever way the request ends.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Milliseconds left until the deadline, 0 once it has passed.
int millisecondsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

bool waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd watch{fd, events, 0};
        int ready = poll(&watch, 1, millisecondsLeft(deadline));
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

}  // namespace

int httpPost(uint16_t port, const std::string& path, double timeoutSeconds, std::string& error) {
    Clock::time_point deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                    std::chrono::duration<double>(timeoutSeconds));
    Descriptor socket{::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
    if (socket.fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS) {
            error = std::string("connect: ") + std::strerror(errno);
            return -1;
        }
        if (!waitFor(socket.fd, POLLOUT, deadline)) {
            error = "connect: timed out";
            return -1;
        }
        int failure = 0;
        socklen_t length = sizeof failure;
        getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &failure, &length);
        if (failure != 0) {
            error = std::string("connect: ") + std::strerror(failure);
            return -1;
        }
    }

    std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                          "Connection: close\r\n\r\n{}";
    size_t sent = 0;
    while (sent < request.size()) {
        if (!waitFor(socket.fd, POLLOUT, deadline)) {
            error = "send: timed out";
            return -1;
        }
        ssize_t n = ::send(socket.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            error = std::string("send: ") + std::strerror(errno);
            return -1;
        }
        if (n > 0) sent += size_t(n);
    }

    std::string answer;
    while (answer.find("\r\n") == std::string::npos && answer.size() < kMaxAnswerBytes) {
        if (!waitFor(socket.fd, POLLIN, deadline)) {
            error = "no answer in time";
            return -1;
        }
        char buffer[512];
        ssize_t n = ::recv(socket.fd, buffer, sizeof buffer, 0);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            error = std::string("receive: ") + std::strerror(errno);
            return -1;
        }
        answer.append(buffer, size_t(n));
    }
    // "HTTP/1.1 200 OK": the three digits after the first blank.
    size_t blank = answer.find(' ');
    if (answer.rfind("HTTP/1.", 0) != 0 || blank == std::string::npos ||
        answer.size() < blank + 4) {
        error = "not an HTTP answer";
        return -1;
    }
    int status = 0;
    for (size_t i = blank + 1; i < blank + 4; ++i) {
        if (answer[i] < '0' || answer[i] > '9') {
            error = "not an HTTP answer";
            return -1;
        }
        status = status * 10 + (answer[i] - '0');
    }
    return status;
}
