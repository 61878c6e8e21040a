/*
 * Builds a systemd notifier and, when AGONES_SDK_HTTP_PORT holds a valid port, an Agones client.
 * Each lifecycle call is then forwarded to whichever of them exists.
 */
#include "server/hosting/hosting.h"

#include <cstdlib>
#include <utility>

#include "server/clock/steady_clock.h"

Hosting::Hosting(std::function<void(const std::string&)> log) {
    std::string error;
    systemd_ = SystemdNotifier::fromEnvironment(error);
    if (!error.empty()) log("systemd: " + error);
    if (const char* port = std::getenv("AGONES_SDK_HTTP_PORT")) {
        char* end = nullptr;
        long value = std::strtol(port, &end, 10);
        // Rejected: an empty value, one where strtol stops early (as "80x"), or one outside 1 to
        // 65535.
        if (*port == '\0' || *end != '\0' || value < 1 || value > 65535) {
            log("agones: AGONES_SDK_HTTP_PORT '" + std::string(port) + "' is not a port");
        } else {
            // log is moved away here, so it must not be used after this line.
            agones_ = std::make_unique<AgonesClient>(uint16_t(value), std::move(log));
        }
    }
}

Hosting::~Hosting() = default;

void Hosting::ready() {
    systemd_.send("READY=1");
    if (agones_) agones_->start();
}

void Hosting::tick() {
    systemd_.tick(steadyNanoseconds());
    if (agones_) agones_->beat();
}

void Hosting::humans(size_t count) {
    if (agones_) agones_->setHumans(count);
}

void Hosting::stopping(bool restarting) {
    // The Agones thread is stopped and joined before systemd hears of the stop or reload.
    if (agones_) agones_->stop();
    if (restarting) {
        // The process stays, as a new release: systemd waits for its READY=1.
        systemd_.send("RELOADING=1\nMONOTONIC_USEC=" + std::to_string(steadyNanoseconds() / 1000));
    } else {
        // Told on a final stop, so systemd expects the process to exit.
        systemd_.send("STOPPING=1");
    }
}
