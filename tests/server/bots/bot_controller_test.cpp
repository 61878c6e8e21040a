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

TEST_F(Bots, RandomDrawsAreTheStandardUniformOnesOfItsOwnSeed) {
    std::mt19937 twin(24301);
    for (int i = 0; i < 2000; ++i) {
        float lo = float(i % 7) - 3;
        float hi = lo + float(i % 5) + 0.5f;
        ASSERT_EQ(controller.random(lo, hi), std::uniform_real_distribution<float>(lo, hi)(twin));
    }
}

TEST_F(Bots, PickTargetDrawsSpawnOffsetsTimerAndSprintInOrder) {
    std::mt19937 twin(24301);
    auto uniform = [&](float lo, float hi) {
        return std::uniform_real_distribution<float>(lo, hi)(twin);
    };
    int sprints = 0;
    for (size_t count : {5u, 3u, 1u}) {
        map.spawns.resize(count);
        build();
        for (int i = 0; i < 300; ++i) {
            BotController::Bot b;
            controller.pickTarget(*server, b);
            size_t index = std::uniform_int_distribution<uint32_t>(0, uint32_t(count - 1))(twin);
            vec3 expected = server->map().spawns[index].position;
            expected.x += uniform(-4, 4);
            expected.z += uniform(-4, 4);
            ASSERT_EQ(b.target, expected);
            ASSERT_EQ(b.retargetTimer, uniform(3, 8));
            ASSERT_EQ(b.sprint, uniform(0, 1) < 0.4f);
            sprints += b.sprint;
        }
    }
    EXPECT_GT(sprints, 250);
    EXPECT_LT(sprints, 470);
}

// Maps in play always have spawns; a hand-built server without any draws no
// index and aims near the origin.
TEST_F(Bots, WithoutSpawnsTheTargetIsNearTheOrigin) {
    map.spawns.clear();
    build();
    std::mt19937 twin(24301);
    auto uniform = [&](float lo, float hi) {
        return std::uniform_real_distribution<float>(lo, hi)(twin);
    };
    for (int i = 0; i < 50; ++i) {
        BotController::Bot b;
        b.target = {30, 5, 30};
        controller.pickTarget(*server, b);
        float x = uniform(-4, 4);
        float z = uniform(-4, 4);
        ASSERT_EQ(b.target, vec3(x, 0, z));
        ASSERT_EQ(b.retargetTimer, uniform(3, 8));
        ASSERT_EQ(b.sprint, uniform(0, 1) < 0.4f);
    }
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
