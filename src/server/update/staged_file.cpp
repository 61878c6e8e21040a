/*
 * Creates one download's file under the staging folder with an exclusive, link-refusing open,
 * writes it in full, hashes it from the start, syncs it and can make it executable. The single
 * descriptor opened here serves every later call and is closed with the object.
 */
#include "server/update/staged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "server/update/sha256.h"

StagedFile::StagedFile(const FolderFd& staging, const std::string& path) {
    parent_ = openParent(staging, path, true);
    if (!parent_.valid()) return;
    leaf_ = leafOf(path);
    fd_ = ::openat(parent_.get(), leaf_.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC,
                   0644);
}

StagedFile::~StagedFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool StagedFile::write(const char* data, size_t size) {
    while (size > 0) {
        ssize_t put = ::write(fd_, data, size);
        if (put < 0 && errno == EINTR) continue;
        // A zero-byte write counts as failure, so the loop cannot spin forever on a descriptor
        // that takes nothing.
        if (put <= 0) return false;
        data += put, size -= size_t(put);
    }
    return true;
}

std::string StagedFile::digest() {
    // The offset sits at the end after writing and sha256Fd hashes only what is left to read, so
    // without this rewind the digest would cover nothing.
    if (::lseek(fd_, 0, SEEK_SET) != 0) return "";
    return sha256Fd(fd_);
}

bool StagedFile::sync() {
    return ::fsync(fd_) == 0;
}

void StagedFile::makeExecutable() {
    struct stat info;
    // Keeps the existing permission bits and adds execute for all, so a file created 0644 becomes
    // 0755.
    if (::fstat(fd_, &info) == 0) ::fchmod(fd_, (info.st_mode & 07777) | 0111);
}
