// The movement model pinned by a recorded trace: bodies on every built-in map
// (with their props) stepped with seeded random inputs, their state compared
// with traces/movement.txt at fixed steps. Any change to a tuning default, to
// the order or a condition of a step, moves some figure of the trace; rerecord
// it (QV_RECORD_TRACES=1, see tests/support/trace_file.h) only for a change
// meant to move the bodies.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "shared/map/builtin_maps.h"
#include "shared/map/prop_library.h"
#include "shared/physics/movement_fixture.h"
#include "support/trace_file.h"

namespace {

constexpr int kBodies = 8;
constexpr int kSteps = 1200;
constexpr std::array<int, 8> kCheckpoints = {1, 10, 60, 180, 360, 600, 900, 1200};

// Random inputs held for a few steps each. Only the generator's raw outputs
// are used: they are fixed by the standard, unlike the standard distributions.
class RandomPilot {
  public:
    explicit RandomPilot(uint32_t seed) : rng_(seed) {}

    const MoveInput& next() {
        if (hold_-- > 0) return input_;
        static constexpr std::array<float, 7> kForward = {1, 1, 1, 0.5f, 0, -0.5f, -1};
        static constexpr std::array<float, 4> kStrafe = {-1, 0, 0, 1};
        input_.forward = kForward[pick(kForward.size())];
        input_.strafe = kStrafe[pick(kStrafe.size())];
        input_.yaw += float(pick(1201)) * 0.1f - 60;
        input_.jump = pick(3) == 0;
        input_.crouch = pick(5) == 0;
        input_.sprint = pick(2) == 0;
        input_.redirect = pick(4) == 0;
        hold_ = int(4 + pick(37));
        return input_;
    }

  private:
    uint32_t pick(size_t n) { return rng_() % uint32_t(n); }

    std::mt19937 rng_;
    MoveInput input_;
    int hold_ = 0;
};

std::string stateLine(const std::string& map, int step, int body, const MoveState& s) {
    return map + " " + std::to_string(step) + " " + std::to_string(body) + " p " +
           traceVec(s.position) + " v " + traceVec(s.velocity) + " f " +
           std::to_string(int(s.flags)) + " air " + std::to_string(s.airJumps) + " view " +
           traceFloat(s.eyeHeight) + " " + traceFloat(s.viewRoll) + " " + traceFloat(s.fovScale);
}

// How often the trace passed through each state, so that it is known to cover them.
struct Visits {
    int sliding = 0;
    int wallRunning = 0;
    int ledgeClimbs = 0;
    int airJumps = 0;
    int wallJumps = 0;
    int crouchedInAir = 0;
};

TEST(MovementTrace, RandomInputsOnEveryBuiltinMapRepeatTheRecordedTrace) {
    PropLibrary props;
    props.load(std::string(QV_SOURCE_DIR) + "/assets/props");
    const MoveTuning tuning;
    std::vector<std::string> lines;
    Visits visits;
    std::vector<std::string> maps = builtinMapNames();
    maps.insert(maps.begin(), "arena");
    uint32_t seed = 1;
    for (const std::string& name : maps) {
        MapDef map;
        ASSERT_TRUE(makeBuiltinMap(name, map)) << name;
        ASSERT_FALSE(map.spawns.empty()) << name;
        props.addCollision(map);
        CollisionWorld world;
        world.build(map);

        std::vector<MoveState> bodies;
        std::vector<RandomPilot> pilots;
        for (int i = 0; i < kBodies; ++i) {
            MoveState body;
            body.reset(map.spawns[size_t(i) % map.spawns.size()].position);
            bodies.push_back(body);
            pilots.emplace_back(seed++);
        }
        size_t checkpoint = 0;
        for (int step = 1; step <= kSteps; ++step) {
            for (int i = 0; i < kBodies; ++i) {
                MoveState& body = bodies[size_t(i)];
                const MoveState before = body;
                stepMovement(body, pilots[size_t(i)].next(), world, kDt, tuning);
                visits.sliding += (body.flags & kSliding) != 0;
                visits.wallRunning += (body.flags & kWallRunning) != 0;
                visits.ledgeClimbs += body.mantleRemaining > 0 && !(before.mantleRemaining > 0);
                visits.airJumps += body.airJumps < before.airJumps;
                visits.wallJumps += body.lastWallNormal != before.lastWallNormal &&
                                    body.velocity.y == tuning.wallJumpUp;
                visits.crouchedInAir += body.flags == kCrouched;
            }
            if (checkpoint < kCheckpoints.size() && step == kCheckpoints[checkpoint]) {
                for (int i = 0; i < kBodies; ++i) {
                    lines.push_back(stateLine(name, step, i, bodies[size_t(i)]));
                }
                ++checkpoint;
            }
        }
    }
    checkTrace(std::string(QV_SOURCE_DIR) + "/tests/shared/physics/traces/movement.txt", lines);
    EXPECT_GT(visits.sliding, 0);
    EXPECT_GT(visits.wallRunning, 0);
    EXPECT_GT(visits.ledgeClimbs, 0);
    EXPECT_GT(visits.airJumps, 0);
    EXPECT_GT(visits.wallJumps, 0);
    EXPECT_GT(visits.crouchedInAir, 0);
    RecordProperty("sliding", visits.sliding);
    RecordProperty("wallRunning", visits.wallRunning);
    RecordProperty("ledgeClimbs", visits.ledgeClimbs);
    RecordProperty("airJumps", visits.airJumps);
    RecordProperty("wallJumps", visits.wallJumps);
}

}  // namespace
