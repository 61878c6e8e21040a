#include "server/update/updater.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "server/log/log_line.h"
#include "server/update/download.h"
#include "server/update/release_files.h"
#include "server/update/sha256.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kLockName = ".update.lock";
constexpr const char* kStagingName = ".update";
// A lock this old was left by an installation that crashed.
constexpr std::chrono::seconds kStaleLock{900};

void log(const std::string& message) {
    logLine("[update] ", message);
}

void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// Each check gets its own copy of the published name: several servers may run from
// one folder, and two updaters may run in one process.
fs::path publishedNameCopy(const fs::path& dir) {
    static std::atomic<unsigned> counter{0};
    return dir / (".version-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + ".md");
}

enum class Lock { taken, held, failed };

Lock takeLock(const fs::path& lock, std::string& problem) {
    std::error_code error;
    fs::file_time_type modified = fs::last_write_time(lock, error);
    if (!error && fs::file_time_type::clock::now() - modified > kStaleLock) fs::remove(lock, error);
    int fd = ::open(lock.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ::close(fd);
        return Lock::taken;
    }
    if (errno == EEXIST) return Lock::held;
    problem = "cannot create " + lock.string() + ": " + std::generic_category().message(errno);
    return Lock::failed;
}

}  // namespace

Updater::Updater(UpdaterTiming timing) : timing(timing) {}

Updater::~Updater() {
    stop();
}

void Updater::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    if (thread.joinable()) thread.join();
}

std::string Updater::installed(const fs::path& dir, const std::string& fallback) {
    std::string word = readFirstWord(dir / "version.txt");
    return word.empty() ? fallback : word;
}

void Updater::start(const std::string& address, const fs::path& folder) {
    if (address.empty()) return;
    url = address;
    dir = folder;
    running = installed(dir, "");
    while (!url.empty() && url.back() == '/') url.pop_back();
    log("running " + (running.empty() ? std::string("an unnamed build") : running) +
        ", following " + url);
    thread = std::thread([this] { watch(); });
}

void Updater::restart(const fs::path& exe, char** argv) {
    log("restarting " + exe.string());
    execv(exe.c_str(), argv);
    log("cannot restart: " + std::generic_category().message(errno));
}

void Updater::watch() {
    std::unique_lock<std::mutex> lock(mutex);
    auto deadline = std::chrono::steady_clock::now() + timing.firstCheck;
    // Early wake-ups without a stop request wait again for the same deadline.
    while (!wake.wait_until(lock, deadline, [this] { return stopping; })) {
        lock.unlock();
        check();
        lock.lock();
        deadline = std::chrono::steady_clock::now() + timing.checkInterval;
    }
}

std::string Updater::publishedName() {
    fs::path copy = publishedNameCopy(dir);
    std::string name;
    if (download(url + "/version.md", copy)) name = readFirstWord(copy);
    removeQuietly(copy);
    return name;
}

void Updater::check() {
    std::string name = publishedName();
    if (!isAcceptableReleaseName(name)) return;
    if (name != installed(dir, "") && name != lastFailed) {
        if (!install(name)) lastFailed = name;
    }
    // Also notices a release that another server sharing this folder installed.
    std::string now = installed(dir, "");
    if (!ready && !now.empty() && now != running) {
        log(now + " is installed: restarting when the match is over");
        ready = true;
    }
}

bool Updater::install(const std::string& release) {
    const fs::path lock = dir / kLockName;
    const fs::path staging = dir / kStagingName;
    const fs::path copies = staging / "files";
    auto fail = [&](const std::string& message) {
        log(release + " not installed: " + message);
        removeQuietly(staging);
        removeQuietly(lock);
        return false;
    };

    std::string problem;
    switch (takeLock(lock, problem)) {
        case Lock::taken:
            break;
        case Lock::held:
            return true;  // another server installs into this folder right now
        case Lock::failed:
            log(release + " not installed: " + problem);
            return false;
    }

    log("installing " + release);
    std::error_code ignored;
    removeQuietly(staging);
    fs::create_directories(staging, ignored);

    const std::string base = url + "/" + release + "/";
    const fs::path manifest = staging / "manifest.txt";
    if (!download(base + "manifest.txt", manifest)) {
        return fail("no manifest at " + base + "manifest.txt (is curl installed?)");
    }
    std::vector<Entry> entries;
    if (!readManifest(manifest, entries, problem)) return fail(problem);
    if (entries.empty()) return fail("empty manifest");

    std::vector<const Entry*> changed;
    for (const Entry& entry : entries) {
        if (sha256File((dir / entry.name).string()) == entry.hash) continue;
        const fs::path copy = copies / entry.name;
        fs::create_directories(copy.parent_path(), ignored);
        if (!download(base + percentEncodePath(entry.name), copy)) {
            return fail("cannot download " + entry.name);
        }
        if (sha256File(copy.string()) != entry.hash) {
            return fail(entry.name + " does not match its hash");
        }
        if (entry.executable) {
            fs::permissions(copy,
                            fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                            fs::perm_options::add, ignored);
        }
        changed.push_back(&entry);
    }

    // version.txt goes last: until it moves, the folder still names the old release.
    std::stable_partition(changed.begin(), changed.end(),
                          [](const Entry* entry) { return entry->name != "version.txt"; });
    for (const Entry* entry : changed) {
        const fs::path target = dir / entry->name;
        fs::create_directories(target.parent_path(), ignored);
        std::error_code error;
        fs::rename(copies / entry->name, target, error);
        if (error) return fail("cannot replace " + entry->name + ": " + error.message());
    }

    removeQuietly(staging);
    removeQuietly(lock);
    log(release + " installed (" + std::to_string(changed.size()) + " of " +
        std::to_string(entries.size()) + " files changed)");
    return true;
}
