#pragma once

// The files a release server and a program folder hold, read the way the updater
// trusts them: bounded in size, and every path kept inside the program folder.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A manifest larger than this is refused before it is read.
constexpr uintmax_t kMaxManifestBytes = 4 * 1024 * 1024;

// The first whitespace-delimited word of a small text file (version.txt,
// version.md, update.txt), or "" when it cannot be read or holds no word. Only the
// first 4096 bytes are looked at, so a huge file costs nothing.
std::string readFirstWord(const std::filesystem::path& file);

// A published release name is used in addresses and compared with version.txt:
// 1 to 64 ASCII letters, digits, '.', '-' and '_', and neither "." nor "..".
bool isAcceptableReleaseName(const std::string& name);

// One file of a release, as its manifest lists it.
struct Entry {
    std::string hash;  // SHA-256, 64 hexadecimal characters
    bool executable = false;
    std::string name;  // relative to the program folder, with forward slashes
};

enum class ManifestLine { skipped, entry, bad };

// Reads one manifest line: digest, a skipped field, the mode ("x": executable) and
// the path, which runs to the end of the line and may hold spaces. Lines with fewer
// than three fields and comment lines (first field starting with '#') are skipped;
// a short digest, an empty or absolute path, a backslash or a "." or ".." component
// make the line bad.
ManifestLine readManifestLine(const std::string& line, Entry& entry);

// Reads the whole manifest; false with problem set ("bad manifest line: " and the
// line, or the size limit) when any line is bad, before anything is acted upon.
bool readManifest(const std::filesystem::path& file, std::vector<Entry>& entries,
                  std::string& problem);

// The path as it goes into an address: every byte that is not an unreserved
// character or '/' is percent-encoded, so a name with a space can be fetched and a
// plain name keeps its address unchanged.
std::string percentEncodePath(const std::string& path);
