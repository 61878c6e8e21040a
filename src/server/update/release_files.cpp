#include "server/update/release_files.h"

#include <fstream>

namespace fs = std::filesystem;

namespace {

constexpr size_t kFirstWordWindow = 4096;
constexpr size_t kMaxReleaseName = 64;

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isAlphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The next whitespace-delimited field of line from pos on; pos ends after it.
std::string nextField(const std::string& line, size_t& pos) {
    while (pos < line.size() && isBlank(line[pos])) ++pos;
    size_t begin = pos;
    while (pos < line.size() && !isBlank(line[pos])) ++pos;
    return line.substr(begin, pos - begin);
}

bool staysInside(const std::string& path) {
    if (path.empty() || path.front() == '/') return false;
    if (path.find('\\') != std::string::npos) return false;
    size_t begin = 0;
    while (begin <= path.size()) {
        size_t end = path.find('/', begin);
        if (end == std::string::npos) end = path.size();
        std::string component = path.substr(begin, end - begin);
        if (component == "." || component == "..") return false;
        begin = end + 1;
    }
    return true;
}

}  // namespace

std::string readFirstWord(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return "";
    std::string window(kFirstWordWindow, '\0');
    in.read(window.data(), std::streamsize(window.size()));
    window.resize(size_t(in.gcount()));
    size_t pos = 0;
    return nextField(window, pos);
}

bool isAcceptableReleaseName(const std::string& name) {
    if (name.empty() || name.size() > kMaxReleaseName) return false;
    if (name == "." || name == "..") return false;
    for (char c : name) {
        if (!isAlphanumeric(c) && c != '.' && c != '-' && c != '_') return false;
    }
    return true;
}

ManifestLine readManifestLine(const std::string& line, Entry& entry) {
    size_t pos = 0;
    std::string hash = nextField(line, pos);
    std::string skipped = nextField(line, pos);
    std::string mode = nextField(line, pos);
    if (mode.empty() || hash.front() == '#') return ManifestLine::skipped;
    while (pos < line.size() && isBlank(line[pos])) ++pos;
    std::string name = line.substr(pos);
    if (hash.size() != 64 || !staysInside(name)) return ManifestLine::bad;
    entry.hash = std::move(hash);
    entry.executable = mode == "x";
    entry.name = std::move(name);
    return ManifestLine::entry;
}

bool readManifest(const fs::path& file, std::vector<Entry>& entries, std::string& problem) {
    std::error_code error;
    uintmax_t size = fs::file_size(file, error);
    if (!error && size > kMaxManifestBytes) {
        problem = "manifest larger than " + std::to_string(kMaxManifestBytes) + " bytes";
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        Entry entry;
        switch (readManifestLine(line, entry)) {
            case ManifestLine::skipped:
                break;
            case ManifestLine::entry:
                entries.push_back(std::move(entry));
                break;
            case ManifestLine::bad:
                problem = "bad manifest line: " + line;
                entries.clear();
                return false;
        }
    }
    return true;
}

std::string percentEncodePath(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(path.size());
    for (char c : path) {
        if (isAlphanumeric(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            encoded.push_back(c);
        } else {
            unsigned char byte = static_cast<unsigned char>(c);
            encoded.push_back('%');
            encoded.push_back(kHex[byte >> 4]);
            encoded.push_back(kHex[byte & 15]);
        }
    }
    return encoded;
}
