#include "server/process/update_watch.h"

#include "server/update/release_files.h"

std::string readUpdateUrl(const std::filesystem::path& programFolder) {
    return readFirstWord(programFolder / "update.txt");
}
