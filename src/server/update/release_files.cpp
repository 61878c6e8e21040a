/*
 * Reads the updater's small text inputs within fixed bounds: loose files from a program folder,
 * and release manifests. nextField is the one tokenizer: wordsOf and readFirstWord take whole
 * words from a file's text, and readManifestLine takes three fields and then the rest of the line
 * as a path. readManifest parses every line before it returns anything, so a single bad line
 * leaves no partial list. percentEncodePath turns a manifest path into the form used in an
 * address.
 */
#include "server/update/release_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "server/log/log_line.h"

namespace fs = std::filesystem;

namespace {

// The upper bound isAcceptableReleaseName enforces; together with its character set it lets a name
// go into an address without encoding.
constexpr size_t kMaxReleaseName = 64;

// The six characters isspace accepts in the C locale, tested directly so the current locale cannot
// change what separates fields.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// ASCII only: a byte of 0x80 or above fails, so it is refused in a release name and
// percent-encoded in a path.
bool isAlphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The next whitespace-delimited field of line from pos on; pos ends after it.
std::string nextField(const std::string& line, size_t& pos) {
    while (pos < line.size() && isBlank(line[pos])) ++pos;
    // When only blanks remain, begin equals the size and the field is "", which callers take as
    // the end of the words.
    size_t begin = pos;
    while (pos < line.size() && !isBlank(line[pos])) ++pos;
    return line.substr(begin, pos - begin);
}

bool isDecimal(const std::string& text) {
    // 19 nines is below 2^64, so std::stoull in readManifestLine cannot overflow; a 20-character
    // size is refused even when it is padded with zeros.
    if (text.empty() || text.size() > 19) return false;  // 19 digits always fit 64 bits
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// What the manifest format has always refused, with its old message.
bool staysInside(const std::string& path) {
    // Example: "/etc/x" fails here, "a\b" fails on the backslash, and "a/../b" fails at its second
    // component.
    if (path.empty() || path.front() == '/') return false;
    if (path.find('\\') != std::string::npos) return false;
    size_t begin = 0;
    // The comparison is <= so the component after the last slash is checked too; begin passes the
    // size only after that component.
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

// Stops at count words or at the first empty field, whichever comes first; a count of 0 gives an
// empty list.
std::vector<std::string> wordsOf(const std::string& text, size_t count) {
    std::vector<std::string> words;
    size_t pos = 0;
    while (words.size() < count) {
        std::string word = nextField(text, pos);
        if (word.empty()) break;
        words.push_back(std::move(word));
    }
    return words;
}

// fstat is taken on the opened descriptor rather than the path, so the file that is checked is the
// file that is read. O_NONBLOCK keeps open from waiting for a FIFO's writer.
std::string readSmallFile(const fs::path& file, size_t limit) {
    // Never blocks on a FIFO, never reads a device: only a regular file has words.
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return "";
    struct stat info;
    std::string text;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        // A file longer than limit is cut at limit rather than refused; the later resize drops the
        // unused tail.
        text.resize(limit);
        size_t have = 0;
        while (have < limit) {
            ssize_t got = ::read(fd, text.data() + have, limit - have);
            // EINTR retries. Zero is end of file, and any other failure keeps the bytes read so
            // far.
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            have += size_t(got);
        }
        text.resize(have);
    }
    ::close(fd);
    return text;
}

std::string readFirstWord(const fs::path& file) {
    std::vector<std::string> words = wordsOf(readSmallFile(file, kMaxSmallFileBytes), 1);
    return words.empty() ? "" : words[0];
}

// Example: "1.4.2-rc_1" passes; "../x" fails on the '/', and "a b" fails on the space.
bool isAcceptableReleaseName(const std::string& name) {
    if (name.empty() || name.size() > kMaxReleaseName) return false;
    if (name == "." || name == "..") return false;
    for (char c : name) {
        if (!isAlphanumeric(c) && c != '.' && c != '-' && c != '_') return false;
    }
    return true;
}

// Example: "<64 characters> 1024 x bin/my tool" gives size 1024, an executable entry and the name
// "bin/my tool".
ManifestLine readManifestLine(const std::string& line, Entry& entry) {
    size_t pos = 0;
    std::string hash = nextField(line, pos);
    std::string size = nextField(line, pos);
    std::string mode = nextField(line, pos);
    // An empty mode means fewer than three fields, so hash is not empty when front() is read. A
    // comment line is skipped whatever follows its first field.
    if (mode.empty() || hash.front() == '#') return ManifestLine::skipped;
    while (pos < line.size() && isBlank(line[pos])) ++pos;
    std::string name = line.substr(pos);
    if (hash.size() != 64 || !isDecimal(size) || !staysInside(name)) return ManifestLine::bad;
    entry.hash = std::move(hash);
    entry.size = std::stoull(size);
    // Any mode other than exactly "x", such as "-", makes a non-executable entry.
    entry.executable = mode == "x";
    entry.name = std::move(name);
    return ManifestLine::entry;
}

// Entries are appended to whatever the vector already holds. The size limit is applied to text
// that is already in memory.
bool readManifest(const std::string& text, std::vector<Entry>& entries, std::string& problem) {
    if (text.size() > kMaxManifestBytes) {
        problem = "manifest larger than " + std::to_string(kMaxManifestBytes) + " bytes";
        return false;
    }
    std::istringstream in(text);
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
                problem = "bad manifest line: " + escapedText(line);
                // The list is cleared on a bad line so a failing call leaves no entries to act on.
                entries.clear();
                return false;
        }
    }
    return true;
}

// Example: "my file.txt" becomes "my%20file.txt". The byte goes through unsigned char so a high
// byte such as 0xC3 becomes "%C3", not a sign-extended index into kHex.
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
