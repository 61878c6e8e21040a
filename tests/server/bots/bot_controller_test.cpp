// The bot driver on small hand-built worlds: its random draws, targets,
// turning, strafing, hops and what it writes back into the player record.
#include "server/bots/bot_controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "server/core/game_server.h"

namespace {

constexpr float kTick = 1.0f / 60.0f;

MapBox box(vec3 min, vec3 max) {
    MapBox b;
    b.min = min;
    b.max = max;
    return b;
}

// A server that is never started, with a map of a floor, optional walls and
// spawn points far apart; and the record of one bot in slot 0 standing at the
// origin facing +x, which the test moves by the driver's poses as the core does.
class Bots : public ::testing::Test {
  protected:
    Bots() {
        map.boxes.push_back(box({-100, -1, -100}, {100, 0, 100}));
        for (vec3 p : {vec3{60, 0.001f, 0}, vec3{-60, 0.001f, 0}, vec3{0, 0.001f, 60},
                       vec3{0, 0.001f, -60}, vec3{60, 0.001f, 60}}) {
            map.spawns.push_back({p, 0});
        }
        build();
        bot().active = true;
        bot().bot = true;
        bot().alive = true;
        bot().position = {0, 0.001f, 0};
    }

    // Puts the map, as the test has shaped it, in play.
    void build() { server->useMap(map); }
    ServerPlayer& bot() { return record; }
    BotController::Bot& driver() { return controller.bots[0]; }

    // The bot on the ground at rest, walking to a fixed far target without
    // strafing or retargeting.
    void steady(vec3 target, float yaw) {
        build();
        bot().position = {0, 0.001f, 0};
        bot().yaw = yaw;
        controller.onSpawn(bot());
        BotController::Bot& b = driver();
        b.state.flags = kOnGround;
        b.target = target;
        b.retargetTimer = 100;
        b.strafeTimer = 100;
    }

    // True when this update made the bot hop (the hop draws a new jump timer).
    bool updateHops() {
        float before = driver().jumpTimer;
        update();
        return driver().jumpTimer > before;
    }

    // One step of the driver, written back into the record.
    BotPose update() {
        BotPose pose = controller.drive(record, *server, kTick);
        record.position = pose.position;
        record.yaw = pose.yaw;
        record.stateFlags = pose.stateFlags;
        return pose;
    }

    MapDef map;
    std::unique_ptr<GameServer> server = std::make_unique<GameServer>();
    ServerPlayer record;
    BotController controller;
};

// The first outputs of the 32-bit Mersenne Twister seeded with 24301. The standard
// fixes every output of the generator, unlike those of its distributions, which
// differ between libraries; the bots' draws are made from these outputs alone.
constexpr uint32_t kFirstOutputs[] = {
    1249586423, 2984261706, 3143474687, 2296111576, 1640108062,  //
    458028005,  2971374550, 3092658533, 530827146,  1619752822,  //
    1794505811, 3405022447, 748924884,  4089263826, 3017718298,
};

// A draw in [0, 1): the output times 2^-32, in float.
float unit(uint32_t output) {
    return float(output) * 0x1p-32f;
}

TEST_F(Bots, RandomDrawsScaleEachOutputOfItsOwnSeed) {
    std::mt19937 twin(24301);
    for (uint32_t output : kFirstOutputs) ASSERT_EQ(twin(), output);
    const float ranges[][2] = {{0, 1}, {-4, 4}, {3, 8}, {0.2f, 0.9f}, {1.5f, 5}};
    for (size_t i = 0; i < std::size(kFirstOutputs); ++i) {
        const float lo = ranges[i % 5][0];
        const float hi = ranges[i % 5][1];
        ASSERT_EQ(controller.random(lo, hi), lo + (hi - lo) * unit(kFirstOutputs[i])) << i;
    }
}

// Each pick draws, in order: a spawn point (the high half of output times count),
// x and z offsets in [-4, 4), a retarget time in [3, 8) and sprint below 0.4.
TEST_F(Bots, PickTargetDrawsSpawnOffsetsTimerAndSprintInOrder) {
    struct Pick {
        size_t spawns;
        size_t index;
        bool sprint;
    };
    // 1249586423 * 5 / 2^32 = 1.45; 458028005 * 3 / 2^32 = 0.32.
    const Pick picks[] = {{5, 1, true}, {3, 0, true}, {1, 0, false}};
    for (size_t i = 0; i < std::size(picks); ++i) {
        const Pick& pick = picks[i];
        const uint32_t* draws = kFirstOutputs + 5 * i;
        map.spawns.resize(pick.spawns);
        build();
        BotController::Bot b;
        controller.pickTarget(*server, b);
        EXPECT_EQ(uint32_t((uint64_t(draws[0]) * pick.spawns) >> 32), pick.index);
        vec3 expected = server->map().spawns[pick.index].position;
        expected.x += -4 + 8 * unit(draws[1]);
        expected.z += -4 + 8 * unit(draws[2]);
        EXPECT_EQ(b.target, expected) << i;
        EXPECT_EQ(b.retargetTimer, 3 + 5 * unit(draws[3])) << i;
        EXPECT_EQ(b.sprint, pick.sprint) << i;
        EXPECT_EQ(b.sprint, unit(draws[4]) < 0.4f) << i;
    }
    // Further picks follow the generator's outputs the same way.
    std::mt19937 twin(24301);
    twin.discard(std::size(kFirstOutputs));
    map.spawns.resize(5);
    build();
    int sprints = 0;
    for (int i = 0; i < 300; ++i) {
        BotController::Bot b;
        controller.pickTarget(*server, b);
        vec3 expected = server->map().spawns[(uint64_t(twin()) * 5) >> 32].position;
        expected.x += -4 + 8 * unit(twin());
        expected.z += -4 + 8 * unit(twin());
        ASSERT_EQ(b.target, expected) << i;
        ASSERT_EQ(b.retargetTimer, 3 + 5 * unit(twin())) << i;
        ASSERT_EQ(b.sprint, unit(twin()) < 0.4f) << i;
        sprints += b.sprint;
    }
    EXPECT_GT(sprints, 80);
    EXPECT_LT(sprints, 160);
}

// Maps in play always have spawns; a hand-built server without any draws no
// index and aims near the origin.
TEST_F(Bots, WithoutSpawnsTheTargetIsNearTheOrigin) {
    map.spawns.clear();
    build();
    BotController::Bot b;
    b.target = {30, 5, 30};
    controller.pickTarget(*server, b);
    const uint32_t* draws = kFirstOutputs;
    EXPECT_EQ(b.target, vec3(-4 + 8 * unit(draws[0]), 0, -4 + 8 * unit(draws[1])));
    EXPECT_EQ(b.retargetTimer, 3 + 5 * unit(draws[2]));
    EXPECT_EQ(b.sprint, unit(draws[3]) < 0.4f);
}

TEST_F(Bots, FirstUpdatePicksTargetAndStrafeAndWritesTheRecordBack) {
    build();
    bot().yaw = 30;
    controller.onSpawn(bot());
    EXPECT_EQ(driver().state.position, bot().position);
    EXPECT_EQ(driver().yaw, 30);
    EXPECT_EQ(driver().jumpTimer, 2);

    BotPose pose = update();
    const BotController::Bot& b = driver();
    EXPECT_GE(b.retargetTimer, 3);
    EXPECT_LT(b.retargetTimer, 8);
    EXPECT_GE(b.strafeTimer, 0.2f);
    EXPECT_LT(b.strafeTimer, 0.9f);
    EXPECT_TRUE(b.strafe == -1 || b.strafe == 0 || b.strafe == 1);
    bool nearSpawn = false;
    for (const MapSpawn& s : server->map().spawns) {
        nearSpawn = nearSpawn || (std::fabs(b.target.x - s.position.x) <= 4 &&
                                  std::fabs(b.target.z - s.position.z) <= 4);
    }
    EXPECT_TRUE(nearSpawn);
    EXPECT_EQ(b.jumpTimer, 2 - kTick);
    EXPECT_EQ(pose.position, b.state.position);
    EXPECT_EQ(pose.yaw, b.yaw);
    EXPECT_EQ(pose.stateFlags, b.state.flags);
    EXPECT_EQ(pose.stateFlags, kOnGround);  // it landed on the floor
}

TEST_F(Bots, TurnsTheShortWayAndStandsToTurnBeyondSixtyDegrees) {
    struct Case {
        float yaw;
        vec3 target;  // from the origin
        float turnedTo;
        bool walks;
    };
    const float turn = 300 * kTick;
    const Case cases[] = {
        {0, {0, 0, 50}, 0 + turn, false},
        {-90, {-50, 0, 0}, -90 - turn, false},       // 270 is taken as -90
        {170, {-50, 0, -8.816f}, 170 + turn, true},  // -340 is taken as +20
        {178,
         {-50, 0, -1.75f},
         std::atan2(-1.75f, -50.0f) * 57.2957763671875f,
         true},  // across 180
        {0, {50, 0, 1}, std::atan2(1.0f, 50.0f) * 57.2957763671875f, true},
    };
    for (const Case& c : cases) {
        steady(c.target, c.yaw);
        update();
        EXPECT_NEAR(driver().yaw, c.turnedTo, 1e-3f) << c.yaw;
        EXPECT_EQ(driver().state.horizontalSpeed() > 0.5f, c.walks) << c.yaw;
    }
}

TEST_F(Bots, StrafesWhileStandingToTurn) {
    steady({0, 0, -50}, 90);  // facing +z, target behind
    driver().strafe = 1;
    for (int i = 0; i < 10; ++i) update();
    EXPECT_GT(driver().state.horizontalSpeed(), 1);
    EXPECT_GT(std::fabs(driver().yaw - 90), 40);
}

TEST_F(Bots, FirstHopComesAfterTwoSecondsOfSteadyMovement) {
    steady({90, 0, 0}, 0);
    driver().state.velocity = {4, 0, 0};
    int firstHop = 0;
    for (int tick = 1; tick <= 200 && !firstHop; ++tick) {
        if (updateHops()) firstHop = tick;
    }
    EXPECT_NEAR(float(firstHop) * kTick, 2, 1.5f * kTick);
    EXPECT_GT(driver().state.velocity.y, 0);
    EXPECT_GE(driver().jumpTimer, 1.5f);
    EXPECT_LT(driver().jumpTimer, 5);
}

TEST_F(Bots, StuckBotHopsAfterAThirdOfASecondAndRetargetsAfterOne) {
    map.boxes.push_back(box({0.36f, 0, -20}, {2, 10, 20}));
    steady({50, 0, 0}, 0);
    const vec3 firstTarget = driver().target;
    int firstHop = 0;
    int retarget = 0;
    for (int tick = 1; tick <= 120 && !retarget; ++tick) {
        bool hopped = updateHops();
        if (hopped && !firstHop) firstHop = tick;
        if (!(driver().target == firstTarget)) retarget = tick;
    }
    EXPECT_LT(driver().state.position.x, 0.36f - 0.35f + 0.01f);
    EXPECT_NEAR(float(firstHop) * kTick, 0.3f, 1.5f * kTick);
    EXPECT_NEAR(float(retarget) * kTick, 1, 1.5f * kTick);
    EXPECT_EQ(driver().stuckTime, 0);
    EXPECT_GE(driver().retargetTimer, 3);
}

TEST_F(Bots, NearTheTargetPicksANewOneInTheSameUpdate) {
    steady({1.5f, 0, 0}, 0);
    update();
    EXPECT_GE(driver().retargetTimer, 3);
    EXPECT_GT(math::distance(driver().target, {1.5f, 0, 0}), 10);
}

// Stepping by whole turns from a huge heading would never end.
TEST_F(Bots, AnyHeadingFromAMapEndsInRange) {
    for (float yaw : {1e30f, -3e9f, 725.0f, std::numeric_limits<float>::quiet_NaN()}) {
        steady({50, 0, 0}, yaw);
        update();
        EXPECT_GE(driver().yaw, -180) << yaw;
        EXPECT_LE(driver().yaw, 180) << yaw;
        EXPECT_TRUE(math::isFinite(driver().state.position)) << yaw;
    }
}

}  // namespace
