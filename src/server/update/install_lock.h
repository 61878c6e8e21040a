#pragma once

// The lock that keeps the servers sharing one program folder from installing at the same
// time. The installing server holds an advisory lock (flock) on the lock file for the whole
// installation and keeps the file's time fresh, so it cannot be taken over while it runs.
// A file nobody holds is left over: at once when a server of this kind wrote it (it says so
// inside), after 900 s when an earlier server created it without holding it.

#include <chrono>
#include <filesystem>
#include <string>

class InstallLock {
  public:
    enum class Take { taken, held, failed };

    static constexpr std::chrono::seconds kStaleAfter{900};
    static constexpr std::chrono::seconds kRefreshEvery{30};

    explicit InstallLock(std::chrono::steady_clock::duration refreshEvery = kRefreshEvery)
        : refreshEvery_(refreshEvery) {}
    ~InstallLock();
    InstallLock(const InstallLock&) = delete;
    InstallLock& operator=(const InstallLock&) = delete;

    // Takes the lock file at path; failed with problem set when it cannot be created.
    Take take(const std::filesystem::path& path, std::string& problem);

    // Sets the file's time to now when the last refresh is older than refreshEvery.
    void keepFresh();

    // Removes the file and lets the lock go; also done on destruction.
    void release();

  private:
    std::chrono::steady_clock::duration refreshEvery_;
    int fd_ = -1;
    std::filesystem::path path_;
    std::chrono::steady_clock::time_point refreshed_;
};
