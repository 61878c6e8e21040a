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
    explicit StateDatagram(uint32_t ack, uint16_t protocol = net::kProtocolVersion) {
        net::ClientState state;
        state.protocol = protocol;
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
    // protocol: of every client's hello; 12 and 13 answer the server's challenge.
    explicit LoadedServer(uint16_t protocol = net::kProtocolVersion) : protocol(protocol) {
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

        for (size_t i = 0; i < kClients; ++i) sendHello(i, net::Cookie{});
        if (net::hasCookie(protocol)) {
            // Each challenge is answered with the hello again, with its cookie.
            size_t answered = 0;
            for (int waits = 0; answered < kClients && waits < 100; ++waits) {
                pollfd waiting{int(server.socket().handle), POLLIN, 0};
                if (poll(&waiting, 1, 100) == 1) server.receive();
                for (size_t i = 0; i < kClients; ++i) {
                    uint8_t buffer[2048];
                    NetAddress from;
                    int32_t size;
                    while ((size = clients.sockets[i].receiveFrom(from, buffer, sizeof buffer)) >=
                           0) {
                        ByteReader r(buffer, size_t(size));
                        net::PacketType type;
                        net::Challenge challenge;
                        if (net::readHeader(r, type) && type == net::PacketType::Challenge &&
                            challenge.read(r)) {
                            sendHello(i, challenge.cookie);
                            ++answered;
                        }
                    }
                }
            }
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
        for (size_t i = 0; i < kClients; ++i) states.emplace_back(acked, protocol);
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

    void sendHello(size_t client, const net::Cookie& cookie) {
        net::Hello hello;
        hello.protocol = protocol;
        hello.name = "Player" + std::to_string(client);
        hello.cookie = cookie;
        ByteWriter w;
        net::writePacket(w, hello);
        clients.sockets[client].sendTo(serverAddress, w.data.data(), w.data.size());
    }

    void sendStates() {
        for (size_t i = 0; i < kClients; ++i) {
            clients.sockets[i].sendTo(serverAddress, states[i].next(), states[i].bytes.size());
        }
    }

    // Every client fires the rifle every 6th tick, a sixth of them each tick,
    // at the player after its own, as it stood two snapshots ago.
    void fire(uint64_t tick) {
        for (size_t i = 0; i < kClients; ++i) {
            if ((tick + i) % kTicksPerShot != 0) continue;
            const GameServer::Client& shooter = server.clients()[i];
            const GameServer::Client& victim = server.clients()[(i + 1) % kClients];
            const ServerPlayer& from = server.players()[shooter.playerId];
            const ServerPlayer& at = server.players()[victim.playerId];
            net::FireMessage shot;
            shot.protocol = protocol;
            shot.sequence = ++fireSequences[i];
            shot.origin = from.position + vec3(0, 1.62f, 0);
            shot.direction = at.position + vec3(0, 0.9f, 0) - shot.origin;
            shot.target = at.id;
            uint64_t seenTick = tick >= 4 ? (tick - 4) / 2 * 2 : 0;
            shot.seen = uint32_t(seenTick * 1000 / kTickRate);
            ByteWriter w;
            net::writePacket(w, shot);
            clients.sockets[i].sendTo(serverAddress, w.data.data(), w.data.size());
        }
    }

    static constexpr uint64_t kTicksPerShot = 6;  // the rifle's interval is 0.1 s
    uint16_t protocol;
    GameServer server;
    NetAddress serverAddress;
    ClientSockets clients;
    std::vector<StateDatagram> states;
    std::array<uint32_t, kClients> fireSequences{};
    bool ready = false;
};

// Whole ticks of the server as its loop runs them, minus the sleep; the clients'
// datagrams are drained outside the timing.
void runTicks(benchmark::State& state, LoadedServer& loaded, bool fire) {
    GameServer& server = loaded.server;
    for (auto _ : state) {
        loaded.sendStates();
        if (fire) loaded.fire(server.tick());
        bool sends = server.tick() % kTicksPerSnapshot == 0;
        server.step();
        if (sends) {
            state.PauseTiming();
            loaded.clients.drainAll();
            state.ResumeTiming();
        }
    }
}

void BM_ServerTick(benchmark::State& state) {
    LoadedServer loaded;
    if (!loaded.ready) {
        state.SkipWithError("the clients did not join");
        return;
    }
    runTicks(state, loaded, false);
    state.counters["events queued"] = double(loaded.server.clients().front().events.size());
}
BENCHMARK(BM_ServerTick);

// A tick of 32 players who also fire, each at another, every 0.1 s: with
// protocol 12 shots are judged at now, with 13 against the position history.
// The two compare as a ratio, each also against BM_SocketFloor.
void BM_ServerTickFiring(benchmark::State& state) {
    LoadedServer loaded(uint16_t(state.range(0)));
    if (!loaded.ready) {
        state.SkipWithError("the clients did not join");
        return;
    }
    runTicks(state, loaded, true);
}
BENCHMARK(BM_ServerTickFiring)->Arg(net::kCookieProtocolVersion)->Arg(net::kSeenProtocolVersion);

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
