#pragma once

// A real server started in-process on a free loopback port; tests drive its
// ticks by hand and talk to it with TestClients, so nothing depends on timing.

#include <gtest/gtest.h>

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
        return c;
    }

    void start(const std::string& mapName = "arena", int bots = 0) {
        std::string error;
        ASSERT_TRUE(server.start(config(mapName, bots), error)) << error;
    }

    uint16_t port() const { return server.socket.localPort(); }

    void ticks(int count) {
        for (int i = 0; i < count; ++i) server.step();
    }

    // A client that has said hello and been admitted; its welcome is consumed.
    std::unique_ptr<TestClient> join(const std::string& name) {
        auto client = std::make_unique<TestClient>(port());
        client->sendHello(name);
        server.receive();
        auto welcome = client->receiveType(net::PacketType::Welcome, 1.0);
        EXPECT_TRUE(welcome) << name << " was not welcomed";
        return client;
    }

    ServerPlayer& playerOf(const TestClient& client) {
        GameServer::Client* c = server.findClient(client.address());
        EXPECT_NE(c, nullptr);
        return server.players[c ? c->playerId : 0];
    }

    // The events of the next snapshot the client receives.
    std::vector<net::Event> snapshotEvents(TestClient& client) {
        server.sendSnapshots();
        auto packet = client.receiveType(net::PacketType::Snapshot, 1.0);
        net::Snapshot snapshot;
        if (!packet || !packet->as(snapshot)) return {};
        return snapshot.events;
    }

    std::string logText() const { return log.str(); }

    TempFolder maps;
    GameServer server;
    std::ostringstream log;

  private:
    std::streambuf* oldCout_;
};
