#pragma once

// The moves of one installation, written down and synced before the first one is made, so that
// an installation cut short (kill -9, a power cut) can be undone or finished from the folder
// alone. The staging folder holds:
//   journal        the release, the one it replaces, and one line per file that moves
//   files/<path>   each new file until it moves into the program folder
//   aside/<n>      the file that line n replaces, linked aside before the new one moves over it
//   confirmed      present once the new release has passed every check
// Each step is one link or one rename, so whatever point a crash stops at, every line is
// either not moved, moved with its old file aside, or put back: undoing needs nothing else.

#include <string>
#include <vector>

#include "server/update/contained_path.h"

constexpr const char* kJournalName = "journal";
constexpr const char* kConfirmedName = "confirmed";

struct JournalLine {
    std::string name;       // the path in the program folder
    bool replaces = false;  // a file stood there: it waits in aside/<n>
};

struct Journal {
    std::string release;   // the release being installed
    std::string previous;  // the release it replaces; "" when unnamed
    std::vector<JournalLine> lines;
};

// A place in the program folder a test or a log line names: a path and why it failed.
struct PathProblem {
    std::string path;
    std::string why;
};

std::string journalText(const Journal& journal);
// False for a journal that was never completely written (it is written before any move).
bool readJournalText(const std::string& text, Journal& journal);

// Writes the journal into the staging folder and syncs the file, then the folder.
bool writeJournal(const FolderFd& staging, const Journal& journal, std::string& why);
// The journal of a staging folder; false when it has none or it is incomplete.
bool loadJournal(const FolderFd& staging, Journal& journal);

// Looks at what stands at each line's path now: replaces is set where a file is there.
void planReplacements(const FolderFd& program, Journal& journal);

// Moves line n's new file from files/ into the program folder, its old one kept aside.
bool moveLine(const FolderFd& program, const FolderFd& staging, const Journal& journal, size_t n,
              std::string& why);

// Puts back every line, newest first: old files from aside, new files without one removed.
// A path that cannot be restored keeps its aside copy and is listed.
std::vector<PathProblem> undoMoves(const FolderFd& program, const FolderFd& staging,
                                   const Journal& journal);

// Syncs the folders that hold the journal's paths, and the program folder itself.
void syncMovedFolders(const FolderFd& program, const Journal& journal);

// Creates the confirmed mark and syncs the folder.
bool markConfirmed(const FolderFd& staging, std::string& why);
bool isConfirmed(const FolderFd& staging);

// Writes a small file whole (text), synced, replacing any before it in one rename.
bool writeFileSynced(const FolderFd& folder, const std::string& name, const std::string& text,
                     std::string& why);
// Syncs an open folder (a rename or a new file in it becomes durable).
void syncFolder(const FolderFd& folder);
