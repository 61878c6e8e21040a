#include "server/admin/admin_socket.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReadChunk = 4096;

// Who is at the other end, as the system vouches for it: the socket file lets in
// only the server's user, but root, or that user's other programs, may connect too.
std::string peerOrigin(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return "socket";
    return "socket uid " + std::to_string(peer.uid);
}

}  // namespace

struct AdminSocket::Connection {
    int fd = -1;
    uint64_t id = 0;
    std::string input;        // read, not yet taken as lines
    std::string output;       // replies not yet written
    bool waiting = false;     // a command of it is with the tick
    bool discarding = false;  // inside a line past the limit
    bool inputEnded = false;  // the other side will send no more
    bool closing = false;
    Clock::time_point lastHeard;
    std::string origin;  // "socket uid N", for the log of what it changes
};

ReplyFormat takeFormat(std::string& line) {
    size_t start = line.find_first_not_of(" \t");
    const std::string_view word = kJsonWord;
    if (start == std::string::npos || line.compare(start, word.size(), word) != 0) {
        return ReplyFormat::Text;
    }
    size_t after = start + word.size();
    if (after < line.size() && line[after] != ' ' && line[after] != '\t') {
        return ReplyFormat::Text;  // a word that only starts with "json"
    }
    line.erase(0, after);
    return ReplyFormat::Json;
}

AdminSocket::AdminSocket(AdminQueue& queue, AdminLimits limits) : queue_(queue), limits_(limits) {}

AdminSocket::~AdminSocket() {
    stop();
}

bool AdminSocket::start(const std::string& path, std::string& error, bool* inUse) {
    if (!listener_.open(path, error, inUse)) return false;
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        error = std::string("eventfd: ") + std::strerror(errno);
        listener_.close();
        return false;
    }
    thread_ = std::thread(&AdminSocket::loop, this);
    return true;
}

void AdminSocket::stop() {
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake();
        thread_.join();
    }
    for (Connection& c : connections_) ::close(c.fd);
    connections_.clear();
    listener_.close();
    if (wakeFd_ >= 0) ::close(wakeFd_);
    wakeFd_ = -1;
}

void AdminSocket::wake() {
    uint64_t one = 1;
    // A full counter already means "wake up": nothing is lost when this fails.
    [[maybe_unused]] ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
}

void AdminSocket::loop() {
    std::vector<pollfd> polled;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;
        }
        takeFinished(connections_);
        for (Connection& c : connections_) handleLines(c);

        Clock::time_point now = Clock::now();
        int timeout = -1;
        for (Connection& c : connections_) {
            Clock::time_point idleAt = c.lastHeard + limits_.idle;
            if (now >= idleAt) c.closing = true;
            if (c.inputEnded && !c.waiting && c.output.empty()) c.closing = true;
            if (c.closing) continue;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(idleAt - now);
            int ms = int(std::min<int64_t>(left.count() + 1, 60'000));
            timeout = timeout < 0 ? ms : std::min(timeout, ms);
        }
        std::erase_if(connections_, [](const Connection& c) {
            if (c.closing) ::close(c.fd);
            return c.closing;
        });

        polled.clear();
        polled.push_back({wakeFd_, POLLIN, 0});
        polled.push_back({listener_.fd(), POLLIN, 0});
        for (const Connection& c : connections_) {
            // No reading while a command waits or a whole line is still unhandled:
            // what a flood sends stays in the system's buffer, not in ours.
            bool wantsInput =
                !c.waiting && !c.inputEnded && c.input.find('\n') == std::string::npos;
            short events = short((wantsInput ? POLLIN : 0) | (c.output.empty() ? 0 : POLLOUT));
            polled.push_back({c.fd, events, 0});
        }
        if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) return;

        if (polled[0].revents & POLLIN) {
            uint64_t count;
            [[maybe_unused]] ssize_t ignored = ::read(wakeFd_, &count, sizeof count);
        }
        // The connections polled are the first ones; accepting only appends.
        for (size_t i = 0; i < connections_.size() && i + 2 < polled.size(); ++i) {
            Connection& c = connections_[i];
            short revents = polled[i + 2].revents;
            if ((revents & POLLIN) && !readInput(c)) c.closing = true;
            if ((revents & POLLOUT) && !writeOutput(c)) c.closing = true;
            if ((revents & (POLLERR | POLLNVAL)) || ((revents & POLLHUP) && !(revents & POLLIN))) {
                c.closing = true;
            }
        }
        if (polled[1].revents & POLLIN) accept();
    }
}

void AdminSocket::accept() {
    for (;;) {
        int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        if (connections_.size() >= limits_.connections) {
            std::string refusal = "error: too many admin connections (at most " +
                                  std::to_string(limits_.connections) + ")\n\n";
            // Best effort: a fresh socket has room for one short line.
            [[maybe_unused]] ssize_t ignored =
                ::send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL);
            ::close(fd);
            continue;
        }
        Connection c;
        c.fd = fd;
        c.id = nextConnection_++;
        c.lastHeard = Clock::now();
        c.origin = peerOrigin(fd);
        connections_.push_back(std::move(c));
    }
}

void AdminSocket::takeFinished(std::vector<Connection>& into) {
    std::vector<Finished> done;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done.swap(finished_);
    }
    for (Finished& f : done) {
        auto c = std::find_if(into.begin(), into.end(),
                              [&](const Connection& c) { return c.id == f.connection; });
        if (c == into.end()) continue;  // it closed while its command waited
        c->waiting = false;
        c->output += f.text;
        if (!writeOutput(*c)) c->closing = true;
    }
}

bool AdminSocket::readInput(Connection& c) {
    char buffer[kReadChunk];
    ssize_t got = ::read(c.fd, buffer, sizeof buffer);
    if (got < 0) return errno == EAGAIN || errno == EINTR;
    if (got == 0) {
        c.inputEnded = true;
        return true;
    }
    c.lastHeard = Clock::now();
    c.input.append(buffer, size_t(got));
    return true;
}

void AdminSocket::handleLines(Connection& c) {
    while (!c.waiting && !c.closing) {
        size_t newline = c.input.find('\n');
        if (newline == std::string::npos && c.inputEnded && (c.discarding || !c.input.empty())) {
            newline = c.input.size();  // the last line, sent without its newline
            c.input += '\n';
        }
        if (newline == std::string::npos) {
            if (c.input.size() > limits_.lineBytes) {
                // Only the fact that the line is too long is kept, not its bytes.
                c.discarding = true;
                c.input.clear();
            }
            return;
        }
        std::string line = c.input.substr(0, newline);
        c.input.erase(0, newline + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (c.discarding || line.size() > limits_.lineBytes) {
            c.discarding = false;
            c.output += framedReply(
                errorReply("line longer than " + std::to_string(limits_.lineBytes) + " bytes",
                           ReplyFormat::Text),
                ReplyFormat::Text);
        } else {
            c.waiting = true;
            ReplyFormat format = takeFormat(line);
            uint64_t id = c.id;
            queue_.submit(
                std::move(line), format,
                [this, id, format](AdminReply reply) {
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        finished_.push_back({id, framedReply(reply, format)});
                    }
                    wake();
                },
                c.origin);
        }
        if (c.output.size() > limits_.unsentBytes) c.closing = true;
    }
}

bool AdminSocket::writeOutput(Connection& c) {
    while (!c.output.empty()) {
        ssize_t wrote = ::send(c.fd, c.output.data(), c.output.size(), MSG_NOSIGNAL);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN) return false;
            break;
        }
        c.output.erase(0, size_t(wrote));
    }
    // Replies the other side does not read pile up here only so far.
    return c.output.size() <= limits_.unsentBytes;
}
