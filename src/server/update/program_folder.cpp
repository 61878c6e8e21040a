#include "server/update/program_folder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "server/log/log_line.h"
#include "server/update/install_lock.h"
#include "server/update/release_files.h"

namespace fs = std::filesystem;

namespace {

// A name copy this old belongs to no check in progress (a download ends within ten minutes).
constexpr std::chrono::seconds kLeftoverAge{900};

void log(const std::string& message) {
    logLine("[update] ", message);
}

std::string nameOr(const std::string& release) {
    return release.empty() ? "an unnamed build" : release;
}

FolderFd openFolder(const FolderFd& parent, const char* name) {
    return FolderFd(::openat(parent.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool movesProgram(const Journal& journal, const std::string& programName) {
    for (const JournalLine& line : journal.lines) {
        if (line.name == programName) return true;
    }
    return false;
}

// Undoes a journal's moves; false (after logging each path) when some could not be restored.
bool putBack(const FolderFd& program, const FolderFd& staging, const Journal& journal) {
    std::vector<PathProblem> problems = undoMoves(program, staging, journal);
    for (const PathProblem& problem : problems) {
        log(journal.release + ": could not restore " + escapedText(problem.path) + ": " +
            problem.why);
    }
    return problems.empty();
}

// The process .update-previous says runs the new release; 0 for none yet.
long startedBy(const fs::path& dir) {
    std::string word = readFirstWord(dir / kPreviousName / kStartedName);
    if (word.empty() || word.size() > 9 || word.find_first_not_of("0123456789") != word.npos) {
        return 0;
    }
    return std::stol(word);
}

void writeStarted(const fs::path& dir, long pid) {
    FolderFd previous = openFolder(openRoot(dir.string()), kPreviousName);
    std::string ignored;
    if (previous.valid()) writeFileSynced(previous, kStartedName, std::to_string(pid), ignored);
}

bool alive(long pid) {
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

}  // namespace

// Copies of the published name that earlier servers kept beside the program while they
// checked (".version.md", ".version-<pid>-<n>.md"): removed once their process is gone or
// they are too old to belong to a check in progress.
void removeLeftoverNameCopies(const fs::path& dir) {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, error)) {
        std::string name = entry.path().filename().string();
        if (name.rfind(".version", 0) != 0 || name.size() < 11 ||
            name.compare(name.size() - 3, 3, ".md") != 0) {
            continue;
        }
        bool gone = false;
        if (name.rfind(".version-", 0) == 0) {
            pid_t pid = pid_t(std::strtol(name.c_str() + 9, nullptr, 10));
            gone = pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
        }
        std::error_code ignored;
        auto modified = fs::last_write_time(entry.path(), ignored);
        bool old = !ignored && fs::file_time_type::clock::now() - modified > kLeftoverAge;
        if ((gone || old) && entry.is_regular_file(ignored)) fs::remove(entry.path(), ignored);
    }
}

bool isReservedPath(const std::string& path) {
    std::string top = path.substr(0, path.find('/'));
    if (top.rfind(".update", 0) == 0) return true;
    return path == "update.txt" || path == "bans.txt" || path == "qv-admin.sock" ||
           path == "admin.token";
}

bool settleInterrupted(const fs::path& dir, const std::string& programName, bool& changedProgram) {
    FolderFd program = openRoot(dir.string());
    FolderFd staging = openFolder(program, kStagingName);
    std::error_code ignored;
    if (!staging.valid()) {
        // Not a folder of ours (a link left by whoever could write here): the link goes only.
        fs::remove_all(dir / kStagingName, ignored);
        return true;
    }
    Journal journal;
    if (!loadJournal(staging, journal)) {
        fs::remove_all(dir / kStagingName, ignored);  // nothing had moved yet
        return true;
    }
    if (isConfirmed(staging)) {
        std::string why;
        if (!keepAsPrevious(dir, why)) {
            log(journal.release + ": could not finish an interrupted installation: " + why);
            return false;
        }
        log(journal.release + ": interrupted installation finished");
        return true;
    }
    if (!putBack(program, staging, journal)) return false;
    changedProgram = changedProgram || movesProgram(journal, programName);
    fs::remove_all(dir / kStagingName, ignored);
    syncFolder(program);
    log(journal.release + ": interrupted installation undone, back on " + nameOr(journal.previous));
    return true;
}

bool keepAsPrevious(const fs::path& dir, std::string& why) {
    std::error_code error;
    fs::remove_all(dir / kPreviousName, error);
    fs::remove_all(dir / kStagingName / "files", error);
    fs::rename(dir / kStagingName, dir / kPreviousName, error);
    if (error) {
        why = error.message();
        return false;
    }
    FolderFd program = openRoot(dir.string());
    syncFolder(program);
    return true;
}

StartCheck settleAtStart(const fs::path& dir, const std::string& programName) {
    std::error_code missing;
    if (!fs::exists(dir / kStagingName, missing) && !fs::exists(dir / kPreviousName, missing)) {
        return StartCheck::carryOn;
    }
    InstallLock lock;
    std::string problem;
    // Another server of this folder installs right now: what it left is its own to settle.
    if (lock.take(dir / kLockName, problem) != InstallLock::Take::taken) return StartCheck::carryOn;
    bool changedProgram = false;
    settleInterrupted(dir, programName, changedProgram);

    FolderFd program = openRoot(dir.string());
    FolderFd previous = openFolder(program, kPreviousName);
    Journal journal;
    std::error_code ignored;
    if (!previous.valid()) return changedProgram ? StartCheck::runAgain : StartCheck::carryOn;
    if (!loadJournal(previous, journal) || readFirstWord(dir / "version.txt") != journal.release) {
        // Not the release in place any more (installed over by hand): nothing to go back to.
        fs::remove_all(dir / kPreviousName, ignored);
        return changedProgram ? StartCheck::runAgain : StartCheck::carryOn;
    }
    long pid = startedBy(dir);
    if (pid == 0 || pid == long(::getpid()) || alive(pid)) {
        if (pid == 0) writeStarted(dir, long(::getpid()));
        return changedProgram ? StartCheck::runAgain : StartCheck::carryOn;
    }
    // Its process ended before 60 s: the new release did not stay up.
    if (!putBack(program, previous, journal)) {
        return changedProgram ? StartCheck::runAgain : StartCheck::carryOn;
    }
    std::string why;
    writeFileSynced(program, kRefusedName, journal.release + "\n", why);
    fs::remove_all(dir / kPreviousName, ignored);
    syncFolder(program);
    log(journal.release + " failed to start: back on " + nameOr(journal.previous));
    return changedProgram || movesProgram(journal, programName) ? StartCheck::runAgain
                                                                : StartCheck::carryOn;
}

void noteStarting(const fs::path& dir) {
    writeStarted(dir, long(::getpid()));
}

void noteStopped(const fs::path& dir) {
    if (startedBy(dir) == long(::getpid())) writeStarted(dir, 0);
}

bool forgetPrevious(const fs::path& dir) {
    if (startedBy(dir) != long(::getpid())) return true;  // not this process's to let go
    InstallLock lock;
    std::string problem;
    if (lock.take(dir / kLockName, problem) != InstallLock::Take::taken) return false;
    std::error_code ignored;
    if (startedBy(dir) == long(::getpid())) fs::remove_all(dir / kPreviousName, ignored);
    return true;
}

bool recordedSequence(const fs::path& dir, uint64_t& sequence) {
    std::string word = readFirstWord(dir / kSequenceName);
    if (word.empty() || word.size() > 19 || word.find_first_not_of("0123456789") != word.npos) {
        return false;
    }
    sequence = std::stoull(word);
    return true;
}
