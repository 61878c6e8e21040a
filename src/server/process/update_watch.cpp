/*
 * Reads the updater's address and the publisher's key from update.txt beside the program.
 */
#include "server/process/update_watch.h"

#include "server/update/release_files.h"

std::string readUpdateUrl(const std::filesystem::path& programFolder) {
    return readFirstWord(programFolder / "update.txt");
}

std::string readUpdateKey(const std::filesystem::path& programFolder) {
    std::vector<std::string> words =
        wordsOf(readSmallFile(programFolder / "update.txt", kMaxSmallFileBytes), 2);
    // A key comes back only when two words were read; otherwise the result is empty.
    return words.size() == 2 ? words[1] : "";
}
