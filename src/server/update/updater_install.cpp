// One installation in its phases: lock, fetch (signature, manifest, downloads cut at their
// sizes), the new program's check from the staging folder, the journal, the moves that keep
// the replaced files aside, the check that the new program could start, and the way back when
// anything fails.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "server/log/log_line.h"
#include "server/update/contained_path.h"
#include "server/update/download.h"
#include "server/update/install_lock.h"
#include "server/update/program_folder.h"
#include "server/update/release_files.h"
#include "server/update/sha256.h"
#include "server/update/staged_file.h"
#include "server/update/updater.h"

namespace fs = std::filesystem;

namespace {

// A signature file is four short lines.
constexpr uint64_t kMaxSignatureBytes = 4096;
// How long the new program may take to say its name.
constexpr std::chrono::seconds kProgramCheckTime{5};
// How long it may take to read its maps and props and say it could start.
constexpr std::chrono::seconds kStartCheckTime{60};
// What a check of the new program keeps of its output.
constexpr size_t kMaxProgramOutput = 4096;

void log(const std::string& message) {
    logLine("[update] ", message);
}

// Errors are ignored: the outcome was decided before this call, and the removal is best effort.
void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// The digest of a text written by the updater itself.
std::string digestOf(const std::string& text) {
    return sha256(text.data(), text.size());
}

// A file the updater writes into the staging folder itself (version.txt when the manifest has
// none, the sequence number), moved like the release's own.
bool stageText(const FolderFd& copies, const std::string& name, const std::string& text) {
    // StagedFile creates the file exclusively, so a name already present in copies makes this
    // fail; the sync comes before any journal can name it.
    StagedFile file(copies, name);
    return file.valid() && file.write(text.data(), text.size()) && file.sync();
}

}  // namespace

// Busy counts as success: another server is installing into the same folder, and nothing about
// this release failed.
bool Updater::install(const std::string& release) {
    InstallOutcome outcome = installRelease(release);
    return outcome == InstallOutcome::installed || outcome == InstallOutcome::busy;
}

// Each phase runs only if the one before returned true. A failing phase has already set the
// outcome and undone its work through failed, so only the final outcome is read. The result of
// confirm is unused because it sets the outcome on either path.
InstallOutcome Updater::installRelease(const std::string& release) {
    Installation installation;
    installation.release = release;
    if (lockFolder(installation) && fetch(installation) && checkStaged(installation) &&
        journalMoves(installation) && moveFiles(installation)) {
        confirm(installation);
    }
    return installation.outcome;
}

std::string Updater::programName() const {
    // Only the file name is kept: the program is always looked for directly in dir or in the
    // staging files folder.
    return checks.program.filename().string();
}

bool Updater::failed(Installation& installation, InstallOutcome outcome,
                     const std::string& message) {
    // A stop gets its own line whatever the message says; busy logs nothing here.
    if (outcome == InstallOutcome::stopped) {
        log(installation.release + " not installed: the server is stopping");
    } else if (outcome != InstallOutcome::busy) {
        log(installation.release + " not installed: " + message);
    }
    installation.outcome = outcome;
    // Every failure undoes its work here, so each caller can return at once.
    abandon(installation);
    return false;
}

void Updater::abandon(Installation& installation) {
    bool restored = true;
    // Files can have moved only once the journal is written; before that, staging holds downloads
    // alone and can simply be deleted.
    if (installation.journaled) {
        std::vector<PathProblem> problems =
            undoMoves(installation.program, installation.staging, installation.journal);
        for (const PathProblem& problem : problems) {
            log(installation.release + ": could not restore " + escapedText(problem.path) + ": " +
                problem.why);
        }
        // Any file that could not be put back keeps the staging folder, and its journal, on disk.
        restored = problems.empty();
    }
    // A copy that could not go back stays aside with its journal, for the next start.
    if (restored && installation.staging.valid()) removeQuietly(dir / kStagingName);
    // The lock goes last, after the folder is back in order, so another process only takes it over
    // a settled state.
    installation.lock.release();
}

bool Updater::lockFolder(Installation& installation) {
    std::string problem;
    switch (installation.lock.take(dir / kLockName, problem)) {
        case InstallLock::Take::taken:
            break;
        case InstallLock::Take::held:
            noteLockWait();
            // Busy neither starts nor clears the retry backoff in check.
            installation.outcome = InstallOutcome::busy;
            return false;
        case InstallLock::Take::failed:
            // Logged directly rather than through failed, since nothing is staged or journaled
            // yet.
            log(installation.release + " not installed: " + problem);
            installation.outcome = InstallOutcome::retry;
            return false;
    }
    // Resets the once-a-minute throttle so that a later wait is logged at once.
    lockWaitLogged.reset();
    log("installing " + installation.release);
    // What an installation that was killed left behind goes first: undone or finished.
    bool changedProgram = false;
    // Runs while the lock is held, so no other server's installation is halfway through;
    // changedProgram is not used here.
    if (!settleInterrupted(dir, programName(), changedProgram)) {
        return failed(installation, InstallOutcome::retry,
                      "an interrupted installation could not be undone");
    }
    removeLeftoverNameCopies(dir);
    installation.program = openRoot(dir.string());
    const fs::path staging = dir / kStagingName;
    // mkdirat fails if the staging folder still exists after settling, and that is reported as
    // retry.
    if (::mkdirat(installation.program.get(), kStagingName, 0755) != 0) {
        return failed(
            installation, InstallOutcome::retry,
            "cannot create " + staging.string() + ": " + std::generic_category().message(errno));
    }
    // The two mkdirat results below are not checked on their own: a missing files folder shows up
    // as an invalid copies descriptor.
    installation.staging = FolderFd(::openat(installation.program.get(), kStagingName,
                                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    ::mkdirat(installation.staging.get(), "files", 0755);
    ::mkdirat(installation.staging.get(), "aside", 0755);
    installation.copies = FolderFd(::openat(installation.staging.get(), "files",
                                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // One test covers all three descriptors; staging may already be valid, so failed then removes
    // the new folder.
    if (!installation.program.valid() || !installation.staging.valid() ||
        !installation.copies.valid()) {
        return failed(installation, InstallOutcome::retry, "cannot create " + staging.string());
    }
    // Every download address is built from this base. Start already stripped the url's trailing
    // slashes, so url U and release r7 give U/r7/.
    installation.base = url + "/" + installation.release + "/";
    return true;
}

bool Updater::fetch(Installation& installation) {
    // The lock's keepFresh, handed to every download and also run after each staged file.
    auto fresh = [&installation] { installation.lock.keepFresh(); };
    const std::string& base = installation.base;
    const std::string& release = installation.release;
    std::string signature;
    // Without a key, signature stays empty and verification is skipped below.
    if (key) {
        // The signature comes first: nothing else is fetched for a release without one.
        Download got = downloadText(base + "manifest.txt.minisig", kMaxSignatureBytes, stopping,
                                    signature, fresh);
        if (got == Download::stopped) return failed(installation, InstallOutcome::stopped, "");
        // Too large is a verdict on the release (refused); any other failed download is only
        // retry.
        if (got == Download::tooLarge) {
            return failed(
                installation, InstallOutcome::refused,
                "bad signature (larger than " + std::to_string(kMaxSignatureBytes) + " bytes)");
        }
        if (got != Download::done) {
            return failed(installation, InstallOutcome::retry,
                          "cannot download " + escapedText(base) + "manifest.txt.minisig");
        }
    }
    std::string manifestText;
    Download got =
        downloadText(base + "manifest.txt", kMaxManifestBytes, stopping, manifestText, fresh);
    if (got == Download::stopped) return failed(installation, InstallOutcome::stopped, "");
    if (got == Download::tooLarge) {
        return failed(installation, InstallOutcome::refused,
                      "manifest larger than " + std::to_string(kMaxManifestBytes) + " bytes");
    }
    if (got != Download::done) {
        return failed(installation, InstallOutcome::retry,
                      "no manifest at " + escapedText(base) + "manifest.txt (is curl installed?)");
    }
    std::string why;
    if (key) {
        // Besides checking the signature, this binds it to the release name and yields the
        // sequence number.
        if (!verifyRelease(*key, manifestText, signature, release, installation.sequence, why)) {
            return failed(installation, InstallOutcome::refused, "bad signature (" + why + ")");
        }
        uint64_t recorded = 0;
        // The sequence must rise strictly. With 12 recorded, a release signed with 11 or 12 is
        // refused and 13 passes. When no sequence is recorded, any value passes.
        if (recordedSequence(dir, recorded) && installation.sequence <= recorded) {
            std::string installedName = installed(dir, "");
            return failed(
                installation, InstallOutcome::refused,
                "older than " +
                    (installedName.empty() ? std::string("the installed release") : installedName));
        }
    }
    std::string problem;
    if (!readManifest(manifestText, installation.entries, problem)) {
        return failed(installation, InstallOutcome::refused, problem);
    }
    if (installation.entries.empty()) {
        return failed(installation, InstallOutcome::refused, "empty manifest");
    }
    // Every path is checked against both the program folder and the staging copies before any file
    // is downloaded, so one bad entry refuses the release with no file fetched.
    for (const Entry& entry : installation.entries) {
        if (!isSafeRelativePath(entry.name) || isReservedPath(entry.name) ||
            !staysInsideFolder(installation.program, entry.name) ||
            !staysInsideFolder(installation.copies, entry.name)) {
            return failed(installation, InstallOutcome::refused,
                          "unsafe path " + escapedText(entry.name));
        }
    }

    bool listsVersion = false;
    for (const Entry& entry : installation.entries) {
        listsVersion = listsVersion || entry.name == "version.txt";
        // An entry whose installed file already has the listed digest is skipped, so only changed
        // files are downloaded and moved.
        if (containedDigest(installation.program, entry.name) == entry.hash) continue;
        const std::string shown = escapedText(entry.name);
        // An invalid copy means the name already exists in copies, for example a duplicate entry,
        // or that its path leaves the folder; both count as unsafe.
        StagedFile copy(installation.copies, entry.name);
        if (!copy.valid())
            return failed(installation, InstallOutcome::refused, "unsafe path " + shown);
        Download fetched = download(
            base + percentEncodePath(entry.name), entry.size, stopping,
            [&copy](const char* data, size_t size) { return copy.write(data, size); }, fresh);
        if (fetched == Download::stopped) return failed(installation, InstallOutcome::stopped, "");
        if (fetched == Download::tooLarge) {
            return failed(installation, InstallOutcome::refused,
                          "cannot download " + shown + ": larger than its " +
                              std::to_string(entry.size) + " bytes");
        }
        if (fetched != Download::done) {
            return failed(installation, InstallOutcome::retry, "cannot download " + shown);
        }
        // The digest is read back from the file on disk, not from the stream as it arrived.
        if (copy.digest() != entry.hash) {
            return failed(installation, InstallOutcome::refused,
                          shown + " does not match its hash");
        }
        if (entry.executable) copy.makeExecutable();
        if (!copy.sync()) {
            return failed(installation, InstallOutcome::retry, "cannot write " + shown);
        }
        // changed keeps manifest order until the partition below.
        installation.changed.push_back(entry);
        fresh();
    }
    // Counted before the updater's own files join, for the summary line in confirm.
    installation.changedEntries = installation.changed.size();
    // The updater's own files: the release's name when its manifest omits it (the new program
    // reads it beside itself), and the sequence number of a signed release.
    auto addOwn = [&](const std::string& name, const std::string& text) {
        // An own file is skipped when the installed one already matches. For example, sequence 13
        // gives the text "13\n", which is staged only if the installed file differs.
        if (containedDigest(installation.program, name) == digestOf(text)) return true;
        if (!stageText(installation.copies, name, text)) return false;
        installation.changed.push_back(Entry{digestOf(text), text.size(), false, name});
        return true;
    };
    // The sequence file is added first, so when both are staged it precedes version.txt before
    // partitioning.
    if ((key && !addOwn(kSequenceName, std::to_string(installation.sequence) + "\n")) ||
        (!listsVersion && !addOwn("version.txt", release + "\n"))) {
        return failed(installation, InstallOutcome::retry,
                      "cannot write " + std::string(kStagingName));
    }
    // version.txt goes last: until it moves, the folder still names the old release.
    std::stable_partition(installation.changed.begin(), installation.changed.end(),
                          [](const Entry& entry) { return entry.name != "version.txt"; });
    // Makes the staged names durable before the journal refers to them.
    syncFolder(installation.copies);
    return true;
}

bool Updater::checkStaged(Installation& installation) {
    // With no program to check, this phase passes.
    if (checks.program.empty()) return true;
    const std::string name = programName();
    // An unchanged program, or an unchanged version.txt, is linked beside the staged files for
    // the check alone: the program reads the name beside itself.
    std::vector<std::string> linked;
    // The program and version.txt are hard-linked in only when this installation does not stage
    // them.
    for (const std::string& own : {name, std::string("version.txt")}) {
        bool staged = false;
        for (const Entry& entry : installation.changed) staged = staged || entry.name == own;
        if (staged) continue;
        // A failed link is ignored: the check then runs without that file and stands or falls on
        // its own.
        if (::linkat(installation.program.get(), own.c_str(), installation.copies.get(),
                     own.c_str(), 0) == 0) {
            linked.push_back(own);
        }
    }
    std::string why;
    bool runs = programRuns(dir / kStagingName / "files" / name, installation.release, why);
    // The links are removed before the result is judged, so nothing extra stays among the files to
    // move.
    for (const std::string& own : linked) ::unlinkat(installation.copies.get(), own.c_str(), 0);
    if (runs) return true;
    // A check cut short by the stop is reported as stopped, not as a refusal of the release.
    if (stopping.requested()) return failed(installation, InstallOutcome::stopped, "");
    return failed(installation, InstallOutcome::refused,
                  "the new program does not run (" + why + ")");
}

bool Updater::journalMoves(Installation& installation) {
    Journal& journal = installation.journal;
    journal.release = installation.release;
    // Records the installed name before any move, for the journal.
    journal.previous = installed(dir, "");
    // The lines follow changed, so version.txt is journaled last as well.
    for (const Entry& entry : installation.changed) journal.lines.push_back({entry.name, false});
    planReplacements(installation.program, journal);
    std::string why;
    if (!writeJournal(installation.staging, journal, why)) {
        return failed(installation, InstallOutcome::retry, why);
    }
    // From here on, abandon undoes moves through the journal.
    installation.journaled = true;
    return true;
}

bool Updater::moveFiles(Installation& installation) {
    // Moves in journal order. A failure at line n leaves the earlier lines moved, and failed
    // undoes them through the journal.
    for (size_t n = 0; n < installation.journal.lines.size(); ++n) {
        std::string why;
        if (!moveLine(installation.program, installation.staging, installation.journal, n, why)) {
            return failed(
                installation, InstallOutcome::retry,
                "cannot replace " + escapedText(installation.journal.lines[n].name) + ": " + why);
        }
    }
    // The folder sync's result is not checked.
    syncMovedFolders(installation.program, installation.journal);
    return true;
}

bool Updater::confirm(Installation& installation) {
    std::string why;
    // The start check runs only when both a program and the server's arguments are given.
    if (!checks.program.empty() && checks.startArguments &&
        !programStarts(installation.release, why)) {
        if (stopping.requested()) return failed(installation, InstallOutcome::stopped, "");
        return failed(installation, InstallOutcome::refused,
                      "the new program cannot start (" + why + ")");
    }
    // Until this mark exists, a journal in staging makes installedNow report an interrupted
    // installation, so the mark is what lets check see the new release.
    if (!markConfirmed(installation.staging, why)) {
        return failed(installation, InstallOutcome::retry, why);
    }
    // A server that restarts into the new program keeps the old files until it has proved
    // itself; without a program to restart there is nothing to prove.
    if (checks.program.empty() || !keepAsPrevious(dir, why)) removeQuietly(dir / kStagingName);
    installation.lock.release();
    // The summary line reads, for example, "r7 installed (3 of 40 files changed)".
    log(installation.release + " installed (" + std::to_string(installation.changedEntries) +
        " of " + std::to_string(installation.entries.size()) + " files changed)");
    installation.outcome = InstallOutcome::installed;
    return true;
}

bool Updater::programRuns(const fs::path& program, const std::string& release, std::string& why) {
    std::string output;
    ChildLimits limits;
    limits.time = kProgramCheckTime;
    limits.output = [&output](const char* data, size_t size) {
        // Keeps at most the first kMaxProgramOutput bytes; the inner min stops the subtraction
        // from wrapping.
        output.append(
            data, std::min(size, kMaxProgramOutput - std::min(output.size(), kMaxProgramOutput)));
        return true;
    };
    ChildRun run = runChild(program.string(), {"--version"}, limits, stopping);
    // A timeout gets its own message; any other end, or a nonzero status, is worded by describe.
    if (run.end != ChildRun::End::exited || run.status != 0) {
        why = run.end == ChildRun::End::timedOut
                  ? "no answer in " + std::to_string(kProgramCheckTime.count()) + " s"
                  : describe(run);
        return false;
    }
    // Only the first word is compared, so output "r7 built ..." passes for release r7 while empty
    // output fails.
    std::vector<std::string> words = wordsOf(output, 1);
    if (words.empty() || words[0] != release) {
        why = "it says it is '" + escapedText(words.empty() ? "" : words[0]) + "'";
        return false;
    }
    return true;
}

bool Updater::programStarts(const std::string& release, std::string& why) {
    // Copied so that the stored arguments do not gain --check-start.
    std::vector<std::string> args = *checks.startArguments;
    args.push_back("--check-start");
    std::string output;
    ChildLimits limits;
    limits.time = kStartCheckTime;
    limits.output = [&output](const char* data, size_t size) {
        output.append(data, std::min(size, kMaxProgramOutput - output.size()));
        return true;
    };
    // Runs the program in dir, which by now is the moved-in new one.
    ChildRun run = runChild((dir / programName()).string(), args, limits, stopping);
    if (run.end == ChildRun::End::exited && run.status == 0) return true;
    // A program older than the check answers it with its usage: an old release published
    // again must still install. Its first minute after the restart decides instead.
    if (run.end == ChildRun::End::exited && run.status == 1 &&
        output.rfind("qv-server [", 0) == 0) {
        log(release + ": the new program knows no --check-start: its first 60 s decide");
        return true;
    }
    why = run.end == ChildRun::End::timedOut
              ? "no answer in " + std::to_string(kStartCheckTime.count()) + " s"
              : describe(run);
    return false;
}
