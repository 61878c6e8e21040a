// Hitscan shots: rate of fire, a trace against the map, and the claimed victim
// confirmed by the server's own geometry.

#include <cmath>

#include "server/core/game_server.h"
#include "shared/game/weapons.h"
#include "shared/physics/movement.h"

namespace {

constexpr float kOriginTolerance = 3.0f;
constexpr float kMinDirectionLength = 0.5f;
constexpr float kBodyCenterHeight = 0.9f;
constexpr float kHitRadius = 1.6f;
constexpr float kWallAllowance = 1.0f;
constexpr double kRateTolerance = 0.75;

bool finiteSum(const vec3& v) {
    return std::isfinite(v.x + v.y + v.z);
}

}  // namespace

void GameServer::handleFire(Client& client, ByteReader& reader) {
    net::FireMessage shot;
    shot.protocol = client.protocol;
    if (!shot.read(reader)) return;
    if (shot.sequence <= client.fireSequence) return;
    // A refused shot still uses up its sequence number.
    client.fireSequence = shot.sequence;

    ServerPlayer& shooter = players_[client.playerId];
    if (!shooter.alive || match_.intermission || shot.weapon >= kWeaponCount) return;

    const Weapon& weapon = kWeapons[shot.weapon];
    if (kRateTolerance * double(weapon.interval) > time_ - client.lastShot[shot.weapon]) return;
    client.lastShot[shot.weapon] = time_;

    float length = shot.direction.length();
    if (!std::isfinite(length) || length < kMinDirectionLength) return;
    vec3 direction = shot.direction / length;

    vec3 eye = shooter.position + vec3(0, kEyeHeight, 0);
    bool originTrusted =
        finiteSum(shot.origin) && math::distance(shot.origin, eye) <= kOriginTolerance;
    vec3 start = originTrusted ? shot.origin : eye;

    RayResult trace;
    trace.distance = weapon.range;
    map_.world.raycast(start, direction, weapon.range, trace);
    float reach = trace.distance;
    vec3 end = start + direction * reach;

    // Only the player the client names can be hit; the server checks that the
    // ray passes near that body and no farther than just beyond the wall.
    const ServerPlayer* target = shot.target != shooter.id ? player(shot.target) : nullptr;
    vec3 targetPosition;
    bool targetAlive = false;
    if (target) rewoundTarget(client, *target, shot.seen, targetPosition, targetAlive);
    if (target && target->alive && targetAlive) {
        vec3 center = targetPosition + vec3(0, kBodyCenterHeight, 0);
        float along = math::dot(center - start, direction);
        if (along > 0 && along < reach + kWallAllowance) {
            vec3 nearest = start + direction * along;
            if (math::distance(center, nearest) < kHitRadius) {
                damage(*target, &shooter, shot.headshot ? weapon.headDamage : weapon.damage,
                       shot.headshot);
                end = nearest;
            }
        }
    }

    net::Event event;
    event.kind = uint8_t(net::EventKind::Shot);
    event.who = shooter.id;
    event.what = shot.weapon;
    event.amount = 0;
    event.flags = 0;
    event.origin = start;
    event.end = end;
    event.relay = finiteSum(shot.relay) ? shot.relay : vec3();
    pushEvent(event, &client);
}

void GameServer::rewoundTarget(const Client& client, const ServerPlayer& target, uint32_t seen,
                               vec3& position, bool& alive) const {
    position = target.position;
    alive = target.alive;
    if (client.protocol < net::kSeenProtocolVersion || config_.maxRewindMs <= 0) return;
    uint32_t now = snapshotTime();
    uint32_t age = now - seen;
    // A time ahead of the clock wraps to a huge age: judged at now.
    if (age > uint32_t(INT32_MAX)) return;
    uint32_t cap = uint32_t(config_.maxRewindMs);
    bool capped = age > cap;
    uint32_t when = capped ? now - cap : seen;
    const PastPlayer* past = history_.at(target.id, when, now);
    // Beyond the cap the snapshot just before it counts; within it only a time
    // a snapshot really had, and none from before the victim's latest spawn.
    if (!past || (!capped && past->time != seen)) return;
    position = past->position;
    alive = past->alive;
}

void GameServer::recordHistory() {
    uint32_t now = snapshotTime();
    for (const ServerPlayer& p : players_) {
        if (p.active) history_.record(p.id, PastPlayer{now, p.position, p.alive});
    }
}
