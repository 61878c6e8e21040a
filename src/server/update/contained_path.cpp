/*
 * Walks relative paths one component at a time from an open folder descriptor, using openat and
 * fstatat with no-follow flags so that each step is checked against the folder actually reached
 * rather than against a path string. eachComponent splits a path. isSafeRelativePath gates every
 * walker before any system call. openParent and staysInsideFolder start from a dup of the root, so
 * the caller's descriptor stays open while the walk descends. openRegularFile is built on
 * openParent, and containedDigest on openRegularFile.
 */
#include "server/update/contained_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "server/update/sha256.h"

namespace {

// The components of a path that isSafeRelativePath accepted.
template <class Visit>
bool eachComponent(const std::string& path, Visit visit) {
    // Uses <= so that a trailing empty component is still visited. "a/b" visits "a" (not last) and
    // then "b" (last); "a/" visits "a" and then "" as last; an empty path visits "" once.
    size_t begin = 0;
    while (begin <= path.size()) {
        size_t end = path.find('/', begin);
        bool last = end == std::string::npos;
        if (last) end = path.size();
        // A visitor returning false ends the walk at once, and the whole call returns false.
        if (!visit(path.substr(begin, end - begin), last)) return false;
        begin = end + 1;
    }
    return true;
}

}  // namespace

bool isSafeRelativePath(const std::string& path) {
    if (path.empty() || path.front() == '/') return false;
    for (char c : path) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 32 || byte == 127 || c == '\\') return false;
    }
    // Empty components catch both "a//b" and a trailing slash such as "a/".
    return eachComponent(path, [](const std::string& component, bool) {
        return !component.empty() && component != "." && component != "..";
    });
}

FolderFd::~FolderFd() {
    if (fd_ >= 0) ::close(fd_);
}

FolderFd& FolderFd::operator=(FolderFd&& other) noexcept {
    // Without the self-move guard, moving a FolderFd onto itself would close its own descriptor
    // and end invalid.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

FolderFd openRoot(const std::string& root) {
    return FolderFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

FolderFd openParent(const FolderFd& root, const std::string& path, bool create) {
    if (!root.valid() || !isSafeRelativePath(path)) return FolderFd();
    // Works on a duplicate so that replacing current as it descends closes only folders opened
    // here, never root.
    FolderFd current(::dup(root.get()));
    bool ok = eachComponent(path, [&](const std::string& component, bool last) {
        // Only the folders that hold the leaf are opened; the leaf itself is left to the caller.
        if (last) return true;
        const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int next = ::openat(current.get(), component.c_str(), flags);
        if (next < 0 && errno == ENOENT && create) {
            ::mkdirat(current.get(), component.c_str(), 0755);
            next = ::openat(current.get(), component.c_str(), flags);
        }
        if (next < 0) return false;
        current = FolderFd(next);
        return true;
    });
    // On failure an invalid FolderFd comes back, and the partly walked folder closes here.
    return ok ? std::move(current) : FolderFd();
}

std::string leafOf(const std::string& path) {
    size_t slash = path.rfind('/');
    // "a/b/c" gives "c"; a path with no slash is returned whole.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool staysInsideFolder(const FolderFd& root, const std::string& path) {
    if (!root.valid() || !isSafeRelativePath(path)) return false;
    FolderFd current(::dup(root.get()));
    bool missing = false;
    return eachComponent(path, [&](const std::string& component, bool last) {
        // With "new/dir/file" and "new" absent, the remaining components pass without being looked
        // at and the result is true.
        if (missing) return true;  // nothing below a missing folder exists
        struct stat info;
        if (::fstatat(current.get(), component.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            // Any error other than ENOENT fails the check.
            missing = errno == ENOENT;
            return missing;
        }
        // A link is refused even as the last component.
        if (S_ISLNK(info.st_mode)) return false;
        if (last) return true;
        if (!S_ISDIR(info.st_mode)) return false;
        int next = ::openat(current.get(), component.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return false;
        current = FolderFd(next);
        return true;
    });
}

int openRegularFile(const FolderFd& root, const std::string& path) {
    FolderFd parent = openParent(root, path, false);
    if (!parent.valid()) return -1;
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and O_NOCTTY keeps a terminal
    // from becoming the controlling one; the fstat below then rejects anything that is not a
    // regular file.
    int fd = ::openat(parent.get(), leafOf(path).c_str(),
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string containedDigest(const FolderFd& root, const std::string& path) {
    int fd = openRegularFile(root, path);
    // A missing, non-regular or unreachable file all give the same empty digest.
    if (fd < 0) return "";
    std::string digest = sha256Fd(fd);
    ::close(fd);
    return digest;
}
