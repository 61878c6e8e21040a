// The match cycle: a match, an intermission with a vote, the next match; and
// the map rotation it draws from.

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "server/core/game_server.h"
#include "shared/map/builtin_maps.h"
#include "shared/map/map_text.h"

namespace {

// The vote offers at most this many maps; any extra candidates are cut after the shuffle.
constexpr size_t kMaxCandidates = 4;
constexpr size_t kMaxMapNameLength = 32;

// Accepts 1 to 32 characters, each an ASCII letter, digit, underscore or hyphen. For example,
// "dust-2" passes, while "my map" and the empty string fail.
bool isMapName(const std::string& stem) {
    if (stem.empty() || stem.size() > kMaxMapNameLength) return false;
    return std::all_of(stem.begin(), stem.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
}

}  // namespace

// Scores and match fields are zeroed before onMatchStart runs, so the mode starts from a clean
// state. MatchStart is pushed before any spawn call, and only active players are spawned.
void GameServer::startMatch() {
    match_.intermission = false;
    match_.scoreLimit = 0;
    match_.timeLeft = 0;
    match_.played = 0;
    for (ServerPlayer& p : players_) {
        p.alive = false;
        p.score = 0;
        p.kills = 0;
        p.deaths = 0;
    }
    mode_->onMatchStart(*this);

    net::Event event;
    event.kind = uint8_t(net::EventKind::MatchStart);
    pushEvent(event);

    for (ServerPlayer& p : players_) {
        if (p.active) spawn(p, mode_->chooseSpawn(*this, p));
    }
}

void GameServer::endMatch(uint8_t winner, float intermissionSeconds) {
    if (match_.intermission) return;  // a second ending in the same tick changes nothing
    // Candidates are cleared first, so with rotation off or an admin pick the vote stays empty.
    match_.candidates.clear();
    match_.intermission = true;
    match_.intermissionLeft = intermissionSeconds;

    // A map the admin chose is played next without a vote.
    if (map_.rotating && admin_.nextMap.empty()) {
        // A fresh listing, so maps added, changed or removed since the last match count now.
        for (const std::string& name : rotation()) {
            // The current map is never offered, so a rotation that holds only that map gives no
            // candidates.
            if (name == map_.def.name) continue;
            // This load only checks that the map can be played; the result is discarded, and
            // nextMap loads the map again.
            MapDef scratch;
            std::string error;
            if (loadMap(name, scratch, error)) {
                match_.candidates.push_back(name);
            } else {
                log("map " + name + " left out of the vote: " + error);
            }
        }
    }
    // Shuffling before truncating picks a random subset in random order: for example, seven
    // loadable maps give four random ones.
    std::shuffle(match_.candidates.begin(), match_.candidates.end(), rng_);
    if (match_.candidates.size() > kMaxCandidates) match_.candidates.resize(kMaxCandidates);

    for (ServerPlayer& p : players_) p.vote = net::kNoVote;

    net::Event event;
    event.kind = uint8_t(net::EventKind::MatchEnd);
    event.who = winner;
    pushEvent(event);

    // A winner id that names no player is logged as a draw.
    if (const ServerPlayer* won = player(winner)) {
        log("match won by " + won->name);
    } else {
        log("match ended in a draw");
    }
}

void GameServer::vote(const ServerPlayer& player, uint8_t candidate) {
    // Votes outside an intermission, or with an index past the candidate list, are ignored.
    if (match_.intermission && candidate < match_.candidates.size()) {
        slot(player).vote = candidate;
    }
}

void GameServer::nextMap() {
    std::string name;
    const char* how = " (chosen by the admin)";
    if (!admin_.nextMap.empty()) {
        // std::exchange empties the admin's pick, so it applies to one map change only.
        name = std::exchange(admin_.nextMap, std::string());
    } else {
        // With neither an admin pick nor candidates, the current map stays.
        if (match_.candidates.empty()) return;
        std::vector<size_t> counts(match_.candidates.size(), 0);
        for (const ServerPlayer& p : players_) {
            // Only active human players count, and out-of-range votes are skipped.
            if (p.active && !p.bot && p.vote < match_.candidates.size()) counts[p.vote] += 1;
        }
        // Every candidate with the top count is tied. For example, counts {2,0,2} tie 0 and 2, and
        // one is drawn uniformly. With no votes at all, every candidate ties, and the log says
        // "(random)".
        size_t top = *std::max_element(counts.begin(), counts.end());
        std::vector<size_t> tied;
        for (size_t i = 0; i < counts.size(); ++i) {
            if (counts[i] == top) tied.push_back(i);
        }
        // tied is never empty because the maximum itself is in it, so tied.size() - 1 cannot wrap.
        std::uniform_int_distribution<size_t> pick(0, tied.size() - 1);
        name = match_.candidates[tied[pick(rng_)]];
        how = top > 0 ? " (voted)" : " (random)";
    }
    match_.candidates.clear();

    MapDef next;
    std::string error;
    // On failure the current map stays; the candidates are already cleared.
    if (!loadMap(name, next, error)) {
        log("map " + name + " cannot be played: " + error);
        return;
    }
    useMap(std::move(next));
    log("next map: " + name + how);
}

// Built-in maps come first in their own order, then folder maps sorted by name. Folder names that
// repeat a built-in or each other are dropped.
std::vector<std::string> GameServer::rotation() const {
    std::vector<std::string> list = builtinMapNames();
    std::vector<std::string> folderMaps;
    std::error_code ec;
    std::filesystem::directory_iterator it(map_.folder, ec);
    // Listing errors simply end the listing.
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::filesystem::path& path = it->path();
        if (path.extension() != ".map") continue;
        std::string stem = path.stem().string();
        if (!isMapName(stem)) continue;
        if (std::find(list.begin(), list.end(), stem) != list.end()) continue;
        if (std::find(folderMaps.begin(), folderMaps.end(), stem) != folderMaps.end()) continue;
        folderMaps.push_back(stem);
    }
    std::sort(folderMaps.begin(), folderMaps.end());
    list.insert(list.end(), folderMaps.begin(), folderMaps.end());
    return list;
}

bool GameServer::loadMap(const std::string& name, MapDef& out, std::string& error) const {
    // A folder file takes precedence over a built-in map of the same name.
    if (!map_.folder.empty()) {
        std::filesystem::path path = std::filesystem::path(map_.folder) / (name + ".map");
        std::error_code ec;
        if (std::filesystem::exists(path, ec)) {
            if (!loadMapFile(path.string(), out, error)) return false;
            if (!fitsWithProps(out, path.string(), error)) return false;
            // The stored name comes from the file name, not from the file's contents.
            out.name = name;  // a folder map is known by its file name
            return true;
        }
    }
    if (makeBuiltinMap(name, out)) return fitsWithProps(out, name, error);
    error = "no map called " + name;
    return false;
}

bool GameServer::fitsWithProps(const MapDef& def, const std::string& where,
                               std::string& error) const {
    // The props' collision counts against the limit along with the map's own solids.
    size_t solids = def.solids.size() + map_.props.collisionCount(def);
    if (solids <= kMaxMapSolids) return true;
    error = where + ": too many solids with the props' collision (" + std::to_string(solids) +
            ", at most " + std::to_string(kMaxMapSolids) + ")";
    return false;
}

void GameServer::useMap(MapDef def) {
    map_.def = std::move(def);
    // Prop collision is added to the stored def before the world is built and the map serialized,
    // so both use the def as changed.
    map_.props.addCollision(map_.def);
    map_.world.build(map_.def);
    ByteWriter encoded;
    map_.def.serialize(encoded);
    map_.encoded = std::move(encoded.data);
    // The revision wraps from 255 to 0.
    map_.revision = uint8_t(map_.revision + 1);
}
