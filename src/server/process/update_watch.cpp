#include "server/process/update_watch.h"

#include <chrono>
#include <thread>

#include "server/core/game_server.h"
#include "server/update/release_files.h"
#include "server/update/updater.h"

std::string readUpdateUrl(const std::filesystem::path& programFolder) {
    return readFirstWord(programFolder / "update.txt");
}

std::string readUpdateKey(const std::filesystem::path& programFolder) {
    std::vector<std::string> words =
        wordsOf(readSmallFile(programFolder / "update.txt", kMaxSmallFileBytes), 2);
    return words.size() == 2 ? words[1] : "";
}

void watchForUpdate(GameServer& server, const Updater& updater) {
    // sleep_for resumes with the remaining time when a signal interrupts it.
    while (server.running && !updater.ready) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    if (updater.ready) server.restartPending = true;
}
