#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "server/update/child_process.h"
#include "server/update/release_signature.h"

// How long the updater waits before its first check and between checks. Tests
// shorten them; the server always runs with the defaults.
struct UpdaterTiming {
    std::chrono::milliseconds firstCheck{5'000};
    std::chrono::milliseconds checkInterval{60'000};
};

// What a release must pass before it counts as installed, besides its digests.
struct UpdaterChecks {
    // The program file beside which releases are installed: the installed one is run once
    // with --version and must print the release name. Empty: not checked.
    std::filesystem::path program;
    // The publisher's minisign public key ("RW..."): every release's manifest must carry
    // its signature. Empty: releases are not signed.
    std::string publicKey;
};

// Keeps the server on the release published at a release address. A background
// thread reads the published name (address/version.md); when it names another
// release it downloads that release's manifest (and its signature, with a key) and every
// file that differs into a staging folder beside the program, checks each against its
// SHA-256 digest, moves them into place with version.txt last, checks that the new program
// runs (putting the old files back when it does not), and raises ready. The server then
// restarts into the new program between matches.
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
    // folder dir on a background thread. Does nothing at all for an empty url. A public
    // key that cannot be read stops it from following anything (logged).
    void start(const std::string& url, const std::filesystem::path& dir,
               const UpdaterChecks& checks = {});

    // Asks the background thread to end: a child it runs (a download, a program check) is
    // terminated at once and killed a second later, an installation in progress is undone.
    void requestStop();
    // Waits at most time for the thread to end after requestStop; true (and joined) when it
    // has. A process that must keep pinging its watchdog waits in short steps.
    bool waitStopped(std::chrono::milliseconds time);
    // requestStop, then waits for the end; within about two seconds whatever the network
    // does. Destruction stops too.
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
    // Runs the installed program with --version; false with why unless it says release.
    bool programRuns(const std::string& release, std::string& why);

    UpdaterTiming timing;
    std::string url;
    std::filesystem::path dir;
    UpdaterChecks checks;
    std::optional<PublicKey> key;
    std::string running;     // the release this process runs; "" when unnamed
    std::string lastFailed;  // not tried again while it stays the published name
    std::thread thread;
    StopRequest stopping;
    std::atomic<bool> finished{false};  // the thread has left watch
};
