#pragma once

// What the process tells the system that hosts it: systemd (readiness, stop,
// watchdog) when NOTIFY_SOCKET is set, the Agones sidecar (ready, health,
// allocated while humans play, their number) when AGONES_SDK_HTTP_PORT is set. Without either,
// every call does nothing.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "server/hosting/agones_client.h"
#include "server/hosting/systemd_notify.h"

class Hosting {
  public:
    // Reads the environment. log gets one line at a time, without a newline,
    // possibly from another thread.
    explicit Hosting(std::function<void(const std::string&)> log);
    ~Hosting();

    // The server is serving: its socket is bound and its map loaded.
    void ready();
    // From the tick loop, once per tick.
    void tick();
    // From the tick loop: the humans playing now; bots never count. Never waits.
    void humans(size_t count);
    // The tick loop has ended; restarting: the process is about to become a
    // new release of itself, which will say ready again.
    void stopping(bool restarting);

  private:
    SystemdNotifier systemd_;
    std::unique_ptr<AgonesClient> agones_;
};
