// The movement checks: cheats of every kind are counted and logged, and with
// `enforce` not applied; a player refused too often is kicked; honest bodies
// moved by the movement model itself, behind a lossy link, are never refused.

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "server_fixture.h"
#include "shared/map/builtin_maps.h"
#include "shared/net/lossy_link.h"
#include "shared/physics/movement.h"

namespace {

class MovementChecks : public ServerTest {
  public:
    void begin(MovementCheckMode mode, const std::string& mapName = "arena") {
        ServerConfig c = config(mapName);
        c.movementCheck = mode;
        std::string error;
        ASSERT_TRUE(server.start(c, error)) << error;
        mover = join("mover");
    }

    const GameServer::Client& client() { return *server.findClient(mover->address()); }

    // Puts the player at a place the server chooses, as a spawn does, and lets
    // the client acknowledge it there.
    void placeAt(const vec3& at) {
        server.spawn(playerOf(*mover), {at, 0});
        report(at);
    }

    // One frame of the client: a state reporting the position, then one tick.
    void report(const vec3& at) {
        net::ClientState state;
        state.ack = server.lastEventId();
        state.position = at;
        state.stateFlags = kOnGround;
        mover->sendState(state);
        deliver();
        ticks(1);
    }

    void silence(int tickCount) { ticks(tickCount); }

    uint64_t refused(MoveRefusal why) { return server.counters().movementRefused[size_t(why) - 1]; }

    std::unique_ptr<TestClient> mover;
};

// A cheat: where it starts, then what it reports frame by frame; it returns
// the last position it reported.
struct Cheat {
    const char* name;
    vec3 start;
    std::function<vec3(MovementChecks&)> play;
    MoveRefusal caughtAs;
};

const vec3 kOpen{-16, 0, 4};  // open floor between the arena's axis posts and walls

const Cheat kCheats[] = {
    {"teleport", kOpen,
     [](MovementChecks& t) {
         vec3 far = kOpen + vec3(0, 0, 16);
         t.report(far);
         return far;
     },
     MoveRefusal::Speed},
    {"three_times_running_speed",
     {-16, 0, 6},
     [](MovementChecks& t) {
         // Along x at 19.5 u/s for a second: every state moves a third of a unit.
         vec3 at{-16, 0, 6};
         for (int frame = 0; frame < 60; ++frame) {
             at.x += 19.5f / 60.0f;
             t.report(at);
         }
         return at;
     },
     MoveRefusal::Speed},
    {"through_the_central_block",
     {-3.6f, 1, 0},
     [](MovementChecks& t) {
         // Quiet for a fifth of a second, which allows the distance, then across the pillar.
         t.silence(12);
         vec3 beyond{3.6f, 1, 0};
         t.report(beyond);
         return beyond;
     },
     MoveRefusal::Solid},
    {"rising_through_a_floor",
     {0, 0, 20},
     [](MovementChecks& t) {
         // Up through the slab above at 6 u/s, no faster than a jump.
         vec3 at{0, 0, 20};
         for (int frame = 0; frame < 48; ++frame) {
             at.y += 0.1f;
             t.report(at);
         }
         return at;
     },
     MoveRefusal::Solid},
    {"into_a_solid",
     {-3.6f, 1, 0},
     [](MovementChecks& t) {
         vec3 inside{-2.8f, 1, 0};
         t.report(inside);
         return inside;
     },
     MoveRefusal::Solid},
    {"straight_up", kOpen,
     [](MovementChecks& t) {
         vec3 up = kOpen + vec3(0, 8, 0);
         t.report(up);
         return up;
     },
     MoveRefusal::Vertical},
    {"falling_faster_than_gravity_allows", kOpen + vec3(0, 30, 0),
     [](MovementChecks& t) {
         t.report(kOpen);
         return kOpen;
     },
     MoveRefusal::Vertical},
};

struct CheatCase {
    Cheat cheat;
    MovementCheckMode mode;
};

class CaughtCheats : public MovementChecks, public ::testing::WithParamInterface<CheatCase> {};

TEST_P(CaughtCheats, AreCountedLoggedAndWithEnforceNotApplied) {
    const CheatCase& c = GetParam();
    begin(c.mode);
    placeAt(c.cheat.start);
    ASSERT_EQ(client().movement.refused, 0u) << "the spawn itself is never refused";
    vec3 accepted = playerOf(*mover).position;
    vec3 last = c.cheat.play(*this);

    EXPECT_GT(refused(c.cheat.caughtAs), 0u);
    EXPECT_NE(logText().find(std::string("mover movement refused: ") +
                             moveRefusalLabel(c.cheat.caughtAs) + " "),
              std::string::npos)
        << logText();
    const GameServer::Client* still = server.findClient(mover->address());
    if (c.mode == MovementCheckMode::Log) {
        ASSERT_NE(still, nullptr) << "log never kicks";
        EXPECT_GT(still->movement.refused, 0u);
        EXPECT_EQ(playerOf(*mover).position, last) << "log only: the state is applied";
        return;
    }
    // Enforced: the cheat's place is never taken; a long cheat ends in a kick.
    if (!still) {
        EXPECT_NE(logText().find("mover was kicked: movement check failed"), std::string::npos);
        return;
    }
    EXPECT_GT(still->movement.refused, 0u);
    EXPECT_NE(playerOf(*mover).position, last);
    if (still->movement.refused == 1) {
        EXPECT_EQ(playerOf(*mover).position, accepted);
    }
}

std::vector<CheatCase> cheatCases() {
    std::vector<CheatCase> cases;
    for (const Cheat& cheat : kCheats) {
        cases.push_back({cheat, MovementCheckMode::Enforce});
        cases.push_back({cheat, MovementCheckMode::Log});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cheats, CaughtCheats, ::testing::ValuesIn(cheatCases()),
                         [](const auto& info) {
                             return std::string(info.param.cheat.name) +
                                    (info.param.mode == MovementCheckMode::Log ? "_log"
                                                                               : "_enforce");
                         });

TEST_F(MovementChecks, OffRefusesNothing) {
    begin(MovementCheckMode::Off);
    placeAt(kOpen);
    report(kOpen + vec3(0, 0, 16));
    EXPECT_EQ(client().movement.refused, 0u);
    EXPECT_EQ(playerOf(*mover).position, kOpen + vec3(0, 0, 16));
}

TEST_F(MovementChecks, AnEnormousJumpRightAfterTheSpawnIsRefused) {
    begin(MovementCheckMode::Enforce);
    placeAt(kOpen);
    server.spawn(playerOf(*mover), {kOpen, 0});
    report(kOpen + vec3(0, 0, 16));
    EXPECT_EQ(refused(MoveRefusal::Speed), 1u);
    EXPECT_EQ(playerOf(*mover).position, kOpen);
}

TEST_F(MovementChecks, TheFirstStateAfterALongSilenceMayCoverWhatTheSilenceAllows) {
    begin(MovementCheckMode::Enforce);
    placeAt(kOpen);
    silence(120);  // two seconds: a hop chain covers more than 20 units
    vec3 far = kOpen + vec3(0, 0, 16);
    report(far);
    EXPECT_EQ(client().movement.refused, 0u);
    EXPECT_EQ(playerOf(*mover).position, far);
}

TEST_F(MovementChecks, LogNeverKicks) {
    begin(MovementCheckMode::Log);
    placeAt(kOpen);
    for (int i = 0; i < 12; ++i) report(kOpen + vec3(0, 0, i % 2 == 0 ? 16.0f : 0.0f));
    EXPECT_EQ(client().movement.refused, 12u);
    EXPECT_EQ(server.clients().size(), 1u);
}

TEST_F(MovementChecks, TenRefusalsWithinFiveSecondsKick) {
    begin(MovementCheckMode::Enforce);
    placeAt(kOpen);
    for (int i = 0; i < 9; ++i) report(kOpen + vec3(0, 0, 16));
    ASSERT_EQ(client().movement.refused, 9u);
    ASSERT_EQ(server.clients().size(), 1u);
    report(kOpen + vec3(0, 0, 16));
    EXPECT_TRUE(server.clients().empty()) << "the tenth refusal within 5 s kicks";
    EXPECT_NE(logText().find("mover was kicked: movement check failed"), std::string::npos)
        << logText();
    auto reject = mover->receiveType(net::PacketType::Reject);
    ASSERT_TRUE(reject);
    net::Reject why;
    ASSERT_TRUE(reject->as(why));
    EXPECT_EQ(why.reason, "movement check failed");
}

TEST_F(MovementChecks, RefusalsSpreadOverMoreThanFiveSecondsDoNotKick) {
    begin(MovementCheckMode::Enforce);
    placeAt(kOpen);
    for (int i = 0; i < 12; ++i) {
        report(kOpen + vec3(0, 0, 16));
        silence(40);    // one refusal every ~0.68 s: ten take more than 6 s
        report(kOpen);  // back where it was accepted: fine
    }
    EXPECT_EQ(client().movement.refused, 12u);
    EXPECT_EQ(server.clients().size(), 1u);
}

// A body moved by the movement model with seeded inputs: it runs, turns,
// hops on held jump, slides on crouch and takes the walls it meets.
struct HonestBody {
    MoveState body;
    std::mt19937 random;
    MoveInput input;
    int framesLeft = 0;

    explicit HonestBody(uint32_t seed) : random(seed) { input.forward = 1; }

    void step(const CollisionWorld& world) {
        if (framesLeft-- <= 0) {
            // A new intent every quarter to one second.
            framesLeft = int(random() % 45) + 15;
            input.yaw = float(random() % 360);
            input.sprint = random() % 4 != 0;
            input.jump = random() % 2 == 0;
            // A crouch while running starts a boosted slide; with jump held, a slide hop.
            input.crouch = random() % 4 == 0;
            input.strafe = float(int(random() % 3) - 1);
            input.redirect = random() % 4 == 0;
        }
        stepMovement(body, input, world, kTickSeconds, MoveTuning{});
    }
};

class HonestMovers : public MovementChecks, public ::testing::WithParamInterface<std::string> {};

TEST_P(HonestMovers, AreNeverRefusedUnderLossDuplicatesAndReordering) {
    begin(MovementCheckMode::Enforce, GetParam());
    net::NetworkFaults faults;
    faults.loss = 0.2;
    faults.duplicate = 0.05;
    faults.reorder = 0.1;
    faults.seed = 7;
    net::LossyLink link(faults);
    HonestBody honest(11);
    uint32_t spawnSeen = 0;
    for (int frame = 0; frame < 30 * int(kTickRate); ++frame) {
        const GameServer::Client* c = server.findClient(mover->address());
        ASSERT_NE(c, nullptr) << "the honest mover was dropped";
        const ServerPlayer& p = playerOf(*mover);
        if (c->spawnEvent != spawnSeen) {
            // A new life (a fall, a spawn): the body starts again where the server put it.
            spawnSeen = c->spawnEvent;
            honest.body.reset(p.position);
        }
        if (p.alive) honest.step(server.world());
        net::ClientState state;
        state.sequence = ++mover->stateSequence;
        state.ack = server.lastEventId();
        state.position = honest.body.position;
        state.stateFlags = honest.body.flags;
        ByteWriter w;
        net::writePacket(w, state);
        link.send(w.data);
        link.step();
        std::vector<uint8_t> leaving;
        while (link.next(leaving)) mover->sendRaw(leaving);
        // No waiting: what has not arrived yet is taken by a later tick, as jitter.
        ticks(1);
    }
    EXPECT_EQ(client().movement.refused, 0u) << logText();
    EXPECT_GT(link.counts().dropped, 0u);
    // The test means something only if the body went places and the server followed.
    EXPECT_GT(client().movement.track.path, 100.0);
}

INSTANTIATE_TEST_SUITE_P(EveryBuiltInMap, HonestMovers, ::testing::ValuesIn([] {
                             std::vector<std::string> names = builtinMapNames();
                             names.push_back("arena");
                             return names;
                         }()),
                         [](const auto& info) { return info.param; });

}  // namespace
