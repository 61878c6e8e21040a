#include "server/web/process_stats.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// Both files are a few hundred bytes (/proc/stat grows with the cores); more is not read.
constexpr std::streamsize kMaxFileBytes = 1 << 16;

bool readSmallFile(const char* path, std::string& out) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::string text(size_t(kMaxFileBytes), '\0');
    file.read(text.data(), kMaxFileBytes);
    text.resize(size_t(file.gcount()));
    out = std::move(text);
    return true;
}

}  // namespace

bool parseProcessStats(const std::string& selfStat, const std::string& systemStat,
                       long ticksPerSecond, long pageSize, ProcessStats& out, std::string& error) {
    // "pid (comm) state ppid ...": the name may hold blanks and parentheses, so the
    // fields are counted from the last ')'. Field 3 (state) is the first after it.
    size_t close = selfStat.rfind(')');
    if (close == std::string::npos || ticksPerSecond <= 0) {
        error = "/proc/self/stat: not understood";
        return false;
    }
    std::istringstream fields(selfStat.substr(close + 1));
    std::vector<std::string> field(3);  // fields 0 to 2 are before the ')'
    for (std::string word; field.size() < 25 && fields >> word;) field.push_back(word);
    if (field.size() < 25) {
        error = "/proc/self/stat: too few fields";
        return false;
    }
    // utime 14, stime 15, starttime 22 (in clock ticks), rss 24 (in pages).
    double utime = std::strtod(field[14].c_str(), nullptr);
    double stime = std::strtod(field[15].c_str(), nullptr);
    double start = std::strtod(field[22].c_str(), nullptr);
    double rss = std::strtod(field[24].c_str(), nullptr);

    double bootTime = -1;
    std::istringstream lines(systemStat);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("btime ", 0) == 0) bootTime = std::strtod(line.c_str() + 6, nullptr);
    }
    if (bootTime < 0) {
        error = "/proc/stat: no btime";
        return false;
    }
    out.cpuSeconds = (utime + stime) / double(ticksPerSecond);
    out.residentBytes = rss * double(pageSize);
    out.startTimeSeconds = bootTime + start / double(ticksPerSecond);
    return true;
}

bool readProcessStats(ProcessStats& out, std::string& error) {
    std::string selfStat, systemStat;
    if (!readSmallFile("/proc/self/stat", selfStat) || !readSmallFile("/proc/stat", systemStat)) {
        error = "cannot read /proc";
        return false;
    }
    return parseProcessStats(selfStat, systemStat, sysconf(_SC_CLK_TCK), sysconf(_SC_PAGESIZE), out,
                             error);
}
