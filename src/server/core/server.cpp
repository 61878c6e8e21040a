// Start-up, the fixed-rate tick loop and the per-tick world advance.

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "server/core/game_server.h"
#include "server/log/log_line.h"
#include "shared/map/map_text.h"

namespace {

constexpr int kMaxBotsAtStart = int(kMaxPlayers) - 1;  // one slot stays free for a human

int64_t monotonicNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

GameServer::GameServer() {
    for (size_t i = 0; i < players.size(); ++i) players[i].id = uint8_t(i);
}

GameServer::~GameServer() = default;

bool GameServer::start(const ServerConfig& settings, std::string& error) {
    config = settings;

    registerBuiltinModes();
    mode = GameModes::create(config.mode);
    if (!mode) {
        error = "unknown game mode '" + config.mode + "' (available:";
        for (const std::string& name : GameModes::names()) error += " " + name;
        error += ")";
        return false;
    }

    props.load(config.props);
    std::random_device device("default");
    rng.seed(device());
    if (!cookies_.drawKey(error)) return false;
    helloBuckets_ = AddressBuckets(kHelloLimit, device());
    queryBuckets_ = AddressBuckets(kQueryLimit, device());
    mapsFolder = config.maps;

    std::vector<std::string> list = rotation();
    MapDef first;
    if (config.map.empty()) {
        std::shuffle(list.begin(), list.end(), rng);
        bool loaded = false;
        for (const std::string& name : list) {
            first = MapDef();
            if (loadMap(name, first, error)) {
                loaded = true;
                break;
            }
        }
        if (!loaded) return false;
    } else if (config.map == "arena" ||
               std::find(list.begin(), list.end(), config.map) != list.end()) {
        if (!loadMap(config.map, first, error)) return false;
    } else {
        if (!loadMapFile(config.map, first, error)) return false;
        if (!fitsWithProps(first, config.map, error)) return false;
        rotating = false;
    }
    useMap(std::move(first));

    if (!socket.open(config.port, &error)) return false;
    running = true;
    startMatch();
    for (int i = 0; i < std::min(config.bots, kMaxBotsAtStart); ++i) addBot();

    log("'" + config.name + "' on port " + std::to_string(config.port) + ", mode " + config.mode +
        ", map " + map.name + " (" + std::to_string(map.boxes.size()) + " boxes, " +
        std::to_string(map.solids.size()) + " solids, " + std::to_string(map.props.size()) +
        " props), " + std::to_string(config.bots) + " bots");
    return true;
}

void GameServer::run() {
    int64_t deadline = monotonicNow();
    while (running) {
        step();
        if (onTick) onTick();
        deadline += kTickNanoseconds;
        int64_t now = monotonicNow();
        if (now > deadline) {
            // A late tick starts the next at once; lost time is not made up.
            deadline = now;
        } else {
            idleUntil(deadline);
        }
    }
    socket.close();
    log("stopped");
}

void GameServer::step() {
    receive();
    update(kTickSeconds);
    // Both tests use the tick before it is counted, so the first tick sends both.
    if (tick % kTicksPerSnapshot == 0) sendSnapshots();
    if (tick % kTicksPerRoster == 0) sendRoster();
    ++tick;
    time = double(tick) / double(kTickRate);
}

void GameServer::update(float dt) {
    if (restartPending && !restartNow) {
        if (!hasHumans()) {
            // Nobody is playing: restart at once, whatever the match state.
            restartNow = true;
            running = false;
            return;
        }
        if (!updateAnnounced) {
            updateAnnounced = true;
            message("Update ready: the server restarts when this match is over");
        }
    }

    if (intermission) {
        intermissionLeft -= dt;
        if (intermissionLeft > 0) return;
        if (restartPending) {
            restartNow = true;
            running = false;
            return;
        }
        nextMap();
        startMatch();
        return;
    }

    if (timeLeft > 0) {
        timeLeft -= dt;
        if (timeLeft <= 0) {
            timeLeft = 0;
            mode->onTimeUp(*this);
            if (intermission) return;
        }
    }

    bots.update(*this, dt);

    for (ServerPlayer& p : players) {
        if (!p.active) continue;
        if (p.alive && p.position.y < map.killy) damage(p, nullptr, p.health, false);
        if (!p.alive && p.respawnTimer >= 0) {
            p.respawnTimer -= dt;
            if (p.respawnTimer < 0) spawn(p, mode->chooseSpawn(*this, p));
        }
    }

    mode->onTick(*this, dt);
}

void GameServer::log(const std::string& text) const {
    if (!config.quiet) logLine("[server] ", text);
}

ServerPlayer* GameServer::player(uint8_t id) {
    if (id >= players.size() || !players[id].active) return nullptr;
    return &players[id];
}

size_t GameServer::playerCount() const {
    size_t count = 0;
    for (const ServerPlayer& p : players) count += p.active;
    return count;
}

size_t GameServer::botCount() const {
    size_t count = 0;
    for (const ServerPlayer& p : players) count += p.active && p.bot;
    return count;
}

bool GameServer::hasHumans() const {
    for (const ServerPlayer& p : players) {
        if (p.active && !p.bot) return true;
    }
    return false;
}
