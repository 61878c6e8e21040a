#include "server/update/updater.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "server/log/log_line.h"
#include "server/update/download.h"
#include "server/update/program_folder.h"
#include "server/update/release_files.h"

namespace fs = std::filesystem;

namespace {

// A failed download is tried again after a backoff that doubles up to this.
constexpr std::chrono::minutes kMaxRetryDelay{10};

void log(const std::string& message) {
    logLine("[update] ", message);
}

// A key as a log line may show it: a secret key pasted by mistake must not reach the log.
std::string describeKey(const std::string& key) {
    return "(" + std::to_string(key.size()) + " characters, starting " +
           escapedText(key.substr(0, std::min<size_t>(4, key.size() / 2))) + ")";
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
            log("not following " + escapedText(url) + ": the update key " +
                describeKey(checks.publicKey) + " is " + why);
            return;
        }
        key = read;
    }
    log("running " + (running.empty() ? std::string("an unnamed build") : running) +
        ", following " + escapedText(url));
    if (!key) log("releases are not signed: give --update-key to install signed ones only");
    thread = std::thread([this] { watch(); });
}

void Updater::restart(const fs::path& exe, char** argv) {
    // From here the new release must prove itself: a start that does not last undoes it.
    noteStarting(exe.parent_path());
    log("restarting " + escapedText(exe.string()));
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
    // Only the first word counts: the rest of a long file is never read.
    std::string text;
    bool enough = false;
    Download got =
        download(url + "/version.md", UINT64_MAX, stopping, [&](const char* data, size_t size) {
            size_t room = kMaxSmallFileBytes - text.size();
            text.append(data, std::min(size, room));
            size_t start = text.find_first_not_of(" \t\r\n\v\f");
            enough = text.size() == kMaxSmallFileBytes ||
                     (start != std::string::npos &&
                      text.find_first_of(" \t\r\n\v\f", start) != std::string::npos);
            return !enough;
        });
    if (got != Download::done && !enough) return "";
    std::vector<std::string> words = wordsOf(text, 1);
    return words.empty() ? "" : words[0];
}

std::optional<std::string> Updater::installedNow() {
    int fd = ::open((dir / kLockName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && ::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        ::close(fd);
        noteLockWait();
        return std::nullopt;  // an installation runs: its files are not checked yet
    }
    std::error_code error;
    bool interrupted = fs::exists(dir / kStagingName / kJournalName, error) &&
                       !fs::exists(dir / kStagingName / kConfirmedName, error);
    std::string now = installed(dir, "");
    if (fd >= 0) ::close(fd);
    if (interrupted) return std::nullopt;
    return now;
}

void Updater::noteLockWait() {
    auto now = std::chrono::steady_clock::now();
    if (lockWaitLogged && now - *lockWaitLogged < std::chrono::minutes(1)) return;
    log("waiting for the lock held by another process");
    lockWaitLogged = now;
}

void Updater::settleIfFree() {
    std::error_code error;
    if (!fs::exists(dir / kStagingName, error)) return;
    InstallLock lock;
    std::string problem;
    if (lock.take(dir / kLockName, problem) != InstallLock::Take::taken) return;
    bool changedProgram = false;
    settleInterrupted(dir, programName(), changedProgram);
}

void Updater::check() {
    settleIfFree();
    std::string name = publishedName();
    std::optional<std::string> now = installedNow();
    if (!now) return;  // asked again at the next check
    auto clock = std::chrono::steady_clock::now();
    bool refused = name == lastFailed || name == readFirstWord(dir / kRefusedName);
    bool waiting = name == retryName && clock < retryAt;
    if (isAcceptableReleaseName(name) && name != *now && !refused && !waiting) {
        InstallOutcome outcome = installRelease(name);
        if (outcome == InstallOutcome::retry) {
            retries = retryName == name ? retries + 1 : 1;
            retryName = name;
            auto delay = std::min<std::chrono::steady_clock::duration>(
                timing.checkInterval * (int64_t(1) << std::min(retries - 1, 20)), kMaxRetryDelay);
            retryAt = clock + delay - timing.checkInterval;
        } else if (outcome != InstallOutcome::busy) {
            retryName.clear();
            retries = 0;
        }
        // An installation cut short by the stop is no fault of the release.
        if (outcome == InstallOutcome::refused) lastFailed = name;
        now = installedNow();
        if (!now) return;
    }
    // Also notices a release that another server sharing this folder installed.
    if (!ready && !now->empty() && *now != running) {
        log(*now + " is installed: restarting when the match is over");
        ready = true;
    }
}
