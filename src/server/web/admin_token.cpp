/*
 * Makes and loads the admin token. loadOrCreateAdminToken first draws 16 random bytes as 32
 * lower-case hex digits, then tries to create the file exclusively with mode 0600 and write the
 * token and a line feed. If the file already exists, readToken reads it instead, after checking
 * that it is a regular file, that group and others have no access to it, and that it holds a
 * well-formed token. sameToken compares a token someone presents with the stored one. Failures
 * come back as text naming the path and the system's reason.
 */
#include "server/web/admin_token.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Reads errno, so it must be called straight after the failing call, before anything else can
// change errno.
std::string systemError(const std::string& path, const char* what) {
    return path + ": " + what + ": " + std::strerror(errno);
}

bool isToken(const std::string& text) {
    if (text.size() != kAdminTokenLength) return false;
    for (char c : text) {
        // Only lower-case hex passes, matching what newToken writes; a token with upper-case
        // letters is refused.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

bool newToken(std::string& token, std::string& error) {
    // Each byte gives two hex digits, so 16 bytes make the 32-digit token.
    unsigned char random[kAdminTokenLength / 2];
    size_t filled = 0;
    // getrandom may fill only part of the buffer, so the loop continues from where it stopped.
    // EINTR retries, and any other failure or a zero return ends with an error.
    while (filled < sizeof random) {
        ssize_t n = getrandom(random + filled, sizeof random - filled, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = std::string("no random bytes: ") + std::strerror(errno);
            return false;
        }
        filled += size_t(n);
    }
    static const char kDigits[] = "0123456789abcdef";
    token.clear();
    for (unsigned char b : random) {
        // The high nibble comes first: byte 0xa7 becomes "a7".
        token += kDigits[b >> 4];
        token += kDigits[b & 15];
    }
    return true;
}

// Closes the descriptor whatever way the function ends.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

bool readToken(const std::string& path, std::string& token, std::string& error) {
    // O_NOFOLLOW makes open fail when path is a symbolic link, so the checks below apply to the
    // file itself.
    Descriptor file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (file.fd < 0) {
        error = systemError(path, "cannot open");
        return false;
    }
    struct stat info {};
    if (fstat(file.fd, &info) != 0) {
        error = systemError(path, "cannot read");
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = path + ": not a regular file";
        return false;
    }
    // Any group or other permission bit refuses the file: 0640 fails, while 0600 and 0400 pass.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        error = path + ": readable by others (chmod 600 it, or remove it for a new token)";
        return false;
    }
    char text[kAdminTokenLength + 2];  // the token, perhaps a line feed, and one byte to spare
    // A single read of at most 34 bytes. A token followed by a line feed and anything more reads
    // 34 bytes and fails the length check.
    ssize_t n = ::read(file.fd, text, sizeof text);
    if (n < 0) {
        error = systemError(path, "cannot read");
        return false;
    }
    std::string read(text, size_t(n));
    // Only one trailing line feed is dropped; a "\r\n" ending leaves a carriage return and fails
    // isToken.
    if (!read.empty() && read.back() == '\n') read.pop_back();
    if (!isToken(read)) {
        error = path + ": does not hold a token (remove it for a new one)";
        return false;
    }
    token = read;
    return true;
}

}  // namespace

bool loadOrCreateAdminToken(const std::string& path, std::string& token, std::string& error) {
    std::string fresh;
    // The token is drawn before the file is tried, so a random-source failure is reported even
    // when the file already exists.
    if (!newToken(fresh, error)) return false;
    // Exclusive creation: a token made by another server in the same folder at the
    // same moment is read, not overwritten.
    Descriptor file{
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (file.fd < 0) {
        // An existing file is read, never replaced; any other open error is reported as is.
        if (errno == EEXIST) return readToken(path, token, error);
        error = systemError(path, "cannot create");
        return false;
    }
    std::string line = fresh + "\n";
    // On a short write or failed fsync the file is removed, so the next start creates it anew
    // instead of refusing a partial token.
    if (::write(file.fd, line.data(), line.size()) != ssize_t(line.size()) ||
        ::fsync(file.fd) != 0) {
        error = systemError(path, "cannot write");
        ::unlink(path.c_str());
        return false;
    }
    token = fresh;
    return true;
}

bool sameToken(const std::string& given, const std::string& expected) {
    // A length mismatch marks the texts as different from the start. The loop still runs over all
    // of expected, reading 0 past the end of given, so the loop count depends only on expected's
    // length.
    unsigned char differ = given.size() == expected.size() ? 0 : 1;
    for (size_t i = 0; i < expected.size(); ++i) {
        differ |= (i < given.size() ? (unsigned char)given[i] : 0) ^ (unsigned char)expected[i];
    }
    return differ == 0;
}
