/*
 * Sends notification datagrams to the systemd socket named in NOTIFY_SOCKET and keeps its watchdog
 * fed. fromEnvironment reads the socket name and watchdog period. The constructor builds the
 * Unix-domain address and opens a datagram socket. send writes one message without blocking, and
 * tick pings the watchdog at half its period. With a negative fd_, send returns false and tick
 * returns at once.
 */
#include "server/hosting/systemd_notify.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>

SystemdNotifier SystemdNotifier::fromEnvironment(std::string& error) {
    const char* socketName = std::getenv("NOTIFY_SOCKET");
    if (socketName == nullptr || *socketName == '\0') return SystemdNotifier();
    uint64_t watchdogUsec = 0;
    const char* usec = std::getenv("WATCHDOG_USEC");
    const char* pid = std::getenv("WATCHDOG_PID");
    // When WATCHDOG_PID is set and names another process, this process does not ping the watchdog.
    bool forUs = pid == nullptr || std::strtoll(pid, nullptr, 10) == getpid();
    // An unparsable WATCHDOG_USEC reads as 0, which leaves the watchdog off.
    if (usec != nullptr && forUs) watchdogUsec = std::strtoull(usec, nullptr, 10);
    return SystemdNotifier(socketName, watchdogUsec, error);
}

SystemdNotifier::SystemdNotifier(const std::string& socketName, uint64_t watchdogUsec,
                                 std::string& error) {
    // An abstract name starts with a zero byte in place of the '@'.
    bool abstract = !socketName.empty() && socketName[0] == '@';
    // Only absolute paths (starting with '/') and abstract names (starting with '@') are accepted.
    if (socketName.empty() || (socketName[0] != '/' && !abstract)) {
        error = "NOTIFY_SOCKET '" + socketName + "' is neither a path nor an abstract name";
        return;
    }
    // A path needs room for its terminating zero; an abstract name may fill the field.
    if (socketName.size() + !abstract > sizeof address_.sun_path) {
        error = "NOTIFY_SOCKET '" + socketName + "' is too long";
        return;
    }
    address_.sun_family = AF_UNIX;
    std::memcpy(address_.sun_path, socketName.data(), socketName.size());
    if (abstract) address_.sun_path[0] = '\0';
    // A path counts its terminating zero; an abstract name is exactly its bytes.
    addressLength_ = socklen_t(offsetof(sockaddr_un, sun_path) + socketName.size() + !abstract);
    // SOCK_CLOEXEC keeps the descriptor from leaking into child processes.
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return;
    }
    // Past about 292 years of nanoseconds it would overflow; no watchdog is that long.
    if (watchdogUsec > 0 && watchdogUsec < uint64_t(INT64_MAX / 1000)) {
        watchdogNanoseconds_ = int64_t(watchdogUsec) * 1000;
    }
}

SystemdNotifier::~SystemdNotifier() {
    if (fd_ >= 0) ::close(fd_);
}

SystemdNotifier::SystemdNotifier(SystemdNotifier&& other) noexcept {
    *this = std::move(other);
}

// Takes over other's descriptor and sets other's fd_ to -1, so only one object ever closes it.
SystemdNotifier& SystemdNotifier::operator=(SystemdNotifier&& other) noexcept {
    if (this == &other) return *this;
    // The descriptor held so far is closed before it is replaced.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    address_ = other.address_;
    addressLength_ = other.addressLength_;
    watchdogNanoseconds_ = other.watchdogNanoseconds_;
    lastWatchdog_ = other.lastWatchdog_;
    watchdogStarted_ = other.watchdogStarted_;
    other.fd_ = -1;
    return *this;
}

bool SystemdNotifier::send(const std::string& message) {
    if (fd_ < 0) return false;
    // MSG_DONTWAIT keeps a full socket buffer from blocking the caller; MSG_NOSIGNAL suppresses
    // SIGPIPE. A short or failed send returns false.
    ssize_t sent = ::sendto(fd_, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                            reinterpret_cast<const sockaddr*>(&address_), addressLength_);
    return sent == ssize_t(message.size());
}

void SystemdNotifier::tick(int64_t monotonicNanoseconds) {
    if (fd_ < 0 || watchdogNanoseconds_ == 0) return;
    // The first tick pings at once and starts the interval count from its time.
    if (!watchdogStarted_) {
        watchdogStarted_ = true;
        lastWatchdog_ = monotonicNanoseconds;
        send("WATCHDOG=1");
        return;
    }
    // Example: with WATCHDOG_USEC at 10000000 (10 s), a ping goes out once 5 s have passed since
    // the last. A tick every 33 ms thus sends one about every 5 s.
    if (monotonicNanoseconds - lastWatchdog_ < watchdogNanoseconds_ / 2) return;
    lastWatchdog_ = monotonicNanoseconds;
    send("WATCHDOG=1");
}
