/*
 * Copies the active players into status records in two passes. The first fills each record from
 * the player table, with the client-only fields reset to the values a bot reports. The second
 * overwrites those fields from the client whose player id matches.
 */
#include "server/core/player_report.h"

#include "server/core/game_server.h"

void describePlayers(const GameServer& server, std::vector<PlayerStatus>& out) {
    size_t count = 0;
    for (const ServerPlayer& p : server.players()) {
        if (!p.active) continue;
        if (out.size() <= count) out.emplace_back();
        PlayerStatus& s = out[count++];
        s.id = p.id;
        s.name = p.name;
        s.bot = p.bot;
        // Clearing rather than reassigning keeps a reused record's string storage. A bot keeps
        // these defaults because no client matches its id.
        s.address.clear();
        s.lastHeard = 0;
        s.roundTrip = -1;
        s.loss = -1;
        s.score = p.score;
        s.kills = p.kills;
        s.deaths = p.deaths;
        s.alive = p.alive;
        s.health = p.health;
        s.x = p.position.x;
        s.y = p.position.y;
        s.z = p.position.z;
        s.yaw = p.yaw;
    }
    out.resize(count);
    for (const GameServer::Client& client : server.clients()) {
        for (PlayerStatus& s : out) {
            if (s.id != client.playerId) continue;
            s.address = client.address.toString();
            s.lastHeard = server.time() - client.lastHeard;
            s.roundTrip = client.quality.roundTrip;
            s.loss = client.quality.loss;
        }
    }
}
