#pragma once

// What every admin command is made of, shared by the files that implement them:
// the words of a command line, the reply it builds in text and JSON at once,
// and the checks of a player id, a number and a text.

#include <cstddef>
#include <string>
#include <vector>

#include "server/core/game_server.h"
#include "shared/text/json_text.h"

namespace admin_detail {

// Texts players read go out with a length byte: "[admin] " and a name must fit.
constexpr size_t kMaxText = 200;

struct Output {
    std::vector<std::string> lines;
    JsonObject json = JsonObject().add("ok", true);
    std::string error;
    bool changed = false;
    // What the log says was done, when it reads better than the command line.
    std::string audit;

    bool fail(const std::string& why) {
        error = why;
        return false;
    }
};

struct Words {
    std::vector<std::string> list;

    size_t size() const { return list.size(); }
    const std::string& operator[](size_t i) const { return list[i]; }
    // The words from index on, joined by single blanks.
    std::string rest(size_t from) const;
};

Words split(const std::string& line);

// A whole number of at most `digits` digits, from 0 to max.
bool readCount(const std::string& word, int max, int& out, size_t digits = 3);

// "m:ss" of a number of seconds, rounded up.
std::string clock(float seconds);

// The active player with this id, or null with the error in out.
const ServerPlayer* playerNamed(GameServer& server, const std::string& word, Output& out);

// The connection of a human player; null for a bot.
const GameServer::Client* clientOf(GameServer& server, const ServerPlayer& p);

// What an admin wrote for players to read (a message, a reason): printable, UTF-8
// kept, at most kMaxText bytes. False with the error in out when it is longer.
bool takeText(const std::string& raw, std::string& text, Output& out);

std::string jsonStrings(const std::vector<std::string>& texts);

using CommandFunction = bool (*)(GameServer&, const Words&, Output&);

// The commands that steer the match and talk to players (admin_match_commands.cpp).
bool say(GameServer& server, const Words& words, Output& out);
bool tell(GameServer& server, const Words& words, Output& out);
bool next(GameServer& server, const Words& words, Output& out);
bool changeMap(GameServer& server, const Words& words, Output& out);
bool maps(GameServer& server, const Words& words, Output& out);
bool timeLimit(GameServer& server, const Words& words, Output& out);
bool fragLimit(GameServer& server, const Words& words, Output& out);

}  // namespace admin_detail
