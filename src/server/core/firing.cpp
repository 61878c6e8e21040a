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
    if (target && target->alive) {
        vec3 center = target->position + vec3(0, kBodyCenterHeight, 0);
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
