#pragma once

// A download written into a new file below the staging folder, walked there without following
// a link, never past the size its manifest line gives, and synced before a journal names it.

#include <cstddef>
#include <string>

#include "server/update/contained_path.h"

class StagedFile {
  public:
    // Creates path below staging (and its folders); invalid when it exists or leaves it.
    StagedFile(const FolderFd& staging, const std::string& path);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    bool valid() const { return fd_ >= 0; }
    bool write(const char* data, size_t size);
    // The digest of what was written.
    std::string digest();
    // The content reaches the disk before any journal names it.
    bool sync();
    void makeExecutable();

  private:
    FolderFd parent_;
    std::string leaf_;
    int fd_ = -1;
};
