#include "server/update/updater.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "server/log/log_line.h"
#include "server/update/download.h"
#include "server/update/release_files.h"

namespace fs = std::filesystem;

namespace {

void log(const std::string& message) {
    logLine("[update] ", message);
}

}  // namespace

Updater::Updater(UpdaterTiming timing) : timing(timing) {}

Updater::~Updater() {
    stop();
}

void Updater::requestStop() {
    stopping.request();
}

bool Updater::waitStopped(std::chrono::milliseconds time) {
    auto deadline = std::chrono::steady_clock::now() + time;
    while (thread.joinable() && !finished) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (thread.joinable()) thread.join();
    return true;
}

void Updater::stop() {
    requestStop();
    if (thread.joinable()) thread.join();
}

std::string Updater::installed(const fs::path& dir, const std::string& fallback) {
    std::string word = readFirstWord(dir / "version.txt");
    return word.empty() ? fallback : word;
}

void Updater::start(const std::string& address, const fs::path& folder,
                    const UpdaterChecks& given) {
    if (address.empty()) return;
    url = address;
    dir = folder;
    checks = given;
    running = installed(dir, "");
    while (!url.empty() && url.back() == '/') url.pop_back();
    if (!checks.publicKey.empty()) {
        PublicKey read;
        std::string why;
        if (!readPublicKey(checks.publicKey, read, why)) {
            log("not following " + url + ": the update key " + checks.publicKey + " is " + why);
            return;
        }
        key = read;
    }
    log("running " + (running.empty() ? std::string("an unnamed build") : running) +
        ", following " + url);
    if (!key) log("releases are not signed: give --update-key to install signed ones only");
    thread = std::thread([this] { watch(); });
}

void Updater::restart(const fs::path& exe, char** argv) {
    log("restarting " + exe.string());
    // The lines queued so far belong to this process's log, before the new program's.
    flushLog(std::chrono::seconds(1));
    execv(exe.c_str(), argv);
    log("cannot restart: " + std::generic_category().message(errno));
}

void Updater::watch() {
    auto deadline = std::chrono::steady_clock::now() + timing.firstCheck;
    // Early wake-ups without a stop request wait again for the same deadline.
    while (!stopping.waitFor(deadline - std::chrono::steady_clock::now())) {
        if (std::chrono::steady_clock::now() < deadline) continue;
        check();
        deadline = std::chrono::steady_clock::now() + timing.checkInterval;
    }
    finished = true;
}

std::string Updater::publishedName() {
    std::string text;
    if (downloadText(url + "/version.md", kMaxSmallFileBytes, stopping, text) != Download::done) {
        return "";
    }
    std::vector<std::string> words = wordsOf(text, 1);
    return words.empty() ? "" : words[0];
}

void Updater::check() {
    std::string name = publishedName();
    if (!isAcceptableReleaseName(name)) return;
    if (name != installed(dir, "") && name != lastFailed) {
        // An installation cut short by the stop is no fault of the release.
        if (!install(name) && !stopping.requested()) lastFailed = name;
    }
    // Also notices a release that another server sharing this folder installed.
    std::string now = installed(dir, "");
    if (!ready && !now.empty() && now != running) {
        log(now + " is installed: restarting when the match is over");
        ready = true;
    }
}
