#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/update/child_process.h"
#include "server/update/contained_path.h"
#include "server/update/install_journal.h"
#include "server/update/install_lock.h"
#include "server/update/release_files.h"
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
    // The server's own arguments: once the new files are in place the new program is run with
    // them and --check-start, and must exit 0. Empty: not checked.
    std::optional<std::vector<std::string>> startArguments;
};

// How one installation ended. A retry comes back at a later check (a download or the file
// system failed); a refusal is a verdict on the release, which stands until another is
// published; busy: another server installs into the folder right now.
enum class InstallOutcome { installed, busy, retry, refused, stopped };

// One installation on its way through the phases. A phase returns false once it has failed
// (logged, outcome set, everything undone) and the rest is skipped.
struct Installation {
    std::string release;
    std::string base;  // the release's address, ending in a slash
    InstallLock lock;
    FolderFd program;
    FolderFd staging;
    FolderFd copies;             // staging/files
    uint64_t sequence = 0;       // from the signature's trusted comment
    std::vector<Entry> entries;  // as the manifest lists them
    // What moves, in order, version.txt last: the changed entries and the updater's own files.
    std::vector<Entry> changed;
    size_t changedEntries = 0;  // of them, manifest entries
    Journal journal;
    bool journaled = false;
    InstallOutcome outcome = InstallOutcome::installed;
};

// Keeps the server on the release published at a release address. A background
// thread reads the published name (address/version.md); when it names another
// release it downloads that release's manifest (and its signature, with a key) and every
// file that differs into a staging folder beside the program, checks each against its
// SHA-256 digest, runs the new program from there, journals the moves and makes them with
// version.txt last, checks that the new program could start (putting the old files back when
// it could not), and raises ready. The server then restarts into the new program between
// matches.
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
    InstallOutcome installRelease(const std::string& release);

    // The phases of installRelease, in order; public so that a test can stop between any two.
    // Takes the lock, settles what an interrupted installation left, makes the staging folder.
    bool lockFolder(Installation& installation);
    // Signature, manifest and every changed file, each checked, into the staging folder.
    bool fetch(Installation& installation);
    // The new program says the release's name, run from the staging folder.
    bool checkStaged(Installation& installation);
    // Writes down and syncs every move before the first one.
    bool journalMoves(Installation& installation);
    // Moves the files into place, version.txt last.
    bool moveFiles(Installation& installation);
    // The new program could start; the installation stands, the lock goes.
    bool confirm(Installation& installation);

    // Set once a release other than the running one has been installed.
    std::atomic<bool> ready{false};

  private:
    void watch();
    void check();
    std::string publishedName();
    // Runs program with --version; false with why unless it says release.
    bool programRuns(const std::filesystem::path& program, const std::string& release,
                     std::string& why);
    // Runs the installed program with the server's arguments and --check-start.
    bool programStarts(const std::string& release, std::string& why);
    bool failed(Installation& installation, InstallOutcome outcome, const std::string& message);
    void abandon(Installation& installation);
    std::string programName() const;
    // version.txt read under a shared hold of the lock; nothing while an installation runs
    // or one was cut short.
    std::optional<std::string> installedNow();
    // "waiting for the lock held by another process", once a minute at most.
    void noteLockWait();
    // Settles an installation cut short, unless another server is installing.
    void settleIfFree();

    UpdaterTiming timing;
    std::string url;
    std::filesystem::path dir;
    UpdaterChecks checks;
    std::optional<PublicKey> key;
    std::string running;     // the release this process runs; "" when unnamed
    std::string lastFailed;  // not tried again while it stays the published name
    // A release whose download failed comes back after a backoff that doubles up to 10 min.
    std::string retryName;
    int retries = 0;
    std::chrono::steady_clock::time_point retryAt;
    std::optional<std::chrono::steady_clock::time_point> lockWaitLogged;
    std::thread thread;
    StopRequest stopping;
    std::atomic<bool> finished{false};  // the thread has left watch
};
