// The cost of one server tick with 32 clients, against the floor set by the
// system calls that the same traffic needs on loopback. One benchmark
// iteration is one tick: 32 client states of 36 bytes come in, every second
// tick 32 snapshots go out and every 60th the roster too. The clients' receive
// queues are drained outside the timed part after every tick that sent something.

#include <benchmark/benchmark.h>
#include <poll.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/core/game_server.h"
#include "server/modes/free_for_all.h"
#include "server/socket/udp_socket.h"
#include "shared/net/protocol.h"

namespace {

constexpr size_t kClients = 32;
constexpr size_t kStateSize = net::kHeaderSize + 31;
constexpr size_t kFloorSnapshotSize = 1100;
constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint32_t kFirstClientIp = 0x7F020001;  // 127.2.0.1

// Drops every datagram waiting on the socket.
void drain(UdpSocket& socket) {
    uint8_t buffer[2048];
    NetAddress from;
    while (socket.receiveFrom(from, buffer, sizeof buffer) >= 0) {
    }
}

// Each client speaks from an address of its own, as players do: the server
// limits hellos per address.
struct ClientSockets {
    ClientSockets() {
        for (size_t i = 0; i < kClients; ++i) {
            uint32_t ip = kFirstClientIp + uint32_t(i);
            sockets[i].open(0, nullptr, ip);
            addresses[i] = {ip, sockets[i].localPort()};
        }
    }
    void drainAll() {
        for (UdpSocket& s : sockets) drain(s);
    }
    std::array<UdpSocket, kClients> sockets;
    std::array<NetAddress, kClients> addresses;
};

// A state datagram whose sequence number is rewritten before each send.
struct StateDatagram {
    explicit StateDatagram(uint32_t ack) {
        net::ClientState state;
        state.ack = ack;
        state.position = {1, 2, 3};
        ByteWriter w;
        net::writeHeader(w, net::PacketType::State);
        state.write(w);
        bytes = w.data;
    }
    const uint8_t* next() {
        ++sequence;
        for (int i = 0; i < 4; ++i) bytes[net::kHeaderSize + i] = uint8_t(sequence >> (8 * i));
        return bytes.data();
    }
    std::vector<uint8_t> bytes;
    uint32_t sequence = 0;
};

// The bare system calls: 32 states sent and received, and on even ticks 32
// datagrams of snapshot size sent back.
void BM_SocketFloor(benchmark::State& state) {
    UdpSocket server;
    if (!server.open(0, nullptr)) {
        state.SkipWithError("cannot open the server socket");
        return;
    }
    NetAddress serverAddress{kLoopback, server.localPort()};
    ClientSockets clients;
    std::vector<StateDatagram> states(kClients, StateDatagram(0));
    std::vector<uint8_t> snapshot(kFloorSnapshotSize, 0x5A);
    std::vector<uint8_t> receiveBuffer(2048);
    uint64_t tick = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < kClients; ++i) {
            clients.sockets[i].sendTo(serverAddress, states[i].next(), kStateSize);
        }
        NetAddress from;
        while (server.receiveFrom(from, receiveBuffer.data(), receiveBuffer.size()) >= 0) {
        }
        if (tick++ % kTicksPerSnapshot == 0) {
            for (size_t i = 0; i < kClients; ++i) {
                server.sendTo(clients.addresses[i], snapshot.data(), snapshot.size());
            }
            state.PauseTiming();
            clients.drainAll();
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_SocketFloor);

// A started server with 32 joined clients, each holding a few unacknowledged
// shots and hits, in a mode without time or score limit so that no match ends
// while the benchmark runs.
struct LoadedServer {
    LoadedServer() {
        GameModes::add("endless", [] {
            auto mode = std::make_unique<FreeForAll>();
            mode->timeLimit = 0;
            mode->fragLimit = 1'000'000;
            return mode;
        });
        ServerConfig config;
        config.port = 0;
        config.quiet = true;
        config.mode = "endless";
        config.map = "arena";
        config.bans = "";          // nothing read from the working folder
        config.maxPerAddress = 0;  // every client comes from 127.0.0.1
        std::string error;
        if (!server.start(config, error)) return;
        serverAddress = {kLoopback, server.socket().localPort()};

        for (size_t i = 0; i < kClients; ++i) {
            net::Hello hello;
            hello.name = "Player" + std::to_string(i);
            ByteWriter w;
            net::writeHeader(w, net::PacketType::Hello);
            hello.write(w);
            clients.sockets[i].sendTo(serverAddress, w.data.data(), w.data.size());
        }
        // Each hello is handled once it has reached the socket, however late.
        for (int waits = 0; server.clients().size() < kClients && waits < 100; ++waits) {
            pollfd waiting{int(server.socket().handle), POLLIN, 0};
            if (poll(&waiting, 1, 100) == 1) server.receive();
        }
        clients.drainAll();
        ready = server.clients().size() == kClients;

        // Everything so far is acknowledged by the states; the shots and hits
        // that follow stay queued, as for clients that have not caught up yet.
        uint32_t acked = server.lastEventId();
        for (size_t i = 0; i < kClients; ++i) states.emplace_back(acked);
        // A first state from each answers its welcome, as real clients do at once:
        // from then on each is sent every snapshot and the roster.
        sendStates();
        auto answered = [&] {
            for (const GameServer::Client& c : server.clients()) {
                if (!c.answered) return false;
            }
            return true;
        };
        for (int waits = 0; ready && !answered() && waits < 100; ++waits) {
            pollfd waiting{int(server.socket().handle), POLLIN, 0};
            if (poll(&waiting, 1, 100) == 1) server.receive();
        }
        ready = ready && answered();
        for (int i = 0; i < 3; ++i) {
            net::Event shot;
            shot.kind = uint8_t(net::EventKind::Shot);
            shot.who = uint8_t(i);
            shot.what = 0;
            shot.end = {10, 1, 10};
            server.pushEvent(shot);
        }
        for (int i = 0; i < 2; ++i) {
            net::Event hit;
            hit.kind = uint8_t(net::EventKind::Hit);
            hit.who = uint8_t(i);
            hit.what = uint8_t(i + 1);
            hit.amount = 14;
            server.pushEvent(hit);
        }
    }

    void sendStates() {
        for (size_t i = 0; i < kClients; ++i) {
            clients.sockets[i].sendTo(serverAddress, states[i].next(), kStateSize);
        }
    }

    GameServer server;
    NetAddress serverAddress;
    ClientSockets clients;
    std::vector<StateDatagram> states;
    bool ready = false;
};

// One whole tick of the server as its loop runs it, minus the sleep.
void BM_ServerTick(benchmark::State& state) {
    LoadedServer loaded;
    if (!loaded.ready) {
        state.SkipWithError("the clients did not join");
        return;
    }
    GameServer& server = loaded.server;
    for (auto _ : state) {
        loaded.sendStates();
        bool sends = server.tick() % kTicksPerSnapshot == 0;
        server.step();
        if (sends) {
            state.PauseTiming();
            loaded.clients.drainAll();
            state.ResumeTiming();
        }
    }
    state.counters["events queued"] = double(server.clients().front().events.size());
}
BENCHMARK(BM_ServerTick);

// The snapshots of one tick alone: the shared part once, then each client's events.
void BM_SendSnapshots(benchmark::State& state) {
    LoadedServer loaded;
    if (!loaded.ready) {
        state.SkipWithError("the clients did not join");
        return;
    }
    for (auto _ : state) {
        loaded.server.sendSnapshots();
        state.PauseTiming();
        loaded.clients.drainAll();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SendSnapshots);

}  // namespace
