#pragma once

// Readiness, stop and watchdog messages to systemd for a Type=notify service:
// plain datagrams to the unix socket named in NOTIFY_SOCKET (a path, or an
// abstract name written with a leading '@'). Without NOTIFY_SOCKET it does nothing.

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>
#include <string>

class SystemdNotifier {
  public:
    // From NOTIFY_SOCKET, and WATCHDOG_USEC unless WATCHDOG_PID names another process.
    static SystemdNotifier fromEnvironment(std::string& error);

    SystemdNotifier() = default;
    // socketName as NOTIFY_SOCKET gives it; watchdogUsec 0: no watchdog. On a
    // name that cannot be a unix socket address, error says why and nothing is sent.
    SystemdNotifier(const std::string& socketName, uint64_t watchdogUsec, std::string& error);
    ~SystemdNotifier();
    SystemdNotifier(SystemdNotifier&& other) noexcept;
    SystemdNotifier& operator=(SystemdNotifier&& other) noexcept;
    SystemdNotifier(const SystemdNotifier&) = delete;
    SystemdNotifier& operator=(const SystemdNotifier&) = delete;

    bool active() const { return fd_ >= 0; }
    // One datagram, never waiting; false when it could not be sent.
    bool send(const std::string& message);

    // From the tick loop: "WATCHDOG=1" when half the watchdog interval has
    // passed since the last one (or since the first call).
    void tick(int64_t monotonicNanoseconds);
    int64_t watchdogIntervalNanoseconds() const { return watchdogNanoseconds_; }

  private:
    int fd_ = -1;
    sockaddr_un address_{};
    socklen_t addressLength_ = 0;
    int64_t watchdogNanoseconds_ = 0;
    int64_t lastWatchdog_ = 0;
    bool watchdogStarted_ = false;
};
