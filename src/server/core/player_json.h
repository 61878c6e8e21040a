#pragma once

// One player as JSON, the same object in the admin's `players` reply and in the
// HTTP endpoint's /status, so a script reads both alike.

#include <string>

#include "server/core/server_status.h"
#include "shared/text/json_text.h"

// Members: id, name, kind ("human" or "bot"), address, score, frags, deaths,
// secondsSinceHeard, roundTrip and loss (null until measured, and for bots),
// alive, health, x, y, z, yaw. Older names stay for one release: bot (true for
// a bot), kills (frags) and lastHeard (secondsSinceHeard).
inline std::string playerJson(const PlayerStatus& p) {
    JsonObject entry;
    entry.add("id", int64_t(p.id))
        .add("name", p.name)
        .add("kind", p.bot ? "bot" : "human")
        .add("address", p.address)
        .add("score", int64_t(p.score))
        .add("frags", int64_t(p.kills))
        .add("deaths", int64_t(p.deaths))
        .add("secondsSinceHeard", p.lastHeard);
    if (p.roundTrip < 0) {
        entry.addRaw("roundTrip", "null");
    } else {
        entry.add("roundTrip", p.roundTrip);
    }
    if (p.loss < 0) {
        entry.addRaw("loss", "null");
    } else {
        entry.add("loss", p.loss);
    }
    return entry.add("alive", p.alive)
        .add("health", int64_t(p.health))
        .add("x", double(p.x))
        .add("y", double(p.y))
        .add("z", double(p.z))
        .add("yaw", double(p.yaw))
        .add("bot", p.bot)
        .add("kills", int64_t(p.kills))
        .add("lastHeard", p.lastHeard)
        .text();
}
