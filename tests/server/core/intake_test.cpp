// Datagrams taken off the socket between ticks wait in the server's queue for
// the tick, which handles them as if they had just been read.

#include <gtest/gtest.h>

#include "server/clock/steady_clock.h"
#include "server_fixture.h"

namespace {

class Intake : public ServerTest {
  protected:
    void SetUp() override { start(); }

    // The tokens of the server infos the client has been sent so far. A marker sent
    // from the server's own socket now comes after everything the server sent
    // before, since datagrams between two sockets on loopback keep their order:
    // once it is in, nothing else can still be coming.
    std::vector<uint32_t> answeredTokens(TestClient& client) {
        ByteWriter marker;
        net::writeHeader(marker, net::PacketType::ServerInfo);
        marker.u32(0x4D41524B);
        EXPECT_TRUE(
            server.socket().sendTo(client.address(), marker.data.data(), marker.data.size()));
        std::vector<uint32_t> tokens;
        while (std::optional<Packet> packet = client.receive()) {
            if (packet->bytes == marker.data) return tokens;
            net::ServerInfo info;
            if (packet->type == net::PacketType::ServerInfo && packet->as(info)) {
                tokens.push_back(info.token);
            }
        }
        ADD_FAILURE() << "the marker never came";
        return tokens;
    }

    // The loop's sleep between ticks, two ticks long: it takes what waits at
    // least once, when its read interval comes round.
    void idle() { server.idleUntil(steadyNanoseconds() + 2 * kTickNanoseconds); }

    static std::vector<uint32_t> range(uint32_t first, uint32_t last) {
        std::vector<uint32_t> tokens;
        for (uint32_t t = first; t <= last; ++t) tokens.push_back(t);
        return tokens;
    }
};

TEST_F(Intake, DatagramsTakenBetweenTicksAreHandledAtTheTickInArrivalOrder) {
    // More queries than the socket's buffer holds on a default system (about 256
    // small datagrams), taken off it in between, as the idle loop does under load.
    // Each asker stays within the 10 queries an address may send at once.
    std::vector<std::unique_ptr<TestClient>> askers;
    for (int i = 0; i < 30; ++i) askers.push_back(std::make_unique<TestClient>(port()));
    auto ask = [&](uint32_t first, uint32_t last) {
        for (auto& asker : askers) {
            for (uint32_t t = first; t <= last; ++t) asker->sendQuery(t);
        }
    };
    ask(1, 4);
    idle();
    ask(5, 8);
    idle();
    EXPECT_EQ(answeredTokens(*askers[0]), std::vector<uint32_t>{})
        << "answered in the tick, not when taken";
    ask(9, 10);

    server.receive();
    for (auto& asker : askers) EXPECT_EQ(answeredTokens(*asker), range(1, 10));
}

TEST_F(Intake, JunkTakesNoRoomInTheQueue) {
    // Far more junk than the queue holds, then one good query.
    TestClient flooder(port());
    std::vector<uint8_t> junk(64, 0xAB);
    for (size_t i = 0; i < 2 * ReceiveQueue::kDefaultDatagrams; ++i) {
        flooder.sendRaw(junk);
        if (i % 128 == 127) idle();
    }
    TestClient asker(port());
    asker.sendQuery(42);
    server.receive();
    EXPECT_EQ(answeredTokens(asker), std::vector<uint32_t>{42});
}

}  // namespace
