/*
 * Keeps one installation's record as a small line-based text in the staging folder, written
 * through a temporary file, fsync and rename, so that a reader finds either the former file or a
 * complete new one. journalText and readJournalText convert between a Journal and that text.
 * planReplacements sets each line's replaces flag from what stands in the program folder. moveLine
 * uses the same index n as undoMoves, so that aside/<n> always names line n's old file. undoMoves
 * walks lines from last to first, and syncMovedFolders makes the renames durable.
 */
#include "server/update/install_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <system_error>

namespace {

// A journal has a line per manifest entry: never more than the manifest's own size limit.
constexpr size_t kMaxJournalBytes = 8 * 1024 * 1024;

std::string systemError() {
    return std::generic_category().message(errno);
}

std::string asideName(size_t n) {
    return "aside/" + std::to_string(n);
}

bool exists(int folder, const std::string& name) {
    struct stat info;
    return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// Removes the folders that held path and became empty; rmdir leaves any other alone.
void removeEmptyParents(const FolderFd& program, std::string path) {
    // For "a/b/c" it tries "a/b" and then "a", stopping at the first folder that is not empty or
    // cannot be removed.
    for (size_t slash = path.rfind('/'); slash != std::string::npos; slash = path.rfind('/')) {
        path.resize(slash);
        if (::unlinkat(program.get(), path.c_str(), AT_REMOVEDIR) != 0) return;
    }
}

std::string readAll(int fd, size_t limit) {
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // Once the limit would be passed, reading stops and the prefix is returned. Such a cut
        // text has no final "end" line, so readJournalText rejects it.
        if (got <= 0 || text.size() + size_t(got) > limit) break;
        text.append(buffer, size_t(got));
    }
    return text;
}

}  // namespace

std::string journalText(const Journal& journal) {
    // For release "r2", no previous name and one replacing line "bin/x", the text is "release
    // r2\nprevious \nfile 1 bin/x\nend\n".
    std::string text = "release " + journal.release + "\nprevious " + journal.previous + "\n";
    for (const JournalLine& line : journal.lines) {
        text += std::string("file ") + (line.replaces ? "1 " : "0 ") + line.name + "\n";
    }
    return text + "end\n";
}

bool readJournalText(const std::string& text, Journal& journal) {
    journal = Journal();
    size_t begin = 0;
    int index = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        // A final line without its newline means the write stopped partway.
        if (end == std::string::npos) return false;  // cut short
        std::string line = text.substr(begin, end - begin);
        begin = end + 1;
        if (index == 0) {
            if (line.rfind("release ", 0) != 0) return false;
            journal.release = line.substr(8);
        } else if (index == 1) {
            if (line.rfind("previous ", 0) != 0) return false;
            journal.previous = line.substr(9);
        } else if (line == "end") {
            // "end" must be the last bytes: anything after it rejects the journal.
            return begin == text.size();
        } else {
            // "file 1 bin/x" has the flag at index 5, a space at 6 and the name from 7; 8 bytes is
            // the shortest line with a one-byte name. Any flag other than '1' reads as not
            // replacing.
            if (line.size() < 8 || line.rfind("file ", 0) != 0 || line[6] != ' ') return false;
            JournalLine entry{line.substr(7), line[5] == '1'};
            // Names are checked again on reading, so an altered journal cannot walk outside the
            // folder.
            if (!isSafeRelativePath(entry.name)) return false;
            journal.lines.push_back(std::move(entry));
        }
        ++index;
    }
    // Reached by text with no "end" line, including empty text.
    return false;
}

bool writeFileSynced(const FolderFd& folder, const std::string& name, const std::string& text,
                     std::string& why) {
    // O_TRUNC clears any leftover ".new" from an earlier attempt.
    const std::string temporary = name + ".new";
    int fd = ::openat(folder.get(), temporary.c_str(),
                      O_CREAT | O_TRUNC | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        why = "cannot write " + name + ": " + systemError();
        return false;
    }
    size_t written = 0;
    while (written < text.size()) {
        ssize_t put = ::write(fd, text.data() + written, text.size() - written);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        written += size_t(put);
    }
    // The data is synced before the rename, so the final name never points at unsynced content.
    bool ok = written == text.size() && ::fsync(fd) == 0;
    if (!ok) why = "cannot write " + name + ": " + systemError();
    ::close(fd);
    if (ok && ::renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) != 0) {
        why = "cannot write " + name + ": " + systemError();
        ok = false;
    }
    if (!ok) {
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        return false;
    }
    // Syncing the folder makes the rename itself durable.
    syncFolder(folder);
    return true;
}

void syncFolder(const FolderFd& folder) {
    if (folder.valid()) ::fsync(folder.get());
}

bool writeJournal(const FolderFd& staging, const Journal& journal, std::string& why) {
    return writeFileSynced(staging, kJournalName, journalText(journal), why);
}

bool loadJournal(const FolderFd& staging, Journal& journal) {
    // O_NOFOLLOW refuses a journal that is a symbolic link.
    int fd = ::openat(staging.get(), kJournalName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    std::string text = readAll(fd, kMaxJournalBytes);
    ::close(fd);
    return readJournalText(text, journal);
}

void planReplacements(const FolderFd& program, Journal& journal) {
    for (JournalLine& line : journal.lines) {
        FolderFd parent = openParent(program, line.name, false);
        struct stat info;
        // True only when something other than a folder stands there, including a symbolic link
        // (AT_SYMLINK_NOFOLLOW). A path whose parent cannot be walked counts as not replacing.
        line.replaces =
            parent.valid() &&
            ::fstatat(parent.get(), leafOf(line.name).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            !S_ISDIR(info.st_mode);
    }
}

bool moveLine(const FolderFd& program, const FolderFd& staging, const Journal& journal, size_t n,
              std::string& why) {
    // Can be run again on the same line: an aside link that already exists (EEXIST) is accepted.
    const JournalLine& line = journal.lines[n];
    FolderFd copies = openParent(staging, "files/" + line.name, false);
    // Missing folders on the way are created here; undoMoves later removes them again when they
    // end up empty.
    FolderFd to = openParent(program, line.name, true);
    const std::string leaf = leafOf(line.name);
    if (!copies.valid() || !to.valid()) {
        why = "not a folder on the way";
        return false;
    }
    // A link, not a rename: the old file never leaves its place until the new one takes it.
    if (line.replaces &&
        ::linkat(to.get(), leaf.c_str(), staging.get(), asideName(n).c_str(), 0) != 0 &&
        errno != EEXIST) {
        why = systemError();
        return false;
    }
    // The rename replaces whatever stands at the path in one step, while the aside link keeps the
    // old file's data.
    if (::renameat(copies.get(), leaf.c_str(), to.get(), leaf.c_str()) != 0) {
        why = systemError();
        return false;
    }
    return true;
}

std::vector<PathProblem> undoMoves(const FolderFd& program, const FolderFd& staging,
                                   const Journal& journal) {
    std::vector<PathProblem> problems;
    // n-- > 0 counts from the last index down to 0 without unsigned wraparound, undoing the newest
    // move first.
    for (size_t n = journal.lines.size(); n-- > 0;) {
        const JournalLine& line = journal.lines[n];
        const std::string leaf = leafOf(line.name);
        const std::string aside = asideName(n);
        // Whether or not line n's new file already moved, renaming its aside copy back restores
        // the old file. On failure the aside copy stays for a later attempt.
        if (exists(staging.get(), aside)) {
            FolderFd to = openParent(program, line.name, true);
            if (!to.valid()) {
                problems.push_back({line.name, "not a folder on the way"});
            } else if (::renameat(staging.get(), aside.c_str(), to.get(), leaf.c_str()) != 0) {
                problems.push_back({line.name, systemError()});
            }
            continue;
        }
        if (line.replaces) continue;  // not moved yet, or already put back
        FolderFd copies = openParent(staging, "files/" + line.name, false);
        if (copies.valid() && exists(copies.get(), leaf)) continue;  // never moved
        FolderFd at = openParent(program, line.name, false);
        // Removes the new file that was moved in; ENOENT is accepted, since it may already be
        // gone.
        if (at.valid() && ::unlinkat(at.get(), leaf.c_str(), 0) != 0 && errno != ENOENT) {
            problems.push_back({line.name, systemError()});
            continue;
        }
        // Clears the folders that moveLine created for this path, if nothing else is in them.
        removeEmptyParents(program, line.name);
    }
    syncMovedFolders(program, journal);
    return problems;
}

void syncMovedFolders(const FolderFd& program, const Journal& journal) {
    std::set<std::string> synced;
    for (const JournalLine& line : journal.lines) {
        size_t slash = line.name.rfind('/');
        if (slash == std::string::npos) continue;
        // The set syncs each parent once: "a/x" and "a/y" sync "a" a single time.
        if (!synced.insert(line.name.substr(0, slash)).second) continue;
        FolderFd parent = openParent(program, line.name, false);
        syncFolder(parent);
    }
    syncFolder(program);
}

bool markConfirmed(const FolderFd& staging, std::string& why) {
    return writeFileSynced(staging, kConfirmedName, "confirmed\n", why);
}

bool isConfirmed(const FolderFd& staging) {
    // Only the presence of the mark counts, not what it holds.
    return exists(staging.get(), kConfirmedName);
}
