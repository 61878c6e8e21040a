#pragma once

// Paths of a release kept inside the folder they belong to. A manifest path is walked one
// component at a time from an open folder, never following a symbolic link, so that a link
// in the program folder (link -> /elsewhere) cannot carry a write, a read or a digest out of
// it, and only regular files are opened, so that a FIFO or a device never blocks.

#include <string>

// A manifest path that may be walked at all: relative, with no empty, "." or ".." component,
// no backslash, and no control byte (a NUL would cut the path short in every system call).
bool isSafeRelativePath(const std::string& path);

// An open folder, closed when it goes.
class FolderFd {
  public:
    FolderFd() = default;
    explicit FolderFd(int fd) : fd_(fd) {}
    ~FolderFd();
    FolderFd(FolderFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FolderFd& operator=(FolderFd&& other) noexcept;
    FolderFd(const FolderFd&) = delete;
    FolderFd& operator=(const FolderFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// Opens the folder root (which may be reached through links: the admin chose it).
FolderFd openRoot(const std::string& root);

// The folder that holds path's last component, walked from root without following a link;
// create makes the missing folders. Invalid when a component is a link, is not a folder, or
// (without create) is missing.
FolderFd openParent(const FolderFd& root, const std::string& path, bool create);

// The last component of a path.
std::string leafOf(const std::string& path);

// True unless some component of path that exists below root is a symbolic link or, short
// of the last one, is something other than a folder.
bool staysInsideFolder(const FolderFd& root, const std::string& path);

// Opens the regular file path below root for reading without following a link and without
// blocking on a FIFO or device; -1 when it is anything else or missing.
int openRegularFile(const FolderFd& root, const std::string& path);

// The digest of the regular file path below root, or "" when there is none.
std::string containedDigest(const FolderFd& root, const std::string& path);
