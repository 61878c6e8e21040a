#include "server/admin/duration.h"

#include <array>

namespace {

struct Unit {
    char letter;
    int64_t seconds;
};
// Largest first, as formatDuration walks them.
constexpr std::array<Unit, 5> kUnits{{
    {'w', 7 * 24 * 3600},
    {'d', 24 * 3600},
    {'h', 3600},
    {'m', 60},
    {'s', 1},
}};

}  // namespace

bool parseDuration(std::string_view text, int64_t& seconds) {
    if (text == "forever") {
        seconds = kForever;
        return true;
    }
    // Digits, then one unit letter; the digit count bounds the number before it can overflow.
    if (text.size() < 2 || text.size() > 10) return false;
    int64_t count = 0;
    for (char c : text.substr(0, text.size() - 1)) {
        if (c < '0' || c > '9') return false;
        count = count * 10 + (c - '0');
    }
    for (const Unit& unit : kUnits) {
        if (unit.letter != text.back()) continue;
        if (count < 1 || count > kLongestDuration / unit.seconds) return false;
        seconds = count * unit.seconds;
        return true;
    }
    return false;
}

std::string formatDuration(int64_t seconds) {
    if (seconds < 0) seconds = 0;
    std::string text;
    int shown = 0;
    for (const Unit& unit : kUnits) {
        if (unit.letter == 'w') continue;  // days read better than weeks for time left
        int64_t count = seconds / unit.seconds;
        if (shown == 0 && count == 0 && unit.seconds > 1) continue;
        if (shown > 0) text += ' ';
        text += std::to_string(count) + unit.letter;
        seconds -= count * unit.seconds;
        if (++shown == 2) break;
    }
    return text;
}
