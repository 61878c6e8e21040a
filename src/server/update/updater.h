#pragma once

#include <filesystem>
#include <string>

// Keeps the server on the newest published release.
class Updater {
  public:
    // The release installed in dir: the first whitespace-delimited word of
    // dir/version.txt, or fallback when the file cannot be read or holds no word.
    static std::string installed(const std::filesystem::path& dir, const std::string& fallback);
};
