#include "server/update/install_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

namespace {

// What a holder writes into the file once it holds the flock on it.
constexpr char kHolderMark[] = "flock\n";

bool marked(int fd) {
    char text[sizeof kHolderMark] = {};
    ssize_t got = ::pread(fd, text, sizeof kHolderMark - 1, 0);
    return got == ssize_t(sizeof kHolderMark - 1) &&
           std::memcmp(text, kHolderMark, size_t(got)) == 0;
}

bool olderThan(const struct stat& info, std::chrono::seconds age) {
    return std::time(nullptr) - info.st_mtime > age.count();
}

}  // namespace

InstallLock::~InstallLock() {
    release();
}

InstallLock::Take InstallLock::take(const std::filesystem::path& path, std::string& problem) {
    release();
    // A file removed between our open and our flock is looked at again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0644);
        bool created = fd >= 0;
        if (!created) {
            if (errno != EEXIST) {
                problem = "cannot create " + path.string() + ": " +
                          std::generic_category().message(errno);
                return Take::failed;
            }
            fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                if (errno == ENOENT) continue;
                problem =
                    "cannot open " + path.string() + ": " + std::generic_category().message(errno);
                return Take::failed;
            }
        }
        // Whoever created the file waits for a server that only looks at it.
        if (::flock(fd, created ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return Take::held;  // a live installation holds it
        }
        struct stat info;
        if (::fstat(fd, &info) != 0 || info.st_nlink == 0) {
            ::close(fd);
            continue;  // its holder removed it meanwhile
        }
        // Nobody holds it: taken when new, left over by a holder that died, or stale.
        if (!created && !marked(fd) && !olderThan(info, kStaleAfter)) {
            ::close(fd);
            return Take::held;  // an earlier server installs without holding it
        }
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, kHolderMark, sizeof kHolderMark - 1, 0) !=
                                           ssize_t(sizeof kHolderMark - 1)) {
            problem =
                "cannot write " + path.string() + ": " + std::generic_category().message(errno);
            ::close(fd);
            return Take::failed;
        }
        ::futimens(fd, nullptr);
        fd_ = fd;
        path_ = path;
        refreshed_ = std::chrono::steady_clock::now();
        return Take::taken;
    }
    return Take::held;
}

void InstallLock::keepFresh() {
    if (fd_ < 0) return;
    auto now = std::chrono::steady_clock::now();
    if (now - refreshed_ < refreshEvery_) return;
    refreshed_ = now;
    ::futimens(fd_, nullptr);
}

void InstallLock::release() {
    if (fd_ < 0) return;
    // Removed while still held, so nobody takes a lock that is about to vanish.
    ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
}
