// The pieces every admin command is made of.

#include "server/core/admin_command_kit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace admin_detail {

// For example, {"kick","3","spam","bot"}.rest(2) gives "spam bot", and a start past the end gives
// "".
std::string Words::rest(size_t from) const {
    std::string text;
    for (size_t i = from; i < list.size(); ++i) text += (text.empty() ? "" : " ") + list[i];
    return text;
}

// Words are split on blanks and tabs, and runs of them count as one, so "  kick\t 3 " gives
// {"kick","3"}.
Words split(const std::string& line) {
    Words words;
    size_t i = 0;
    while (i < line.size()) {
        size_t start = line.find_first_not_of(" \t", i);
        if (start == std::string::npos) break;
        size_t end = line.find_first_of(" \t", start);
        if (end == std::string::npos) end = line.size();
        words.list.push_back(line.substr(start, end - start));
        i = end;
    }
    return words;
}

bool readCount(const std::string& word, int max, int& out, size_t digits) {
    // Capping the digits bounds the value before it is built (three digits stay at or below 999),
    // so it cannot overflow. Signs, blanks and an empty word are refused, while "007" reads as 7.
    if (word.empty() || word.size() > digits) return false;
    int value = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value > max) return false;
    out = value;
    return true;
}

std::string clock(float seconds) {
    // A negative input shows as 0:00. 61.2 rounds up to 62 and shows as "1:02".
    int whole = int(std::ceil(std::max(seconds, 0.0f)));
    char text[16];
    std::snprintf(text, sizeof text, "%d:%02d", whole / 60, whole % 60);
    return text;
}

const ServerPlayer* playerNamed(GameServer& server, const std::string& word, Output& out) {
    int id = 0;
    // Only ids 0 to kMaxPlayers - 1 are read; a slot with no player fails afterwards with its own
    // message.
    if (!readCount(word, int(kMaxPlayers) - 1, id)) {
        out.fail("'" + printable(word) + "' is not a player id (players lists them)");
        return nullptr;
    }
    const ServerPlayer* p = server.player(uint8_t(id));
    if (!p) out.fail("no player " + std::to_string(id));
    return p;
}

const GameServer::Client* clientOf(GameServer& server, const ServerPlayer& p) {
    for (const GameServer::Client& c : server.clients()) {
        if (c.playerId == p.id) return &c;
    }
    return nullptr;
}

bool takeText(const std::string& raw, std::string& text, Output& out) {
    // The limit applies to the raw bytes, checked before they are made printable.
    if (raw.size() > kMaxText) {
        return out.fail("text longer than " + std::to_string(kMaxText) + " bytes");
    }
    text = printableUtf8(raw);
    return true;
}

std::string jsonStrings(const std::vector<std::string>& texts) {
    std::string array = "[";
    // A comma goes before every element except the first, that is, once the array holds more than
    // "[".
    for (const std::string& t : texts) array += (array.size() > 1 ? "," : "") + jsonString(t);
    return array + "]";
}

}  // namespace admin_detail
