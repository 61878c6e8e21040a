#include "server/update/updater.h"

#include <fstream>

std::string Updater::installed(const std::filesystem::path& dir, const std::string& fallback) {
    std::ifstream file(dir / "version.txt");
    std::string word;
    if (!(file >> word)) return fallback;
    return word;
}
