// Accurate shots across latency, tried as players would: on a flat map a victim
// runs to and fro in a straight line reporting its position, and a shooter aims
// every rifle shot at the victim's body centre exactly as the newest snapshot
// it has shows it. Both are on links of a given round-trip time, simulated in
// whole ticks so the figures repeat exactly. Protocol 13 shots, judged where
// the shooter saw the victim, count; older shots are judged where it is now.

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <fstream>

#include "server_fixture.h"
#include "shared/map/map_text.h"
#include "shared/physics/movement.h"

namespace {

constexpr float kRunway = 20;  // the victim runs between x = -20 and x = 20
const vec3 kShooterAt{0, 0, -15};

// Datagrams held back for half the round trip, in ticks.
struct DelayLine {
    struct Held {
        uint64_t due;
        std::vector<uint8_t> bytes;
    };
    std::deque<Held> held;
    void push(uint64_t due, std::vector<uint8_t> bytes) { held.push_back({due, std::move(bytes)}); }
    template <class Deliver>
    void release(uint64_t now, Deliver deliver) {
        while (!held.empty() && held.front().due <= now) {
            deliver(held.front().bytes);
            held.pop_front();
        }
    }
};

struct Cell {
    uint16_t protocol;
    int roundTripMs;
    float speed;
};

class FairPlay : public ServerTest, public ::testing::WithParamInterface<Cell> {
  protected:
    void SetUp() override {
        MapDef flat;
        flat.name = "flat";
        MapBox floor;
        floor.min = {-40, -1, -40};
        floor.max = {40, 0, 40};
        flat.boxes.push_back(floor);
        flat.spawns = {{{-30, 0, 30}, 0}, {{30, 0, 30}, 0}};
        std::ofstream(maps.path() / "flat.map") << mapText(flat);
    }

    // The share of shots confirmed, and the shots fired.
    std::pair<double, int> measure(uint16_t protocol, int roundTripMs, float speed) {
        ServerConfig c = config("flat");
        c.movementCheck = MovementCheckMode::Off;  // only the judging of shots is measured here
        std::string error;
        EXPECT_TRUE(server.start(c, error)) << error;
        auto victim = join("victim");
        auto shooter = join("shooter", protocol);
        const ServerPlayer& v = playerOf(*victim);
        server.spawn(playerOf(*shooter), {kShooterAt, 0});

        const uint64_t oneWay = uint64_t(roundTripMs) * kTickRate / 2000;
        DelayLine toServer, toShooter;
        size_t released = 0;
        float x = -kRunway;
        float direction = 1;
        net::Snapshot newest;  // what the shooter has applied
        bool haveSnapshot = false;
        int fired = 0, confirmed = 0;
        uint32_t fireSequence = 0;
        // Bursts of three shots, each after the victim's health was made whole
        // again and its history had time to refill.
        constexpr uint64_t kBurstPeriod = 60;
        for (uint64_t tick = 0; tick < 60 * kTickRate; ++tick) {
            uint64_t phase = tick % kBurstPeriod;
            if (phase == 0) server.spawn(v, {v.position, 0});
            x += direction * speed * kTickSeconds;
            if (std::abs(x) > kRunway) direction = -direction;

            net::ClientState state;
            state.sequence = uint32_t(tick + 1);
            state.ack = server.lastEventId();
            state.position = {x, 0, 0};
            state.stateFlags = kOnGround;
            ByteWriter w;
            net::writePacket(w, state);
            toServer.push(tick + oneWay, {w.data.begin(), w.data.end()});
            // The victim's own link only delays it; its state goes from its socket.
            released = 0;
            toServer.release(tick, [&](const std::vector<uint8_t>& b) {
                ++released;
                ByteReader r(b.data(), b.size());
                net::PacketType type;
                net::readHeader(r, type);
                if (type == net::PacketType::State) {
                    victim->sendRaw(b);
                } else {
                    shooter->sendRaw(b);
                }
            });

            // The shooter's snapshots arrive half a round trip after they leave.
            while (std::optional<Packet> p = shooter->receive(0)) {
                if (p->type == net::PacketType::Snapshot) toShooter.push(tick + oneWay, p->bytes);
            }
            while (victim->receive(0)) {
            }
            toShooter.release(tick, [&](const std::vector<uint8_t>& b) {
                ByteReader r(b.data(), b.size());
                net::PacketType type;
                net::Snapshot s;
                if (net::readHeader(r, type) && s.read(r) &&
                    (!haveSnapshot || s.time > newest.time)) {
                    newest = s;
                    haveSnapshot = true;
                }
            });

            bool shootNow = phase >= 36 && phase < 54 && (phase - 36) % 6 == 0;
            if (shootNow && haveSnapshot && tick < 59 * kTickRate) {
                for (const net::SnapshotPlayer& seen : newest.players) {
                    if (seen.id != v.id || !(seen.flags & net::kSnapshotAliveFlag)) continue;
                    net::FireMessage shot;
                    shot.protocol = protocol;
                    shot.sequence = ++fireSequence;
                    shot.origin = kShooterAt + vec3(0, kEyeHeight, 0);
                    shot.direction = seen.position + vec3(0, 0.9f, 0) - shot.origin;
                    shot.target = v.id;
                    shot.seen = newest.time;
                    ByteWriter fw;
                    net::writePacket(fw, shot);
                    toServer.push(tick + oneWay, {fw.data.begin(), fw.data.end()});
                    ++fired;
                }
            }
            int before = v.health;
            deliver(released);  // each waited for: the figures do not depend on the machine
            if (v.health < before) ++confirmed;
            ticks(1);
        }
        return {fired > 0 ? double(confirmed) / fired : 0, fired};
    }
};

TEST_P(FairPlay, AccurateShotsAcrossLatency) {
    const Cell& cell = GetParam();
    auto [share, fired] = measure(cell.protocol, cell.roundTripMs, cell.speed);
    std::printf("fair play: protocol %d, %d ms, %.1f u/s: %.1f%% of %d shots confirmed\n",
                int(cell.protocol), cell.roundTripMs, double(cell.speed), share * 100, fired);
    ASSERT_GT(fired, 100);
    if (cell.protocol == net::kSeenProtocolVersion && cell.roundTripMs <= 200) {
        EXPECT_GE(share, 0.97);
    }
    // Shots of older protocols are judged where the victim is now, as before:
    // a hopping victim escapes once latency times speed passes the hit radius.
    if (cell.protocol != net::kSeenProtocolVersion && cell.roundTripMs >= 200 && cell.speed > 10) {
        EXPECT_LT(share, 0.5);
    }
}

std::vector<Cell> cells() {
    std::vector<Cell> all;
    for (uint16_t protocol : {net::kCookieProtocolVersion, net::kSeenProtocolVersion}) {
        for (int roundTrip : {50, 150, 200, 250}) {
            for (float speed : {6.5f, 11.0f}) all.push_back({protocol, roundTrip, speed});
        }
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Table, FairPlay, ::testing::ValuesIn(cells()), [](const auto& info) {
    return "protocol_" + std::to_string(info.param.protocol) + "_" +
           std::to_string(info.param.roundTripMs) + "ms_" +
           (info.param.speed > 10 ? "hopping" : "running");
});

}  // namespace
