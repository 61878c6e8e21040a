#pragma once

// A real server started in-process on a free loopback port; tests drive its
// ticks by hand and talk to it with TestClients, so nothing depends on timing.

#include <gtest/gtest.h>
#include <poll.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "server/core/game_server.h"
#include "support/temp_folder.h"
#include "support/test_client.h"

class ServerTest : public ::testing::Test {
  protected:
    ServerTest() { oldCout_ = std::cout.rdbuf(log.rdbuf()); }
    ~ServerTest() override { std::cout.rdbuf(oldCout_); }

    ServerConfig config(const std::string& mapName = "arena", int bots = 0) {
        ServerConfig c;
        c.port = 0;
        c.name = "test server";
        c.map = mapName;
        c.maps = maps.path().string();
        c.props = std::string(QV_SOURCE_DIR) + "/assets/props";
        c.bots = bots;
        c.release = "test-release";
        c.bans = (work / "bans.txt").string();
        c.maxPerAddress = 0;  // tests that play one host with many clients choose an address
        return c;
    }

    void start(const std::string& mapName = "arena", int bots = 0) {
        std::string error;
        ASSERT_TRUE(server.start(config(mapName, bots), error)) << error;
    }

    uint16_t port() { return server.socket().localPort(); }

    void ticks(int count) {
        for (int i = 0; i < count; ++i) server.step();
    }

    // Hands the server the next `datagrams` datagrams sent to it, waiting for each:
    // on a loaded machine a loopback datagram is not always there the moment its
    // send returns. Then the server receives as in a tick: what was handed over,
    // then the timeouts.
    void deliver(size_t datagrams = 1) {
        for (size_t i = 0; i < datagrams; ++i) {
            pollfd waiting{int(server.socket().handle), POLLIN, 0};
            if (poll(&waiting, 1, kWaitMilliseconds) != 1) {
                ADD_FAILURE() << "datagram " << i + 1 << " of " << datagrams << " never came";
                break;
            }
            uint8_t buffer[2048];
            NetAddress from;
            int32_t size = server.socket().receiveFrom(from, buffer, sizeof buffer);
            if (size >= 0) server.deliver(from, buffer, size_t(size));
        }
        server.receive();
    }

    // Every answer to the `datagrams` datagrams the client has just sent. A query
    // follows them as a marker: the server answers in order, so once the marker's
    // answer is in, nothing else can still be coming. That answer is left out.
    std::vector<Packet> answers(TestClient& client, size_t datagrams = 1) {
        constexpr uint32_t kMarker = 0x4D41524B;
        client.sendQuery(kMarker);
        deliver(datagrams + 1);
        std::vector<Packet> got;
        while (std::optional<Packet> p = client.receive()) {
            net::ServerInfo info;
            if (p->type == net::PacketType::ServerInfo && p->as(info) && info.token == kMarker) {
                return got;
            }
            got.push_back(*p);
        }
        ADD_FAILURE() << "the marker query was not answered";
        return got;
    }

    // Says hello for a client the server does not know yet. A protocol-12 hello
    // first draws a challenge, which the client answers with its hello again;
    // that one is handed to the server too.
    void hello(TestClient& client, const std::string& name,
               uint16_t protocol = net::kCookieProtocolVersion) {
        client.sendHello(name, protocol);
        deliver();
        if (!net::hasCookie(protocol)) return;
        EXPECT_TRUE(client.receiveType(net::PacketType::Challenge)) << name << ": no challenge";
        deliver();
    }

    // A client that has said hello and been admitted; its welcome is consumed.
    std::unique_ptr<TestClient> join(const std::string& name,
                                     uint16_t protocol = net::kCookieProtocolVersion) {
        auto client = std::make_unique<TestClient>(port());
        hello(*client, name, protocol);
        auto welcome = client->receiveType(net::PacketType::Welcome);
        EXPECT_TRUE(welcome) << name << " was not welcomed";
        return client;
    }

    const ServerPlayer& playerOf(const TestClient& client) {
        const GameServer::Client* c = server.findClient(client.address());
        EXPECT_NE(c, nullptr);
        return server.players()[c ? c->playerId : 0];
    }

    // Moves the client's player by a state that knows of its latest spawn.
    void moveTo(TestClient& client, vec3 position) {
        net::ClientState state;
        state.ack = server.findClient(client.address())->spawnEvent;
        state.position = position;
        client.sendState(state);
        deliver();
        ASSERT_EQ(playerOf(client).position, position);
    }

    // A state that acknowledges every event and leaves the player as it is.
    void acknowledgeAll(TestClient& client) {
        const ServerPlayer& p = playerOf(client);
        net::ClientState state;
        state.ack = server.lastEventId();
        state.position = p.position;
        state.yaw = p.yaw;
        state.pitch = p.pitch;
        state.weapon = p.weapon;
        client.sendState(state);
        deliver();
    }

    // The events of the next snapshot the client receives.
    std::vector<net::Event> snapshotEvents(TestClient& client) {
        server.sendSnapshots();
        auto packet = client.receiveType(net::PacketType::Snapshot);
        net::Snapshot snapshot;
        if (!packet || !packet->as(snapshot)) return {};
        return snapshot.events;
    }

    std::string logText() const { return log.str(); }

    // Only against hangs: a datagram on loopback comes at once unless the machine is stalled.
    static constexpr int kWaitMilliseconds = 10'000;

    TempFolder maps;
    TempFolder work;
    GameServer server;
    std::ostringstream log;

  private:
    std::streambuf* oldCout_;
};
