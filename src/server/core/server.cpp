// Start-up, the fixed-rate tick loop and the per-tick world advance.

#include <algorithm>
#include <cstdio>

#include "server/bots/bot_controller.h"
#include "server/clock/steady_clock.h"
#include "server/core/game_server.h"
#include "server/log/log_line.h"
#include "server/modes/free_for_all.h"
#include "shared/map/map_text.h"

// Where the core creates the modes (start) and the bots' driver it calls.
GameServer::GameServer() : bots_(std::make_unique<BotController>()) {
    // Each slot's id is its index, which player(id), the bot name table and the history rings rely
    // on.
    for (size_t i = 0; i < players_.size(); ++i) players_[i].id = uint8_t(i);
}

GameServer::~GameServer() = default;

bool GameServer::prepare(const ServerConfig& settings, std::string& error) {
    config_ = settings;
    registerBuiltinModes();
    mode_ = GameModes::create(config_.mode);
    if (!mode_) {
        error = "unknown game mode '" + config_.mode + "' (available:";
        for (const std::string& name : GameModes::names()) error += " " + name;
        error += ")";
        return false;
    }

    map_.props.load(config_.props);
    // One device seeds the game's random generator and each address bucket table, each with its
    // own draw.
    std::random_device device("default");
    rng_.seed(device());
    // Failing to draw the admission cookie key stops start-up, with whatever reason drawKey left
    // in error.
    if (!admission_.cookies.drawKey(error)) return false;
    admission_.hellos = AddressBuckets(kHelloLimit, device());
    admission_.queries = AddressBuckets(kQueryLimit, device());
    map_.folder = config_.maps;

    std::vector<std::string> list = rotation();
    MapDef first;
    // With no map named, the rotation is tried in shuffled order and the first map that loads is
    // used. If none loads, error holds the last failure.
    if (config_.map.empty()) {
        std::shuffle(list.begin(), list.end(), rng_);
        bool loaded = false;
        for (const std::string& name : list) {
            // Reset before each attempt, so a failed load leaves nothing behind for the next one.
            first = MapDef();
            if (loadMap(name, first, error)) {
                loaded = true;
                break;
            }
        }
        if (!loaded) return false;
    } else if (config_.map == "arena" ||
               std::find(list.begin(), list.end(), config_.map) != list.end()) {
        // Rotation names, and arena, load by name.
        if (!loadMap(config_.map, first, error)) return false;
    } else {
        // Any other value is a map file path. It must fit the props loaded above, and the rotation
        // is turned off.
        if (!loadMapFile(config_.map, first, error)) return false;
        if (!fitsWithProps(first, config_.map, error)) return false;
        map_.rotating = false;
    }
    useMap(std::move(first));
    return true;
}

bool GameServer::start(const ServerConfig& settings, std::string& error) {
    if (!prepare(settings, error)) return false;
    // The socket opens only once the map is in use. A port that fails to open returns false with
    // that map already set.
    if (!socket_.open(config_.port, &error)) return false;
    running_ = true;
    admin_.startedAt = std::chrono::steady_clock::now();
    startMatch();
    setBotTarget(config_.bots);

    log("'" + config_.name + "' on port " + std::to_string(config_.port) + ", mode " +
        config_.mode + ", map " + map_.def.name + " (" + std::to_string(map_.def.boxes.size()) +
        " boxes, " + std::to_string(map_.def.solids.size()) + " solids, " +
        std::to_string(map_.def.props.size()) + " props), " + std::to_string(config_.bots) +
        " bots");
    if (!config_.bans.empty()) {
        std::vector<std::string> problems, kicked;
        reloadBans(problems, kicked);
        // A bad line never stops the server: it is skipped and reported.
        for (const std::string& problem : problems) log(escapedText(problem));
        if (!admin_.bans.entries().empty()) {
            log(std::to_string(admin_.bans.entries().size()) + " bans from " + config_.bans);
        }
    }
    return true;
}

void GameServer::run() {
    // Deadlines advance by whole ticks from the start, so short ticks wait out the remainder and
    // the rate does not drift.
    int64_t deadline = steadyNanoseconds();
    while (running_) {
        int64_t started = steadyNanoseconds();
        step();
        // The measured duration covers step only, not the onTick_ hook.
        counters_.tickDuration.add(double(steadyNanoseconds() - started) * 1e-9, kTickBounds);
        if (onTick_) onTick_();
        deadline += kTickNanoseconds;
        int64_t now = steadyNanoseconds();
        if (now > deadline) {
            // A late tick starts the next at once; lost time is not made up.
            counters_.lateTicks += 1;
            deadline = now;
        } else {
            idleUntil(deadline);
        }
    }
    socket_.close();
    log("stopped");
}

void GameServer::step() {
    receive();
    update(kTickSeconds);
    // Both tests use the tick before it is counted, so the first tick sends both.
    if (tick_ % kTicksPerSnapshot == 0) {
        recordHistory();
        sendSnapshots();
    }
    if (tick_ % kTicksPerRoster == 0) sendRoster();
    ++tick_;
    // Server time comes from the tick count, not the clock, so it advances by exactly one tick per
    // step even when ticks run late.
    time_ = double(tick_) / double(kTickRate);
}

void GameServer::update(float dt) {
    // The update flag is read once per tick. Once restart_.now is set, this block is not entered
    // again.
    bool updateReady = restart_.updateReady && restart_.updateReady->load();
    if (updateReady && !restart_.now) {
        if (!hasHumans()) {
            // Nobody is playing: restart at once, whatever the match state.
            restart_.now = true;
            running_ = false;
            return;
        }
        // The notice goes out once; the restart then waits for the end of the intermission below.
        if (!restart_.announced) {
            restart_.announced = true;
            message("Update ready: the server restarts when this match is over");
        }
    }

    // The bot count is kept up before the intermission check, so it adjusts during intermissions
    // too.
    keepBots();

    if (match_.intermission) {
        match_.intermissionLeft -= dt;
        if (match_.intermissionLeft > 0) return;
        // An update waiting at the end of an intermission stops the server instead of starting the
        // next map.
        if (updateReady) {
            restart_.now = true;
            running_ = false;
            return;
        }
        nextMap();
        startMatch();
        return;
    }

    match_.played += dt;
    // A time left of 0 is never counted down, so onTimeUp never fires; the sandbox sets 0 for a
    // match without end.
    if (match_.timeLeft > 0) {
        match_.timeLeft -= dt;
        if (match_.timeLeft <= 0) {
            match_.timeLeft = 0;
            mode_->onTimeUp(*this);
            // If the mode ended the match, the rest of this tick is skipped.
            if (match_.intermission) return;
        }
    }

    // Only living bots are moved here, taking the driver's pose whole.
    for (ServerPlayer& p : players_) {
        if (!p.active || !p.bot || !p.alive) continue;
        BotPose pose = bots_->drive(p, *this, dt);
        p.position = pose.position;
        p.yaw = pose.yaw;
        p.pitch = 0;
        p.stateFlags = pose.stateFlags;
    }

    for (ServerPlayer& p : players_) {
        if (!p.active) continue;
        // Falling below the map's kill height deals the body's full health as world damage, which
        // kills it.
        if (p.alive && p.position.y < map_.def.killy) damage(p, nullptr, p.health, false);
        // A timer of -1 means no respawn is pending; otherwise the player spawns once the
        // countdown passes below 0.
        if (!p.alive && p.respawnTimer >= 0) {
            p.respawnTimer -= dt;
            if (p.respawnTimer < 0) spawn(p, mode_->chooseSpawn(*this, p));
        }
    }

    // The mode's tick comes last, after every move, death and respawn of this tick.
    mode_->onTick(*this, dt);
}

void GameServer::log(const std::string& text) const {
    if (!config_.quiet) logLine("[server] ", text);
}

const ServerPlayer* GameServer::player(uint8_t id) const {
    // Ids index players_ directly; an out-of-range id or a free slot gives null.
    if (id >= players_.size() || !players_[id].active) return nullptr;
    return &players_[id];
}

size_t GameServer::playerCount() const {
    size_t count = 0;
    for (const ServerPlayer& p : players_) count += p.active;
    return count;
}

size_t GameServer::botCount() const {
    size_t count = 0;
    for (const ServerPlayer& p : players_) count += p.active && p.bot;
    return count;
}

bool GameServer::hasHumans() const {
    for (const ServerPlayer& p : players_) {
        if (p.active && !p.bot) return true;
    }
    return false;
}
