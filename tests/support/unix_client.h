#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>

// Only against hangs: a reply on a local socket comes at once unless the machine stalls.
constexpr int kUnixPatienceSeconds = 10;

// A client of a Unix stream socket that sends raw bytes and reads replies that end
// with an empty line: the admin socket's framing. Misbehaving on purpose (half
// lines, never reading) is what some tests need.
class UnixClient {
  public:
    explicit UnixClient(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~UnixClient() {
        if (fd >= 0) ::close(fd);
    }
    bool send(const std::string& text) {
        for (size_t done = 0; done < text.size();) {
            ssize_t wrote = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (wrote <= 0) return false;
            done += size_t(wrote);
        }
        return true;
    }
    // Sends what the socket takes now, without waiting; false once the other side
    // has closed the connection.
    bool offer(const std::string& text) {
        ssize_t wrote = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        return wrote >= 0 || errno == EAGAIN;
    }
    // The next reply through its empty line; nothing when the connection ends first.
    std::optional<std::string> reply() {
        for (auto deadline =
                 std::chrono::steady_clock::now() + std::chrono::seconds(kUnixPatienceSeconds);
             ;) {
            size_t end = pending.find("\n\n");
            if (end != std::string::npos) {
                std::string text = pending.substr(0, end + 2);
                pending.erase(0, end + 2);
                return text;
            }
            if (!readSome(deadline)) return std::nullopt;
        }
    }
    // True once the server has closed the connection (what it sent before is skipped).
    bool closedByServer() {
        for (auto deadline =
                 std::chrono::steady_clock::now() + std::chrono::seconds(kUnixPatienceSeconds);
             ;) {
            if (!readSome(deadline)) return ended;
        }
    }

    int fd = -1;
    std::string pending;
    bool ended = false;

  private:
    bool readSome(std::chrono::steady_clock::time_point deadline) {
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                           deadline - std::chrono::steady_clock::now())
                           .count());
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, left) <= 0) return false;
        char buffer[65536];
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            ended = true;
            return false;
        }
        pending.append(buffer, size_t(got));
        return true;
    }
};
