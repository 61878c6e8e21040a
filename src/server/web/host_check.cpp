/*
 * Decides whether a request's Host header names this endpoint. splitHost parses a value into a
 * lower-cased name and a numeric port (0 when there is none), refusing anything malformed.
 * hostAllowed parses the Host and the local "IP:port" the same way, then accepts an exact match, a
 * loopback name reached on loopback, or a configured extra name. checkHostName runs the same
 * parser only to validate configured text.
 */
#include "server/web/host_check.h"

#include <cctype>

namespace {

// A Host value split into its name (lower case) and port (0 without one).
struct HostName {
    std::string name;
    long port = 0;
};

bool splitHost(const std::string& text, HostName& out) {
    std::string name = text, port;
    // A bracketed IPv6 literal keeps its brackets in the name, and only a colon right after the
    // closing bracket starts a port: "[::1]:8080" gives name "[::1]" and port 8080.
    if (!text.empty() && text.front() == '[') {
        size_t close = text.find(']');
        if (close == std::string::npos) return false;
        name = text.substr(0, close + 1);
        std::string rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            port = rest.substr(1);
            if (port.empty()) return false;
        }
    } else {
        // Without brackets, the first colon splits the text: "fe80::1" leaves ":1" as the port,
        // which fails the digit check.
        size_t colon = text.find(':');
        if (colon != std::string::npos) {
            name = text.substr(0, colon);
            port = text.substr(colon + 1);
            if (port.empty()) return false;
        }
    }
    // Port text longer than five digits is refused before conversion, so value stays small.
    if (name.empty() || name.size() > 255 || port.size() > 5) return false;
    for (char& c : name) {
        bool allowed = std::isalnum((unsigned char)c) || c == '.' || c == '-' || c == '_' ||
                       c == '[' || c == ']' || c == ':';
        if (!allowed) return false;
        // Lower-casing in place is what lets names compare in any case.
        c = char(std::tolower((unsigned char)c));
    }
    long value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    // An explicit port of 0 or above 65535 is refused; with no port, value stays 0, meaning none.
    if (!port.empty() && (value < 1 || value > 65535)) return false;
    out.name = name;
    out.port = value;
    return true;
}

}  // namespace

bool hostAllowed(const std::string& host, const std::string& local,
                 const std::vector<std::string>& extraNames) {
    HostName asked, reached;
    if (!splitHost(host, asked) || !splitHost(local, reached)) return false;
    long askedPort = asked.port == 0 ? 80 : asked.port;
    if (askedPort == reached.port) {
        if (asked.name == reached.name) return true;
        // Loopback is judged by the "127." prefix of the address reached, so the local names pass
        // only for connections made on loopback.
        bool loopback = reached.name.compare(0, 4, "127.") == 0;
        if (loopback &&
            (asked.name == "localhost" || asked.name == "127.0.0.1" || asked.name == "[::1]")) {
            return true;
        }
    }
    for (const std::string& extra : extraNames) {
        HostName added;
        if (!splitHost(extra, added) || added.name != asked.name) continue;
        // An extra name without a port matches any port. "name:443" matches only a Host with port
        // 443, and a Host without a port is tested as 80.
        if (added.port == 0 || added.port == askedPort) return true;
    }
    return false;
}

bool checkHostName(const std::string& text, std::string& error) {
    HostName parsed;
    // The parsed value is discarded; only whether parsing succeeds matters here.
    if (!splitHost(text, parsed)) {
        error = "'" + text + "' is not a host name, or NAME:PORT";
        return false;
    }
    return true;
}
