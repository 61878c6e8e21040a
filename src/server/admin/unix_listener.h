#pragma once

// The file-system side of the admin socket: a listening Unix stream socket that
// only the server's own user (and root) may connect to, put in place of a socket
// left over by a server that is gone, and removed again when the server stops.

#include <sys/types.h>

#include <string>

class UnixListener {
  public:
    UnixListener() = default;
    ~UnixListener() { close(); }
    UnixListener(const UnixListener&) = delete;
    UnixListener& operator=(const UnixListener&) = delete;

    // Creates the socket at path with mode 0600, non-blocking and closed on exec.
    // A socket file that nobody listens on is replaced; false, with the reason in
    // error, when a server listens there already, when path is something other
    // than a socket, or when the system refuses. inUse, when given, tells whether
    // the reason was a server listening there.
    bool open(const std::string& path, std::string& error, bool* inUse = nullptr);

    // Stops listening and removes the file, unless another server has put its
    // own socket there since. Safe to call repeatedly.
    void close();

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

  private:
    int fd_ = -1;
    std::string path_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};
