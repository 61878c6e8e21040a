/*
 * Tests how the server judges rifle and second-weapon shots sent by a test client: damage per hit
 * zone, the shot event relayed to the other client, kills, respawns, per-weapon rate limits,
 * refused shots, origin clamping, wall blocking and the score limit. The Firing fixture joins two
 * clients, places them on one line, and builds FireMessage values with aim and aimAtTarget. fire
 * sends one and reports acceptance by counting the target client's events. Between shots, passTime
 * advances whole ticks and keeps both clients acknowledged, so a refusal in a test comes from the
 * shot itself and not from a rate limit still running.
 */
#include <gtest/gtest.h>

#include "server_fixture.h"
#include "shared/game/weapons.h"
#include "shared/physics/movement.h"

namespace {

constexpr float kEye = kEyeHeight;

// Two clients on the arena: the shooter at (-10, 0, 4) looking along +x and
// its target 10 units away, with the centre pillar out of the line of fire.
class Firing : public ServerTest {
  protected:
    void SetUp() override {
        start();
        shooter = join("shooter");
        target = join("target");
        moveTo(*shooter, {-10, 0, 4});
        moveTo(*target, {0, 0, 4});
        acknowledgeAll(*shooter);
        acknowledgeAll(*target);
    }

    // The direction is left unnormalised, as the vector from the eye to the aimed point, so its
    // length depends on the distance.
    net::FireMessage aim(vec3 at, uint8_t weapon = 0, bool head = false) {
        net::FireMessage shot;
        shot.weapon = weapon;
        shot.origin = playerOf(*shooter).position + vec3(0, kEye, 0);
        shot.direction = at - shot.origin;
        shot.target = playerOf(*target).id;
        shot.headshot = head;
        return shot;
    }

    // Aims at the target's eye height, on the body line the server tests the ray against.
    net::FireMessage aimAtTarget(uint8_t weapon = 0, bool head = false) {
        return aim(playerOf(*target).position + vec3(0, kEye, 0), weapon, head);
    }

    // Sends the shot and reports whether it was taken (a shot event reached the target's client).
    bool fire(const net::FireMessage& shot) {
        // Index 1 is taken as the target's client, the second to join in SetUp; index 0 is the
        // shooter's.
        size_t before = server.clients()[1].events.size();
        shooter->sendFire(shot);
        deliver();
        return server.clients()[1].events.size() > before;
    }

    // Server time moves on by whole ticks; both clients keep talking meanwhile.
    void passTime(double seconds) {
        // Rounds to whole ticks, so 4 / kTickRate seconds becomes exactly 4 ticks; it steps at
        // most one second of ticks at a time, acknowledging both clients after each step.
        int remaining = int(std::lround(seconds * double(kTickRate)));
        while (remaining > 0) {
            int now = std::min(remaining, int(kTickRate));
            ticks(now);
            remaining -= now;
            acknowledgeAll(*shooter);
            acknowledgeAll(*target);
        }
    }

    // Scans newest first, so repeated shots in one test find the latest event; returns null when
    // the client never got that kind.
    const net::Event* lastOfKind(size_t clientIndex, net::EventKind kind) {
        const auto& events = server.clients()[clientIndex].events;
        for (auto it = events.rbegin(); it != events.rend(); ++it) {
            if (it->kind == uint8_t(kind)) return &*it;
        }
        return nullptr;
    }

    std::unique_ptr<TestClient> shooter;
    std::unique_ptr<TestClient> target;
};

TEST_F(Firing, DamageByWeaponAndHitZone) {
    struct Case {
        uint8_t weapon;
        bool head;
        int damage;
    };
    // The heaviest case, weapon 1 to the head, deals 150 against 100 health, so health clamps at 0
    // while the hit event still reports the full 150.
    const Case cases[] = {{0, false, 14}, {0, true, 28}, {1, false, 80}, {1, true, 150}};
    for (const Case& c : cases) {
        const ServerPlayer& victim = playerOf(*target);
        // Respawning restores full health at the same spot, so each case starts from 100.
        server.spawn(victim, {{0, 0, 4}, 0});
        passTime(2.0);  // clear of both weapons' intervals
        ASSERT_TRUE(fire(aimAtTarget(c.weapon, c.head)));
        EXPECT_EQ(victim.health, std::max(0, 100 - c.damage)) << int(c.weapon) << c.head;
        const net::Event* hit = lastOfKind(0, net::EventKind::Hit);
        ASSERT_NE(hit, nullptr);
        EXPECT_EQ(hit->amount, c.damage);
        EXPECT_EQ(hit->flags & net::kHitHeadshot, c.head ? net::kHitHeadshot : 0);
    }
}

TEST_F(Firing, ShotEventGoesToOthersWithEndAtTheTarget) {
    net::FireMessage shot = aimAtTarget();
    shot.relay = {1, 2, 3};
    ASSERT_TRUE(fire(shot));
    const net::Event* event = lastOfKind(1, net::EventKind::Shot);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->who, playerOf(*shooter).id);
    EXPECT_EQ(event->what, 0);
    EXPECT_EQ(event->origin, shot.origin);
    // The shooter looks along +x from (-10, 0, 4) at a target at x = 0, so the point nearest the
    // centre has x = 0.
    EXPECT_NEAR(event->end.x, 0, 1e-4);  // the point of the ray nearest the body centre
    EXPECT_EQ(event->relay, vec3(1, 2, 3));
    EXPECT_EQ(lastOfKind(0, net::EventKind::Shot), nullptr) << "the shooter gets no echo";
}

TEST_F(Firing, KillScoresAndRespawnsAfterTheDelay) {
    const ServerPlayer& victim = playerOf(*target);
    const ServerPlayer& killer = playerOf(*shooter);
    ASSERT_TRUE(fire(aimAtTarget(1, true)));
    EXPECT_FALSE(victim.alive);
    EXPECT_EQ(killer.kills, 1);
    EXPECT_EQ(killer.score, 1);
    EXPECT_EQ(victim.deaths, 1);
    const net::Event* hit = lastOfKind(1, net::EventKind::Hit);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->flags, 3);

    int tickCount = 0;
    // Uses server.update directly, without acknowledgements, and counts ticks until the victim is
    // alive again.
    while (!victim.alive && tickCount < 200) {
        server.update(kTickSeconds);
        ++tickCount;
    }
    EXPECT_NEAR(tickCount, 90, 1);
    ASSERT_NE(lastOfKind(1, net::EventKind::Spawn), nullptr);
    EXPECT_EQ(lastOfKind(1, net::EventKind::Spawn)->who, victim.id);
}

TEST_F(Firing, RateOfFirePerWeapon) {
    struct Case {
        uint8_t weapon;
        int ticksApart;
        bool accepted;
    };
    // Weapon 0 needs 5 ticks between shots and weapon 1 needs 41; one tick fewer is refused.
    const Case cases[] = {{0, 5, true}, {0, 4, false}, {1, 41, true}, {1, 40, false}};
    for (const Case& c : cases) {
        // Ten seconds clears both weapons' timers and any kill from the case before.
        passTime(10);
        server.spawn(playerOf(*target), {{0, 0, 4}, 0});
        ASSERT_TRUE(fire(aim({10, kEye, 4}, c.weapon)));
        passTime(c.ticksApart / double(kTickRate));
        EXPECT_EQ(fire(aim({10, kEye, 4}, c.weapon)), c.accepted)
            << "weapon " << int(c.weapon) << ", " << c.ticksApart << " ticks";
    }
    passTime(10);
    ASSERT_TRUE(fire(aim({10, kEye, 4}, 0)));
    EXPECT_TRUE(fire(aim({10, kEye, 4}, 1))) << "the weapons have their own timers";
}

TEST_F(Firing, RefusedShots) {
    // A short sideways direction, nowhere near the target.
    EXPECT_FALSE(fire([&] {
        auto s = aimAtTarget();
        s.direction = {0, 0, 0.4f};
        return s;
    }()));
    // Each refusal below follows a full second, so a refusal cannot come from the rifle's rate
    // limit.
    passTime(1);
    EXPECT_FALSE(fire([&] {
        auto s = aimAtTarget();
        s.weapon = 2;
        return s;
    }()));
    passTime(1);
    EXPECT_FALSE(fire([&] {
        auto s = aimAtTarget();
        s.direction = {std::numeric_limits<float>::infinity(), 0, 0};
        return s;
    }()));

    passTime(1);
    vec3 standing = playerOf(*shooter).position;
    server.damage(playerOf(*shooter), nullptr, 1000, false);
    ASSERT_FALSE(playerOf(*shooter).alive);
    EXPECT_FALSE(fire(aimAtTarget()));
    // Respawns the shooter where it stood, so the geometry of the fixture still holds for the next
    // check.
    server.spawn(playerOf(*shooter), {standing, 0});

    passTime(1);
    // During intermission shots are refused, and the target's health shows nothing got through.
    server.endMatch(kNoPlayer, 12);
    EXPECT_FALSE(fire(aimAtTarget()));
    EXPECT_EQ(playerOf(*target).health, 100);
}

TEST_F(Firing, RefusedShotStillUsesItsSequenceAndDirectionRefusalItsTime) {
    const GameServer::Client& c = *server.findClient(shooter->address());
    auto bad = aimAtTarget();
    bad.direction = {0, 0.1f, 0.1f};
    EXPECT_FALSE(fire(bad));
    // Even a refused shot moves the server's sequence for this client up to the client's own.
    EXPECT_EQ(c.fireSequence, shooter->fireSequence);
    EXPECT_EQ(c.lastShot[0], server.time());
    passTime(4 / double(kTickRate));
    // Four ticks is one short of the rifle's five, so the time the refused shot took still blocks
    // this one.
    EXPECT_FALSE(fire(aimAtTarget())) << "the refused direction took the rifle's time";

    net::FireMessage old = aimAtTarget();
    old.sequence = c.fireSequence;  // sent again with a used number
    passTime(1);
    // Sent raw with an old sequence number, after a full second, so only the reused number can
    // explain the refusal.
    shooter->send(net::PacketType::Fire, old);
    deliver();
    EXPECT_EQ(playerOf(*target).health, 100);
}

TEST_F(Firing, LongDirectionIsNormalised) {
    auto shot = aimAtTarget();
    shot.direction = vec3::normalize(shot.direction) * 40;
    EXPECT_TRUE(fire(shot));
    // A rifle body hit is 14, so 100 becomes 86 once the length-40 direction is normalised.
    EXPECT_EQ(playerOf(*target).health, 86);
}

TEST_F(Firing, FarOrBrokenOriginIsReplacedByTheEye) {
    vec3 eye = playerOf(*shooter).position + vec3(0, kEye, 0);
    struct Case {
        vec3 origin;
        vec3 expectedStart;
    };
    float nan = std::numeric_limits<float>::quiet_NaN();
    // An origin 2.9 units from the eye is kept, one 3.5 away is replaced by the eye, and a NaN
    // origin is replaced too.
    const Case cases[] = {
        {eye + vec3(0, 0, 2.9f), eye + vec3(0, 0, 2.9f)},
        {eye + vec3(0, 0, 3.5f), eye},
        {{nan, 0, 0}, eye},
    };
    for (const Case& c : cases) {
        passTime(1);
        auto shot = aim({10, kEye, 4});
        shot.origin = c.origin;
        ASSERT_TRUE(fire(shot));
        EXPECT_EQ(lastOfKind(1, net::EventKind::Shot)->origin, c.expectedStart);
    }
}

TEST_F(Firing, ClaimsThatNeverHit) {
    struct Case {
        const char* what;
        uint8_t target;
    };
    // None of these ids is the target, so no one may lose health, yet the shot event is still
    // sent.
    const Case cases[] = {
        {"itself", 0},
        {"a free slot", 9},
        {"nobody", 255},
        {"an id past the table", 40},
    };
    for (const Case& c : cases) {
        passTime(1);
        auto shot = aimAtTarget();
        shot.target = c.target;
        EXPECT_TRUE(fire(shot)) << c.what << ": the shot event still goes out";
        EXPECT_EQ(playerOf(*shooter).health, 100) << c.what;
        EXPECT_EQ(playerOf(*target).health, 100) << c.what;
    }
    passTime(1);
    server.damage(playerOf(*target), nullptr, 1000, false);
    ASSERT_FALSE(playerOf(*target).alive);
    // The shooter acknowledges first, so the earlier events are settled before this shot; the dead
    // target then gets neither a hit nor a second death.
    acknowledgeAll(*shooter);
    fire(aimAtTarget());
    EXPECT_EQ(lastOfKind(0, net::EventKind::Hit), nullptr) << "a dead target";
    EXPECT_EQ(playerOf(*target).deaths, 1) << "a dead target";
}

TEST_F(Firing, TargetFarFromTheRayOrBehindTheShooterIsMissed) {
    EXPECT_TRUE(fire(aim({10, kEye, 7})));  // passes 1.7 units from the body centre line
    EXPECT_EQ(playerOf(*target).health, 100);
    passTime(1);
    // The aimed point lies behind the shooter, away from the target.
    EXPECT_TRUE(fire(aim({-20, kEye, 4})));  // shooting away from it
    EXPECT_EQ(playerOf(*target).health, 100);
}

TEST_F(Firing, WallAllowsOneUnitBeyondItsSurface) {
    // The centre pillar's face is at x = -3 on the line z = 0.
    moveTo(*shooter, {-10, 0, 0});
    struct Case {
        float targetX;
        bool hit;
    };
    // At x = -2.5 the target stands 0.5 past the wall face and is hit; at -1.5 it stands 1.5 past
    // and is missed.
    const Case cases[] = {{-2.5f, true}, {-1.5f, false}};
    for (const Case& c : cases) {
        passTime(1);
        server.spawn(playerOf(*target), {{c.targetX, 0, 0}, 0});
        acknowledgeAll(*target);
        ASSERT_TRUE(fire(aim({10, kEye, 0})));
        EXPECT_EQ(playerOf(*target).health < 100, c.hit) << c.targetX;
        const net::Event* shot = lastOfKind(1, net::EventKind::Shot);
        ASSERT_NE(shot, nullptr);
        if (!c.hit) {
            EXPECT_NEAR(shot->end.x, -3, 1e-4) << "the shot stops at the wall";
        }
    }
}

TEST_F(Firing, ThirtiethFragEndsTheMatch) {
    for (int kill = 1; kill <= 30; ++kill) {
        // Two seconds clears weapon 1's 41-tick interval before the next headshot kill.
        passTime(2);
        server.spawn(playerOf(*target), {{0, 0, 4}, 0});
        ASSERT_TRUE(fire(aimAtTarget(1, true)));
        ASSERT_EQ(playerOf(*shooter).score, kill);
        // Each rifle headshot kills and scores one, so only the thirtieth kill starts
        // intermission.
        EXPECT_EQ(server.match().intermission, kill == 30);
    }
    const net::Event* end = lastOfKind(1, net::EventKind::MatchEnd);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->who, playerOf(*shooter).id);
    EXPECT_NE(logText().find("[server] match won by shooter\n"), std::string::npos);
}

}  // namespace
