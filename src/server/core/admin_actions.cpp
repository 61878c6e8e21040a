// What the admin's commands do to the game: kicks, bans, the number of bots and
// the end of a match. Run by the tick between two ticks, like everything that
// touches the game.

#include <algorithm>

#include "server/admin/ban_file.h"
#include "server/core/game_server.h"

namespace {

// was() compares reasons with this text and leaves out a match, so it must stay equal to the
// default kick reason in admin_commands.cpp.
const std::string kDefaultKickReason = "kicked by the admin";
// Built in, but not in the rotation: played only when asked for.
const std::string kArenaMap = "arena";

// "was <what>" and the reason unless it goes without saying; every player reads
// it after the player's name.
std::string was(const std::string& what, const std::string& reason) {
    std::string text = "was " + what;
    // For example, was("kicked", "spam") gives "was kicked: spam", while was("kicked",
    // kDefaultKickReason) gives just "was kicked".
    if (!reason.empty() && reason != kDefaultKickReason) text += ": " + reason;
    return text;
}

}  // namespace

// The target is looked up again in players_ by id. The kick is counted before either branch, so a
// human with no matching client is counted and nothing else happens.
void GameServer::kick(const ServerPlayer& target, const std::string& reason) {
    const ServerPlayer& p = players_[target.id];
    counters_.kicks += 1;
    if (p.bot) {
        // The name is copied before removePlayer is handed this very slot, because the message
        // goes out afterwards.
        std::string name = p.name;
        removePlayer(p, "");
        // Lowering the target by one keeps keepBots, which adds bots while fewer than botTarget
        // play, from putting a new bot in the freed slot; it never goes below 0.
        admin_.botTarget = std::max(0, admin_.botTarget - 1);
        message(name + " " + was("kicked", reason));
        return;
    }
    // A human is found through the client whose playerId matches. That address is sent the reason
    // before the client is dropped with the kick text.
    for (size_t i = 0; i < clients_.list.size(); ++i) {
        if (clients_.list[i].playerId != p.id) continue;
        reject(clients_.list[i].address, reason);
        dropClient(i, was("kicked", reason), DisconnectReason::Kicked);
        return;
    }
}

void GameServer::dropExpiredBans() {
    admin_.bans.dropExpired(wallClockNow());
}

const Ban* GameServer::banOf(uint32_t ip) const {
    // Every query and hello asks: without bans, not even the clock is read.
    if (admin_.bans.entries().empty()) return nullptr;
    return admin_.bans.find(ip, wallClockNow());
}

// The name is read before dropClient frees the slot, and every covered client is told "banned: "
// and the reason first.
void GameServer::kickCovered(const Ban& ban, std::vector<std::string>& kicked) {
    // Backwards, so dropping a client keeps the earlier indexes valid.
    for (size_t i = clients_.list.size(); i-- > 0;) {
        if (!ban.range.contains(clients_.list[i].address.ip)) continue;
        kicked.push_back(players_[clients_.list[i].playerId].name);
        reject(clients_.list[i].address, "banned: " + ban.reason);
        dropClient(i, was("banned", ban.reason), DisconnectReason::Banned);
    }
}

// Expired bans are dropped before writing so the file only holds bans still running; without a
// bans path, true is returned and nothing is written.
bool GameServer::saveBans(std::string& error) {
    if (config_.bans.empty()) return true;  // kept in memory only
    admin_.bans.dropExpired(wallClockNow());
    return writeBanFile(config_.bans, admin_.bans, error);
}

// Covered clients are kicked before the file is written. A false return after a successful add
// therefore means the ban is in force but not saved, which the ban command reports separately.
bool GameServer::ban(const Ban& ban, std::vector<std::string>& kicked, std::string& error) {
    if (!admin_.bans.add(ban)) {
        error = "the ban list is full (" + std::to_string(kMaxBans) + " bans)";
        return false;
    }
    counters_.bans += 1;
    kickCovered(ban, kicked);
    return saveBans(error);
}

bool GameServer::unban(const AddressRange& range, std::string& error) {
    if (!admin_.bans.remove(range)) {
        error = "no ban of " + range.toString();
        return false;
    }
    return saveBans(error);
}

// The list read from the file replaces the one in memory as a whole. Each ban in it then kicks any
// connected client it covers. Without a bans path nothing is read or changed.
void GameServer::reloadBans(std::vector<std::string>& problems, std::vector<std::string>& kicked) {
    if (config_.bans.empty()) return;
    BanList read;
    readBanFile(config_.bans, wallClockNow(), read, problems);
    admin_.bans = std::move(read);
    for (const Ban& ban : admin_.bans.entries()) kickCovered(ban, kicked);
}

void GameServer::setBotTarget(int32_t count) {
    // The request is clamped to [0, kMaxBots]; bots are then removed from the top slot down while
    // more play than asked for.
    admin_.botTarget = std::clamp(count, 0, kMaxBots);
    // The highest slots go first: a hello takes the lowest bot's slot.
    for (size_t i = players_.size(); i-- > 0 && int32_t(botCount()) > admin_.botTarget;) {
        if (players_[i].active && players_[i].bot) removePlayer(players_[i], "");
    }
    // When the target rose instead, keepBots adds the missing ones.
    keepBots();
}

void GameServer::keepBots() {
    // The count is tracked locally, one per addBot, and the loop stops early when no slot is free.
    // For example, with a target of 5, 3 bots and one free slot, one bot is added.
    for (size_t bots = botCount(); int32_t(bots) < admin_.botTarget && freeSlot(); ++bots) {
        addBot();
    }
}

// A map played alone offers nothing to switch to; otherwise the rotation is offered with arena
// appended once.
std::vector<std::string> GameServer::playableMaps() const {
    if (!map_.rotating) return {};
    std::vector<std::string> list = rotation();
    if (std::find(list.begin(), list.end(), kArenaMap) == list.end()) list.push_back(kArenaMap);
    return list;
}

// Besides checking, the chosen map is loaded into loaded, so a map that is listed but fails to
// load is refused with the load error.
bool GameServer::checkChosenMap(const std::string& mapName, MapDef& loaded,
                                std::string& error) const {
    if (!map_.rotating) {
        error = "this server plays " + map_.def.name + " alone: no other map can follow";
        return false;
    }
    std::vector<std::string> list = playableMaps();
    if (std::find(list.begin(), list.end(), mapName) == list.end()) {
        std::string names;
        // Names are joined with ", ", for example "no map called x (maps: a, b, arena)".
        for (const std::string& name : list) names += (names.empty() ? "" : ", ") + name;
        error = "no map called " + mapName + " (maps: " + names + ")";
        return false;
    }
    return loadMap(mapName, loaded, error);
}

bool GameServer::endMatchNow(const std::string& nextMapName, std::string& error) {
    if (!nextMapName.empty()) {
        MapDef scratch;
        // The map is loaded into a throwaway only to prove it loads, so an unplayable name never
        // becomes nextMap.
        if (!checkChosenMap(nextMapName, scratch, error)) return false;
        admin_.nextMap = nextMapName;
        // Nothing to vote on: the map is chosen.
        match_.candidates.clear();
    }
    if (match_.intermission) {
        // During intermission the match is already over; zeroing what is left of the intermission
        // is all that is needed.
        match_.intermissionLeft = 0;
        return true;
    }
    match_.timeLeft = 0;
    // The mode may end the match itself on time up; endMatch with no winner is called only if it
    // did not.
    mode_->onTimeUp(*this);
    if (!match_.intermission) endMatch(kNoPlayer, kIntermissionSeconds);
    return true;
}

bool GameServer::changeMapNow(const std::string& mapName, std::string& error) {
    MapDef next;
    if (!checkChosenMap(mapName, next, error)) return false;
    message("The admin changes the map to " + mapName);
    // The vote candidates and any map set earlier by next are cleared, so neither applies after
    // this admin choice.
    match_.candidates.clear();
    admin_.nextMap.clear();
    useMap(std::move(next));
    log("next map: " + mapName + " (chosen by the admin)");
    startMatch();
    return true;
}

void GameServer::tell(const ServerPlayer& target, const std::string& text) {
    Client* client = clientOf(players_[target.id]);
    // A bot has no client, so nothing is sent and nothing is logged.
    if (!client) return;
    net::Event event;
    event.kind = uint8_t(net::EventKind::Message);
    event.text = text;
    queueEvent(*client, event);
    log("to " + target.name + ": " + text);
}

bool GameServer::setMatchTimeLimit(int32_t seconds, std::string& error) {
    if (match_.intermission) {
        error = "the match is over: set the limit once the next one has begun";
        return false;
    }
    if (seconds == 0) {
        match_.timeLeft = 0;  // no time left means no limit
        return true;
    }
    // The limit counts from the start of the match. For example, 600 seconds with 450 played
    // leaves 150; with 700 played it leaves -100, which ends the match now in the same way as
    // endMatchNow.
    match_.timeLeft = float(seconds) - match_.played;
    if (match_.timeLeft > 0) return true;
    match_.timeLeft = 0;
    mode_->onTimeUp(*this);
    if (!match_.intermission) endMatch(kNoPlayer, kIntermissionSeconds);
    return true;
}

bool GameServer::setMatchScoreLimit(int32_t score, std::string& error) {
    if (match_.intermission) {
        error = "the match is over: set the limit once the next one has begun";
        return false;
    }
    match_.scoreLimit = score;
    const ServerPlayer* top = leader();
    // A limit of 0 or below never ends the match here; a leader already at the new limit wins at
    // once.
    if (score > 0 && top && top->score >= score) endMatch(top->id, kIntermissionSeconds);
    return true;
}
