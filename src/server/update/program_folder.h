#pragma once

// The updater's own files in the program folder, and what every start of the folder's server
// does with them before anything that can fail (maps, sockets):
//   .update/           the staging folder of an installation; with a journal after a crash
//   .update-previous/  the release replaced by the last installation, kept until the new
//                      program has run 60 s (a staging folder whose moves are confirmed)
//   .update-seq        the sequence number of the installed signed release
//   .update-refused    a release whose new program did not stay up: not installed again
//   .update.lock       the lock the servers sharing the folder take turns with

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "server/update/contained_path.h"
#include "server/update/install_journal.h"

constexpr const char* kStagingName = ".update";
constexpr const char* kPreviousName = ".update-previous";
constexpr const char* kSequenceName = ".update-seq";
constexpr const char* kRefusedName = ".update-refused";
constexpr const char* kLockName = ".update.lock";
// What a start marks in .update-previous: the process that runs the new release.
constexpr const char* kStartedName = "started";

// How long a new release must run before the previous one is let go.
constexpr std::chrono::seconds kProvedAfter{60};

// A path no release may ship: the files that say how releases are checked and the server's
// own state beside the program, and every top-level name starting with ".update".
bool isReservedPath(const std::string& path);

// Finishes (when its moves were confirmed) or undoes an installation cut short, logging which;
// a staging folder without a journal held downloads only and goes. The caller holds the lock.
// False when some file could not be put back: it keeps its copy aside and the staging folder
// stays, to be tried again. changedProgram is set when programName moved back.
bool settleInterrupted(const std::filesystem::path& dir, const std::string& programName,
                       bool& changedProgram);

// Keeps a confirmed staging folder as .update-previous, replacing an older one.
bool keepAsPrevious(const std::filesystem::path& dir, std::string& why);

enum class StartCheck { carryOn, runAgain };

// What a start does first: settles an interrupted installation and, when a start of the
// release in .update-previous already failed (its process ended before 60 s), puts the
// previous release back, logs "<release> failed to start: back on <previous>" and refuses that
// release from then on. runAgain: the program file itself went back, the caller runs it anew.
StartCheck settleAtStart(const std::filesystem::path& dir, const std::string& programName);

// Marks .update-previous as started by this process (before a restart into the new release).
void noteStarting(const std::filesystem::path& dir);
// A clean stop before 60 s: the next start gets its 60 s afresh.
void noteStopped(const std::filesystem::path& dir);
// Once the new release has run 60 s: the previous one goes. False while the lock is held.
bool forgetPrevious(const std::filesystem::path& dir);

// Removes the copies of the published name that earlier servers kept beside the program while
// they checked (".version.md", ".version-<pid>-<n>.md") once their process is gone or they are
// too old to belong to a check in progress.
void removeLeftoverNameCopies(const std::filesystem::path& dir);

// The sequence number recorded in dir/.update-seq; false when there is none.
bool recordedSequence(const std::filesystem::path& dir, uint64_t& sequence);
