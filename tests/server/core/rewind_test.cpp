// Shots of protocol 13 are judged where the claimed victim stood in the
// snapshot the shooter aimed in, never further back than --max-rewind and
// never across a respawn; older protocols are judged where the victim is now.

#include <gtest/gtest.h>

#include "server_fixture.h"
#include "shared/physics/movement.h"

namespace {

const vec3 kShooterAt{-10, 0, 4};
const vec3 kThen{0, 0, 4};  // where the victim stood when the shooter saw it
const vec3 kNow{0, 0, 10};  // where it went: far beyond the hit radius from kThen

class Rewind : public ServerTest {
  protected:
    void begin(int32_t maxRewindMs = kDefaultMaxRewindMs,
               uint16_t protocol = net::kSeenProtocolVersion) {
        ServerConfig c = config();
        c.maxRewindMs = maxRewindMs;
        c.movementCheck = MovementCheckMode::Off;  // the victim is put where tests want it
        std::string error;
        ASSERT_TRUE(server.start(c, error)) << error;
        shooter = join("shooter", protocol);
        victim = join("victim");
        moveTo(*shooter, kShooterAt);
        moveTo(*victim, kThen);
        passTicks(2);
    }

    // Server time moves on by whole ticks; both clients keep their players in place.
    void passTicks(int count) {
        for (int i = 0; i < count; ++i) {
            ticks(1);
            acknowledgeAll(*shooter);
            acknowledgeAll(*victim);
        }
    }

    // The time of the newest snapshot the shooter has, as a client reads it.
    uint32_t newestSnapshotTime() {
        uint32_t newest = 0;
        while (std::optional<Packet> p = shooter->receive(0.1)) {
            net::Snapshot snapshot;
            if (p->type == net::PacketType::Snapshot && p->as(snapshot)) newest = snapshot.time;
        }
        return newest;
    }

    // A rifle shot from the shooter's eye, level, at a victim standing at `at`
    // (a ray down to the body centre would graze the arena's low cover).
    bool hits(const vec3& at, uint32_t seen) {
        const ServerPlayer& v = playerOf(*victim);
        int before = v.health;
        net::FireMessage shot;
        shot.origin = kShooterAt + vec3(0, kEyeHeight, 0);
        shot.direction = at + vec3(0, kEyeHeight, 0) - shot.origin;
        shot.target = v.id;
        shot.seen = seen;
        shooter->sendFire(shot);
        deliver();
        passTicks(10);  // clear of the rifle's interval
        return v.health < before;
    }

    std::unique_ptr<TestClient> shooter;
    std::unique_ptr<TestClient> victim;
};

TEST_F(Rewind, ShotAtWhereTheVictimWasHundredMillisecondsAgoCountsOnlyWithSeen) {
    begin();
    passTicks(6);
    uint32_t seen = newestSnapshotTime();
    ASSERT_GT(seen, 0u);
    moveTo(*victim, kNow);
    passTicks(6);  // 100 ms
    EXPECT_TRUE(hits(kThen, seen));
    uint32_t later = newestSnapshotTime();
    EXPECT_FALSE(hits(kThen, later)) << "seen later, the victim is no longer there";
    EXPECT_TRUE(hits(kNow, later));
}

class RewindOlderProtocol : public Rewind, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(RewindOlderProtocol, ShotsAreJudgedWhereTheVictimIsNow) {
    begin(kDefaultMaxRewindMs, GetParam());
    uint32_t seen = newestSnapshotTime();
    moveTo(*victim, kNow);
    passTicks(6);
    EXPECT_FALSE(hits(kThen, seen));
    EXPECT_TRUE(hits(kNow, seen));
}

INSTANTIATE_TEST_SUITE_P(Protocols, RewindOlderProtocol,
                         ::testing::Values(net::kProtocolVersion, net::kCookieProtocolVersion));

struct RewindCase {
    const char* what;
    int32_t maxRewindMs;
    int ageTicks;        // how old the snapshot seen is when the victim moves
    int ticksSinceMove;  // the victim left kThen this many ticks before the shot
    int64_t seenOffset;  // added to the seen time
    bool aimAtThen;      // else at kNow
    bool hit;
};

class RewindLimits : public Rewind, public ::testing::WithParamInterface<RewindCase> {};

TEST_P(RewindLimits, CapAndOddTimes) {
    const RewindCase& c = GetParam();
    begin(c.maxRewindMs);
    uint32_t seen = uint32_t(int64_t(newestSnapshotTime()) + c.seenOffset);
    passTicks(c.ageTicks);
    moveTo(*victim, kNow);
    passTicks(c.ticksSinceMove);
    EXPECT_EQ(hits(c.aimAtThen ? kThen : kNow, seen), c.hit);
}

const RewindCase kRewindCases[] = {
    {"within_the_cap", 250, 0, 6, 0, true, true},
    {"beyond_a_short_cap_the_old_place_misses", 50, 0, 6, 0, true, false},
    {"beyond_a_short_cap_judged_at_now_minus_cap", 50, 0, 6, 0, false, true},
    {"seen_long_ago_is_judged_at_the_cap_where_it_still_stood", 250, 40, 2, 0, true, true},
    {"rewinding_off", 0, 0, 6, 0, true, false},
    {"rewinding_off_judges_at_now", 0, 0, 6, 0, false, true},
    {"a_time_no_snapshot_had", 250, 0, 6, 5, true, false},
    {"a_time_no_snapshot_had_is_judged_at_now", 250, 0, 6, 5, false, true},
    {"the_future", 250, 0, 6, 100000, true, false},
    {"the_future_is_judged_at_now", 250, 0, 6, 100000, false, true},
    {"before_the_server_started", 250, 0, 6, -5'000'000'000LL, true, false},
    {"before_the_server_started_is_judged_at_now", 250, 0, 6, -5'000'000'000LL, false, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, RewindLimits, ::testing::ValuesIn(kRewindCases),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(Rewind, NeverAcrossARespawn) {
    begin();
    uint32_t seen = newestSnapshotTime();
    const ServerPlayer& v = playerOf(*victim);
    server.damage(v, nullptr, 1000, false);
    server.spawn(v, {kNow, 0});
    passTicks(6);  // the client learns of its spawn and stands there
    EXPECT_FALSE(hits(kThen, seen)) << "where it stood in its earlier life";
    EXPECT_TRUE(hits(kNow, seen)) << "a time before this life is judged at now";
}
TEST_F(Rewind, ShortProtocolThirteenShotIsDroppedWhole) {
    begin();
    const GameServer::Client& c = *server.findClient(shooter->address());
    uint32_t sequenceBefore = c.fireSequence;
    net::FireMessage shot;
    shot.sequence = sequenceBefore + 1;
    shot.origin = kShooterAt + vec3(0, kEyeHeight, 0);
    shot.direction = kThen + vec3(0, 0.9f, 0) - shot.origin;
    shot.target = playerOf(*victim).id;
    shot.protocol = net::kCookieProtocolVersion;  // 43 bytes, without seen
    shooter->send(net::PacketType::Fire, shot);
    deliver();
    EXPECT_EQ(c.fireSequence, sequenceBefore);
    EXPECT_EQ(playerOf(*victim).health, 100);
    EXPECT_EQ(c.lastShot[0], -10.0);
}

}  // namespace
