// One installation: lock, staging, signature, manifest, downloads cut at their sizes, moves
// that keep the replaced files aside, the new program's check, and the way back when
// anything fails.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "server/log/log_line.h"
#include "server/update/contained_path.h"
#include "server/update/download.h"
#include "server/update/install_lock.h"
#include "server/update/release_files.h"
#include "server/update/sha256.h"
#include "server/update/updater.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kLockName = ".update.lock";
constexpr const char* kStagingName = ".update";
// A signature file is four short lines.
constexpr uint64_t kMaxSignatureBytes = 4096;
// How long the new program may take to say its name.
constexpr std::chrono::seconds kProgramCheckTime{5};
// What a check of the new program keeps of its output.
constexpr size_t kMaxProgramOutput = 4096;
// A name copy this old belongs to no check in progress (a download ends within ten minutes).
constexpr std::chrono::seconds kLeftoverAge{900};

void log(const std::string& message) {
    logLine("[update] ", message);
}

void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// Copies of the published name that earlier servers kept beside the program while they
// checked (".version.md", ".version-<pid>-<n>.md"): removed once their process is gone or
// they are too old to belong to a check in progress.
void removeLeftoverNameCopies(const fs::path& dir) {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, error)) {
        std::string name = entry.path().filename().string();
        if (name.rfind(".version", 0) != 0 || name.size() < 11 ||
            name.compare(name.size() - 3, 3, ".md") != 0) {
            continue;
        }
        bool gone = false;
        if (name.rfind(".version-", 0) == 0) {
            pid_t pid = pid_t(std::strtol(name.c_str() + 9, nullptr, 10));
            gone = pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
        }
        std::error_code ignored;
        auto modified = fs::last_write_time(entry.path(), ignored);
        bool old = !ignored && fs::file_time_type::clock::now() - modified > kLeftoverAge;
        if ((gone || old) && entry.is_regular_file(ignored)) fs::remove(entry.path(), ignored);
    }
}

// Writes a download into a new file below the staging folder, never past size bytes.
class StagedFile {
  public:
    StagedFile(const FolderFd& staging, const std::string& path) {
        parent_ = openParent(staging, path, true);
        if (!parent_.valid()) return;
        leaf_ = leafOf(path);
        fd_ = ::openat(parent_.get(), leaf_.c_str(),
                       O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0644);
    }
    ~StagedFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    bool valid() const { return fd_ >= 0; }
    bool write(const char* data, size_t size) {
        while (size > 0) {
            ssize_t put = ::write(fd_, data, size);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            data += put, size -= size_t(put);
        }
        return true;
    }
    // The digest of what was written.
    std::string digest() {
        if (::lseek(fd_, 0, SEEK_SET) != 0) return "";
        return sha256Fd(fd_);
    }
    void makeExecutable() {
        struct stat info;
        if (::fstat(fd_, &info) == 0) ::fchmod(fd_, (info.st_mode & 07777) | 0111);
    }

  private:
    FolderFd parent_;
    std::string leaf_;
    int fd_ = -1;
};

// A file moved into the program folder, and where the one it replaced waits.
struct Moved {
    std::string name;
    std::string aside;  // below the staging folder; empty when nothing was replaced
};

// Puts back what the moves replaced, newest first; files that replaced nothing go.
void putBack(const FolderFd& program, const FolderFd& staging, const std::vector<Moved>& moved) {
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
        FolderFd parent = openParent(program, it->name, false);
        if (!parent.valid()) continue;
        std::string leaf = leafOf(it->name);
        if (it->aside.empty()) {
            ::unlinkat(parent.get(), leaf.c_str(), 0);
        } else {
            ::renameat(staging.get(), it->aside.c_str(), parent.get(), leaf.c_str());
        }
    }
}

}  // namespace

bool Updater::install(const std::string& release) {
    const fs::path staging = dir / kStagingName;
    InstallLock lock;
    std::string problem;
    switch (lock.take(dir / kLockName, problem)) {
        case InstallLock::Take::taken:
            break;
        case InstallLock::Take::held:
            return true;  // another server installs into this folder right now
        case InstallLock::Take::failed:
            log(release + " not installed: " + problem);
            return false;
    }
    auto fail = [&](const std::string& message) {
        log(release + " not installed: " + message);
        removeQuietly(staging);
        lock.release();
        return false;
    };
    auto fresh = [&lock] { lock.keepFresh(); };

    log("installing " + release);
    // What an installation that was killed left behind goes first.
    removeQuietly(staging);
    removeLeftoverNameCopies(dir);
    FolderFd program = openRoot(dir.string());
    if (::mkdirat(program.get(), kStagingName, 0755) != 0) {
        return fail("cannot create " + staging.string() + ": " +
                    std::generic_category().message(errno));
    }
    FolderFd stage(
        ::openat(program.get(), kStagingName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    ::mkdirat(stage.get(), "files", 0755);
    ::mkdirat(stage.get(), "aside", 0755);
    FolderFd copies(
        ::openat(stage.get(), "files", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!program.valid() || !stage.valid() || !copies.valid()) {
        return fail("cannot create " + staging.string());
    }
    auto stopped = [&] { return fail("the server is stopping"); };

    const std::string base = url + "/" + release + "/";
    std::string signature;
    if (key) {
        // The signature comes first: nothing else is fetched for a release without one.
        Download got = downloadText(base + "manifest.txt.minisig", kMaxSignatureBytes, stopping,
                                    signature, fresh);
        if (got == Download::stopped) return stopped();
        if (got != Download::done) {
            return fail("bad signature (no " + base + "manifest.txt.minisig)");
        }
    }
    std::string manifestText;
    Download got =
        downloadText(base + "manifest.txt", kMaxManifestBytes, stopping, manifestText, fresh);
    if (got == Download::stopped) return stopped();
    if (got == Download::tooLarge) {
        return fail("manifest larger than " + std::to_string(kMaxManifestBytes) + " bytes");
    }
    if (got != Download::done) {
        return fail("no manifest at " + base + "manifest.txt (is curl installed?)");
    }
    std::string why;
    if (key && !verifyRelease(*key, manifestText, signature, release, why)) {
        return fail("bad signature (" + why + ")");
    }
    std::vector<Entry> entries;
    if (!readManifest(manifestText, entries, problem)) return fail(problem);
    if (entries.empty()) return fail("empty manifest");
    for (const Entry& entry : entries) {
        if (!isSafeRelativePath(entry.name) || !staysInsideFolder(program, entry.name) ||
            !staysInsideFolder(copies, entry.name)) {
            return fail("unsafe path " + escapedText(entry.name));
        }
    }

    std::vector<const Entry*> changed;
    for (const Entry& entry : entries) {
        if (containedDigest(program, entry.name) == entry.hash) continue;
        StagedFile copy(copies, entry.name);
        if (!copy.valid()) return fail("unsafe path " + escapedText(entry.name));
        Download fetched = download(
            base + percentEncodePath(entry.name), entry.size, stopping,
            [&copy](const char* data, size_t size) { return copy.write(data, size); }, fresh);
        if (fetched == Download::stopped) return stopped();
        if (fetched == Download::tooLarge) {
            return fail("cannot download " + entry.name + ": larger than its " +
                        std::to_string(entry.size) + " bytes");
        }
        if (fetched != Download::done) return fail("cannot download " + entry.name);
        if (copy.digest() != entry.hash) return fail(entry.name + " does not match its hash");
        if (entry.executable) copy.makeExecutable();
        changed.push_back(&entry);
        fresh();
    }

    // version.txt goes last: until it moves, the folder still names the old release.
    std::stable_partition(changed.begin(), changed.end(),
                          [](const Entry* entry) { return entry->name != "version.txt"; });
    std::vector<Moved> moved;
    for (const Entry* entry : changed) {
        FolderFd from = openParent(copies, entry->name, false);
        FolderFd to = openParent(program, entry->name, true);
        std::string leaf = leafOf(entry->name);
        if (!from.valid() || !to.valid()) {
            putBack(program, stage, moved);
            return fail("unsafe path " + escapedText(entry->name));
        }
        Moved move{entry->name, ""};
        struct stat info;
        if (::fstatat(to.get(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            !S_ISDIR(info.st_mode)) {
            move.aside = "aside/" + std::to_string(moved.size());
            if (::renameat(to.get(), leaf.c_str(), stage.get(), move.aside.c_str()) != 0) {
                std::string why = std::generic_category().message(errno);
                putBack(program, stage, moved);
                return fail("cannot replace " + entry->name + ": " + why);
            }
        }
        if (::renameat(from.get(), leaf.c_str(), to.get(), leaf.c_str()) != 0) {
            std::string why = std::generic_category().message(errno);
            if (!move.aside.empty()) {
                ::renameat(stage.get(), move.aside.c_str(), to.get(), leaf.c_str());
            }
            putBack(program, stage, moved);
            return fail("cannot replace " + entry->name + ": " + why);
        }
        moved.push_back(move);
    }

    if (!checks.program.empty()) {
        std::string why;
        if (!programRuns(release, why)) {
            putBack(program, stage, moved);
            if (stopping.requested()) return stopped();
            return fail("the new program does not run (" + why + ")");
        }
    }

    removeQuietly(staging);
    lock.release();
    log(release + " installed (" + std::to_string(changed.size()) + " of " +
        std::to_string(entries.size()) + " files changed)");
    return true;
}

bool Updater::programRuns(const std::string& release, std::string& why) {
    std::string output;
    ChildLimits limits;
    limits.time = kProgramCheckTime;
    limits.output = [&output](const char* data, size_t size) {
        output.append(
            data, std::min(size, kMaxProgramOutput - std::min(output.size(), kMaxProgramOutput)));
        return true;
    };
    ChildRun run = runChild(checks.program.string(), {"--version"}, limits, stopping);
    if (run.end != ChildRun::End::exited || run.status != 0) {
        why = run.end == ChildRun::End::timedOut
                  ? "no answer in " + std::to_string(kProgramCheckTime.count()) + " s"
                  : describe(run);
        return false;
    }
    std::vector<std::string> words = wordsOf(output, 1);
    if (words.empty() || words[0] != release) {
        why = "it says it is '" + escapedText(words.empty() ? "" : words[0]) + "'";
        return false;
    }
    return true;
}
