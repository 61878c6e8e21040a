#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

// How long the updater waits before its first check and between checks. Tests
// shorten them; the server always runs with the defaults.
struct UpdaterTiming {
    std::chrono::milliseconds firstCheck{5'000};
    std::chrono::milliseconds checkInterval{60'000};
};

// Keeps the server on the release published at a release address. A background
// thread reads the published name (address/version.md); when it names another
// release it downloads that release's manifest and every file that differs into a
// staging folder beside the program, checks each against its SHA-256 digest, moves
// them into place with version.txt last, and raises ready. main then restarts the
// server into the new program between matches.
class Updater {
  public:
    explicit Updater(UpdaterTiming timing = {});
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // The release installed in dir: the first whitespace-delimited word of
    // dir/version.txt, or fallback when the file cannot be read or holds no word.
    static std::string installed(const std::filesystem::path& dir, const std::string& fallback);

    // Follows the release address url (trailing slashes removed) for the program
    // folder dir on a background thread. Does nothing at all for an empty url.
    void start(const std::string& url, const std::filesystem::path& dir);

    // Stops the background thread and joins it: at once while it waits, after the
    // check in progress when it is downloading or installing. Destruction stops too.
    void stop();

    // Replaces the process with exe, passing argv and the environment; returns only
    // when that fails, after logging why.
    static void restart(const std::filesystem::path& exe, char** argv);

    // Downloads, verifies and installs release from the followed address. False when
    // it failed (logged as one "... not installed: ..." line, nothing left staged);
    // true when installed, or at once when another installation holds the lock.
    // Runs on the background thread; public so tests can drive one installation.
    bool install(const std::string& release);

    // Set once a release other than the running one has been installed.
    std::atomic<bool> ready{false};

  private:
    void watch();
    void check();
    std::string publishedName();

    UpdaterTiming timing;
    std::string url;
    std::filesystem::path dir;
    std::string running;     // the release this process runs; "" when unnamed
    std::string lastFailed;  // not tried again while it stays the published name
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;  // guarded by mutex
};
