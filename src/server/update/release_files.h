#pragma once

// The files a release server and a program folder hold, read the way the updater
// trusts them: bounded in size, and every path kept inside the program folder.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A manifest larger than this is refused before it is read.
constexpr uintmax_t kMaxManifestBytes = 4 * 1024 * 1024;

// The small files a name or an address is read from (version.md, version.txt, update.txt) are
// looked at up to this size; a published version.md is never downloaded past it.
constexpr size_t kMaxSmallFileBytes = 64 * 1024;

// The first count whitespace-delimited words of text, fewer when it holds fewer.
std::vector<std::string> wordsOf(const std::string& text, size_t count);

// Up to limit bytes of a regular file; "" for anything else (a FIFO never blocks).
std::string readSmallFile(const std::filesystem::path& file, size_t limit);

// The first whitespace-delimited word of a small text file, wherever it stands within
// its first kMaxSmallFileBytes bytes, or "" when it cannot be read or holds no word.
std::string readFirstWord(const std::filesystem::path& file);

// A published release name is used in addresses and compared with version.txt:
// 1 to 64 ASCII letters, digits, '.', '-' and '_', and neither "." nor "..".
bool isAcceptableReleaseName(const std::string& name);

// One file of a release, as its manifest lists it.
struct Entry {
    std::string hash;   // SHA-256, 64 hexadecimal characters
    uint64_t size = 0;  // in bytes: a download is cut here
    bool executable = false;
    std::string name;  // relative to the program folder, with forward slashes
};

enum class ManifestLine { skipped, entry, bad };

// Reads one manifest line: digest, size in bytes, the mode ("x": executable) and
// the path, which runs to the end of the line and may hold spaces. Lines with fewer
// than three fields and comment lines (first field starting with '#') are skipped;
// a short digest, a size that is not a decimal number, an empty or absolute path, a
// backslash or a "." or ".." component make the line bad.
ManifestLine readManifestLine(const std::string& line, Entry& entry);

// Reads the whole manifest; false with problem set ("bad manifest line: " and the
// line, or the size limit) when any line is bad, before anything is acted upon.
bool readManifest(const std::string& text, std::vector<Entry>& entries, std::string& problem);

// The path as it goes into an address: every byte that is not an unreserved
// character or '/' is percent-encoded, so a name with a space can be fetched and a
// plain name keeps its address unchanged.
std::string percentEncodePath(const std::string& path);
