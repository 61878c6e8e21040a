/*
 * Implements the admin client over a Unix stream socket. connect drops any old connection,
 * remembers the path and opens a new one. ask writes one command line, then collects bytes until a
 * blank line closes a reply. ask reuses the stored path to reconnect once when the very first send
 * finds the connection dropped. Bytes read past a reply stay in pending_ for the next ask, and
 * connect clears them so a new connection never inherits old ones.
 */
#include "admin/admin_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

AdminClient::~AdminClient() {
    if (fd_ >= 0) ::close(fd_);
}

bool AdminClient::connect(const std::string& path, std::string& error) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    pending_.clear();
    path_ = path;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must keep room for the terminating zero that the zeroed address supplies, so a path
    // filling all of sun_path is refused.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        error = "cannot connect to " + path + ": the path is empty or too long";
        return false;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 ||
        ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = "cannot connect to " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool AdminClient::ask(const std::string& line, std::string& reply, std::string& error) {
    std::string out = line + "\n";
    bool reconnected = false;
    for (size_t done = 0; done < out.size();) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of SIGPIPE, which the retry below
        // relies on.
        ssize_t wrote = ::send(fd_, out.data() + done, out.size() - done, MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR) continue;
        // The server closes a connection left idle: nothing of the line has reached
        // it, so it goes once more on a new connection.
        if (wrote < 0 && (errno == EPIPE || errno == ECONNRESET) && done == 0 && !reconnected) {
            reconnected = true;
            if (!connect(path_, error)) return false;
            continue;
        }
        if (wrote < 0) {
            error = "cannot send to " + path_ + ": " + std::strerror(errno);
            return false;
        }
        done += size_t(wrote);
    }
    // The deadline is fixed once, so many small reads cannot stretch the whole wait past
    // kReplyTimeoutMs.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyTimeoutMs);
    for (;;) {
        // A reply ends with an empty line: a newline right after a newline.
        size_t end = pending_.find("\n\n");
        if (end != std::string::npos) {
            // Example: pending_ "ok\nfine\n\nok\n" gives end 7 and reply "ok\nfine\n", and leaves
            // "ok\n" for the next ask.
            reply = pending_.substr(0, end + 1);
            pending_.erase(0, end + 2);
            return true;
        }
        if (pending_.size() > kMaxReplyBytes) {
            error =
                path_ + " sent a reply longer than " + std::to_string(kMaxReplyBytes) + " bytes";
            return false;
        }
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                           deadline - std::chrono::steady_clock::now())
                           .count());
        pollfd waiting{fd_, POLLIN, 0};
        // Once the deadline has passed, left is zero or below and poll is skipped, so ready 0
        // reports the timeout.
        int ready = left > 0 ? ::poll(&waiting, 1, left) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            error = "no reply from " + path_ + " within " + std::to_string(kReplyTimeoutMs / 1000) +
                    " s";
            return false;
        }
        char buffer[4096];
        ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // A read of 0 means the server closed its end, and errno is appended only when read itself
        // failed.
        if (got <= 0) {
            error = path_ + " closed the connection" +
                    (got < 0 ? std::string(": ") + std::strerror(errno) : std::string());
            return false;
        }
        pending_.append(buffer, size_t(got));
    }
}
