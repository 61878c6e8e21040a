/*
 * Creates and removes the listening Unix socket behind UnixListener. open checks what already sits
 * at path: anything but a socket is refused, and an existing socket is probed with a connect and
 * replaced only when the connection is refused. The new socket is bound, given mode 0600 and set
 * listening inside a fresh private folder, then renamed onto path. Its device and inode are
 * recorded so that close removes the file only while it is still this socket.
 */
#include "server/admin/unix_listener.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

constexpr int kBacklog = 16;

bool fillAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    // Refusing a path that would fill sun_path means the zeroed address always keeps a terminating
    // zero byte.
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// True when the socket at path cannot be taken: a server answers there (running
// true), or it cannot be probed. False for a socket nobody listens on, the file
// of a server that is gone.
bool someoneListens(const sockaddr_un& address, std::string& error, bool& running) {
    running = false;
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        error = systemError("socket");
        return true;
    }
    int result = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // close may change errno, so the result of the connect is kept first.
    int savedErrno = errno;
    ::close(probe);
    // A successful connect, or EAGAIN, counts as a server answering there.
    if (result == 0 || savedErrno == EAGAIN) {
        running = true;
        error = std::string(address.sun_path) + " is in use by a running server";
        return true;
    }
    // Only ECONNREFUSED means a socket file nobody listens on; any other error leaves the file in
    // place and fails.
    if (savedErrno != ECONNREFUSED) {
        errno = savedErrno;
        error = systemError(std::string("cannot use ") + address.sun_path);
        return true;
    }
    return false;
}

}  // namespace

bool UnixListener::open(const std::string& path, std::string& error, bool* inUse) {
    // Closes any socket this listener already held, removing its file, before opening again.
    close();
    if (inUse) *inUse = false;
    sockaddr_un target;
    if (!fillAddress(path, target)) {
        error = "admin socket path '" + path + "' is empty or longer than " +
                std::to_string(sizeof target.sun_path - 1) + " bytes";
        return false;
    }
    struct stat existing;
    // lstat does not follow links, so a symbolic link at path counts as something other than a
    // socket.
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            error = path + " exists and is not a socket";
            return false;
        }
        bool running = false;
        if (someoneListens(target, error, running)) {
            if (inUse) *inUse = running;
            return false;
        }
        ::unlink(path.c_str());  // left over by a server that is gone
    }

    // Bound in a folder only this user can enter, given its mode there and only
    // then moved into place: nobody else can connect in between, whatever the umask.
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    std::string folder =
        (parent.empty() ? std::string(".") : parent.string()) + "/.qv-admin-XXXXXX";
    // mkdtemp replaces the XXXXXX in place and creates the folder with mode 0700.
    if (::mkdtemp(folder.data()) == nullptr) {
        error = systemError("cannot create a folder beside " + path);
        return false;
    }
    std::string staged = folder + "/s";
    sockaddr_un stagedAddress;
    int fd = -1;
    bool ready = fillAddress(staged, stagedAddress);
    if (!ready) {
        // The staged path, being in a folder beside path, is longer than path itself and can pass
        // its length limit.
        error = "admin socket path '" + path + "' is too long for its staging folder";
    } else if ((fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) < 0) {
        error = systemError("socket");
        ready = false;
    } else if (::bind(fd, reinterpret_cast<const sockaddr*>(&stagedAddress),
                      sizeof stagedAddress) != 0 ||
               ::chmod(staged.c_str(), 0600) != 0 || ::listen(fd, kBacklog) != 0 ||
               std::rename(staged.c_str(), path.c_str()) != 0) {
        error = systemError("cannot create " + path);
        ready = false;
    }
    ::unlink(staged.c_str());
    ::rmdir(folder.c_str());
    struct stat created;
    // The identity recorded below is that of the file now at path.
    if (ready && ::stat(path.c_str(), &created) != 0) {
        error = systemError("cannot create " + path);
        ready = false;
    }
    if (!ready) {
        if (fd >= 0) ::close(fd);
        return false;
    }
    fd_ = fd;
    path_ = path;
    device_ = created.st_dev;
    inode_ = created.st_ino;
    return true;
}

void UnixListener::close() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    struct stat current;
    // The same device and inode mean this is still the file this listener created; otherwise
    // another server has put its socket there, and it is kept.
    if (::lstat(path_.c_str(), &current) == 0 && current.st_dev == device_ &&
        current.st_ino == inode_) {
        ::unlink(path_.c_str());
    }
}
