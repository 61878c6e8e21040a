// What the admin's commands do to the game: kicks, bans, the number of bots and
// the end of a match. Run by the tick between two ticks, like everything that
// touches the game.

#include <algorithm>

#include "server/admin/ban_file.h"
#include "server/core/game_server.h"

namespace {

const std::string kDefaultKickReason = "kicked by the admin";

// "was <what>" and the reason unless it goes without saying; every player reads
// it after the player's name.
std::string was(const std::string& what, const std::string& reason) {
    std::string text = "was " + what;
    if (!reason.empty() && reason != kDefaultKickReason) text += ": " + reason;
    return text;
}

}  // namespace

void GameServer::kick(const ServerPlayer& target, const std::string& reason) {
    ServerPlayer& p = players[target.id];
    if (p.bot) {
        std::string name = p.name;
        removePlayer(p, "");
        botTarget = std::max(0, botTarget - 1);
        message(name + " " + was("kicked", reason));
        return;
    }
    for (size_t i = 0; i < clients.size(); ++i) {
        if (clients[i].playerId != p.id) continue;
        reject(clients[i].address, reason);
        dropClient(i, was("kicked", reason));
        return;
    }
}

const Ban* GameServer::banOf(uint32_t ip) const {
    return bans.find(ip, wallClockNow());
}

void GameServer::kickCovered(const Ban& ban, std::vector<std::string>& kicked) {
    // Backwards, so dropping a client keeps the earlier indexes valid.
    for (size_t i = clients.size(); i-- > 0;) {
        if (!ban.range.contains(clients[i].address.ip)) continue;
        ServerPlayer& p = players[clients[i].playerId];
        kicked.push_back(p.name);
        reject(clients[i].address, "banned: " + ban.reason);
        dropClient(i, was("banned", ban.reason));
    }
}

bool GameServer::saveBans(std::string& error) {
    if (config.bans.empty()) return true;  // kept in memory only
    bans.dropExpired(wallClockNow());
    return writeBanFile(config.bans, bans, error);
}

bool GameServer::ban(const Ban& ban, std::vector<std::string>& kicked, std::string& error) {
    if (!bans.add(ban)) {
        error = "the ban list is full (" + std::to_string(kMaxBans) + " bans)";
        return false;
    }
    kickCovered(ban, kicked);
    return saveBans(error);
}

bool GameServer::unban(const AddressRange& range, std::string& error) {
    if (!bans.remove(range)) {
        error = "no ban of " + range.toString();
        return false;
    }
    return saveBans(error);
}

void GameServer::reloadBans(std::vector<std::string>& problems, std::vector<std::string>& kicked) {
    if (config.bans.empty()) return;
    BanList read;
    readBanFile(config.bans, wallClockNow(), read, problems);
    bans = std::move(read);
    for (const Ban& ban : bans.entries()) kickCovered(ban, kicked);
}

void GameServer::setBotTarget(int32_t count) {
    botTarget = std::clamp(count, 0, kMaxBots);
    // The highest slots go first: a hello takes the lowest bot's slot.
    for (size_t i = players.size(); i-- > 0 && int32_t(botCount()) > botTarget;) {
        if (players[i].active && players[i].bot) removePlayer(players[i], "");
    }
    keepBots();
}

void GameServer::keepBots() {
    for (size_t bots = botCount(); int32_t(bots) < botTarget && freeSlot(); ++bots) addBot();
}

bool GameServer::endMatchNow(const std::string& nextMapName, std::string& error) {
    if (!nextMapName.empty()) {
        if (!rotating) {
            error = "this server plays " + map.name + " alone: no other map can follow";
            return false;
        }
        std::vector<std::string> list = rotation();
        MapDef scratch;
        if (std::find(list.begin(), list.end(), nextMapName) == list.end()) {
            error = "no map called " + nextMapName + " in the rotation";
            return false;
        }
        if (!loadMap(nextMapName, scratch, error)) return false;
        forcedNextMap = nextMapName;
        // Nothing to vote on: the map is chosen.
        candidates.clear();
    }
    if (intermission) {
        intermissionLeft = 0;
        return true;
    }
    timeLeft = 0;
    mode->onTimeUp(*this);
    if (!intermission) endMatch(kNoPlayer, kIntermissionSeconds);
    return true;
}
