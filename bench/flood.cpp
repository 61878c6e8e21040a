// The real qv-server under a junk flood on loopback: a few well-behaved players
// send a state and a map request every frame while junk floods the port at a
// fixed rate. The junk is what an attacker sends (load/junk_traffic.h): random
// sizes up to 1,400 bytes, half of it with a good header of every packet type
// and a random body, queries among them, from many source addresses in
// 127.0.0.0/8 (or one). Reported per rate (one run of a few seconds each; the
// machine is shared, so compare the figures as ratios within one run):
// - good lost %: map requests of the players that got no answer, in the steady
//   flood and in its first second (a request travels with the states of the
//   same players, so its loss is theirs);
// - snapshots/s: per player, 30 expected;
// - server CPU %: of one core, from the system's account of the server process;
// - CPU/junk us: the server's CPU beyond the run without junk, per junk datagram;
// - kernel drops: datagrams the system dropped on the server's socket;
// - peak MB: the server's peak resident memory (VmHWM).
// BM_Amplification: the bytes a spoofed hello or query makes the server send to
// the address it names, as multiples of the bytes sent.
// BM_BareReceive is the floor: receiving the same junk with recvmmsg and nothing else.
// QV_BENCH_SERVER=path runs another build of the server (an older one, to compare).

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "load/junk_traffic.h"
#include "server/socket/udp_socket.h"
#include "server_process.h"
#include "shared/net/join.h"
#include "shared/net/protocol.h"

namespace {

using bench::kLoopback;
using bench::readFile;
using bench::ServerProcess;
using bench::startServer;
using Clock = std::chrono::steady_clock;
constexpr size_t kPlayers = 4;
constexpr double kWarmSeconds = 1.0;
constexpr double kSteadySeconds = 4.0;
constexpr size_t kJunkPool = 4096;             // distinct junk datagrams, sent over and over
constexpr uint32_t kJunkSources = 0x7F010000;  // 127.1.0.0: the junk's first source address
// The chunk each player asks for in the first second and in the steady flood, so
// every answer tells which period its request belonged to.
constexpr uint16_t kWarmChunk = 0;
constexpr uint16_t kSteadyChunk = 1;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Datagrams the system dropped on the UDP socket bound to port.
double kernelDrops(uint16_t port) {
    std::istringstream lines(readFile("/proc/net/udp"));
    std::string line;
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string slot, local, word;
        words >> slot >> local;
        if (local.size() < 5 || local.substr(local.size() - 5) != wanted) continue;
        while (words >> word) {
        }
        return std::stod(word);  // the last column
    }
    return 0;
}

struct Player {
    UdpSocket socket;
    uint32_t stateSequence = 0;
    size_t snapshots = 0;
};

// Floods the server with the junk mix at a fixed rate until stopped, from
// `sources` addresses in turn.
void flood(uint16_t port, double rate, size_t sources, std::atomic<bool>& stop,
           std::atomic<uint64_t>& sent) {
    std::vector<UdpSocket> sockets(sources);
    for (size_t i = 0; i < sources; ++i) sockets[i].open(0, nullptr, kJunkSources + 1 + i);
    std::vector<std::vector<uint8_t>> junk = junkMix(1, kJunkPool);
    std::vector<Datagram> pool;
    for (std::vector<uint8_t>& d : junk) pool.push_back({{kLoopback, port}, d.data(), d.size()});
    constexpr size_t kBatch = 64;
    Clock::time_point start = Clock::now();
    uint64_t done = 0;
    size_t next = 0;
    while (!stop) {
        uint64_t due = uint64_t(rate * secondsSince(start));
        while (done < due) {
            size_t count = size_t(std::min<uint64_t>(due - done, kBatch));
            count = std::min(count, pool.size() - next % pool.size());
            sockets[(done / kBatch) % sources].sendMany(&pool[next % pool.size()], count);
            next += count;
            done += count;
        }
        sent = done;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

// Bytes and datagrams that arrive on socket within seconds.
std::pair<double, double> received(UdpSocket& socket, double seconds) {
    uint8_t buffer[2048];
    NetAddress from;
    double bytes = 0, datagrams = 0;
    for (Clock::time_point start = Clock::now(); secondsSince(start) < seconds;) {
        int32_t size;
        while ((size = socket.receiveFrom(from, buffer, sizeof buffer)) >= 0) {
            bytes += size;
            datagrams += 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return {bytes, datagrams};
}

double gBaselineCpuPerSecond = -1;  // the server's CPU without junk, ns per second

// Joins with protocol 12, retrying when a datagram is lost; the welcome, or
// nothing.
std::optional<net::Welcome> joinServer(UdpSocket& socket, const NetAddress& server,
                                       const std::string& name) {
    net::Join join;
    const uint8_t look[3] = {1, 2, 3};
    uint8_t buffer[2048];
    NetAddress from;
    for (int attempt = 0; attempt < 100; ++attempt) {
        ByteWriter hello;
        net::writeHeader(hello, net::PacketType::Hello);
        join.hello(name, look).write(hello);
        socket.sendTo(server, hello.data.data(), hello.data.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        int32_t size;
        while ((size = socket.receiveFrom(from, buffer, sizeof buffer)) >= 0) {
            ByteReader r(buffer, size_t(size));
            net::PacketType type;
            if (!net::readHeader(r, type)) continue;
            net::Welcome welcome;
            net::Challenge challenge;
            if (type == net::PacketType::Welcome && welcome.read(r)) return welcome;
            if (type == net::PacketType::Challenge && challenge.read(r)) {
                join.onChallenge(challenge);
            }
            // An older server (QV_BENCH_SERVER) speaks protocol 11 only.
            net::Reject reject;
            if (type == net::PacketType::Reject && reject.read(r) && !join.onReject(reject)) {
                return std::nullopt;
            }
        }
    }
    return std::nullopt;
}

void BM_Flood(benchmark::State& state) {
    double rate = double(state.range(0));
    size_t sources = size_t(state.range(1));
    ServerProcess server;
    uint16_t port = startServer(server, {});
    if (port == 0) {
        state.SkipWithError("cannot start qv-server");
        return;
    }
    NetAddress serverAddress{kLoopback, port};

    std::vector<Player> players(kPlayers);
    uint8_t mapRevision = 0;
    for (size_t i = 0; i < players.size(); ++i) {
        players[i].socket.open(0, nullptr);
        std::optional<net::Welcome> welcome =
            joinServer(players[i].socket, serverAddress, "player" + std::to_string(i));
        if (!welcome) {
            state.SkipWithError("a player was not welcomed");
            return;
        }
        if (welcome->chunkCount <= kSteadyChunk) {
            state.SkipWithError("the map has too few chunks to tell the periods apart");
            return;
        }
        mapRevision = welcome->mapRevision;
    }

    uint8_t buffer[2048];
    NetAddress from;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> junkSent{0};
    std::thread flooder;
    for (auto _ : state) {
        double dropsBefore = kernelDrops(port);
        flooder = std::thread(flood, port, rate, sources, std::ref(stop), std::ref(junkSent));
        Clock::time_point start = Clock::now();
        size_t requested[2] = {0, 0};  // warm, steady
        size_t answered[2] = {0, 0};
        double cpuSteadyStart = 0;
        uint64_t junkSteadyStart = 0;
        size_t snapshotsSteadyStart = 0;
        bool steady = false;
        double frame = 0;
        double total = kWarmSeconds + kSteadySeconds;
        while (secondsSince(start) < total + 0.2) {
            double now = secondsSince(start);
            if (!steady && now >= kWarmSeconds) {
                steady = true;
                cpuSteadyStart = server.cpuNanoseconds();
                junkSteadyStart = junkSent;
                for (Player& p : players) snapshotsSteadyStart += p.snapshots;
            }
            if (now >= frame && now < total) {
                frame += 1.0 / 60;
                for (Player& p : players) {
                    net::ClientState s;
                    s.sequence = ++p.stateSequence;
                    ByteWriter w;
                    net::writeHeader(w, net::PacketType::State);
                    s.write(w);
                    p.socket.sendTo(serverAddress, w.data.data(), w.data.size());
                    ByteWriter q;
                    net::writeHeader(q, net::PacketType::MapRequest);
                    net::MapRequest{steady ? kSteadyChunk : kWarmChunk, mapRevision}.write(q);
                    p.socket.sendTo(serverAddress, q.data.data(), q.data.size());
                    ++requested[steady];
                }
            }
            for (Player& p : players) {
                int32_t size;
                while ((size = p.socket.receiveFrom(from, buffer, sizeof buffer)) >= 0) {
                    ByteReader r(buffer, size_t(size));
                    net::PacketType type;
                    if (!net::readHeader(r, type)) continue;
                    // Snapshots count until the players stop sending.
                    if (type == net::PacketType::Snapshot && secondsSince(start) < total) {
                        ++p.snapshots;
                    }
                    net::MapChunk chunk;
                    if (type == net::PacketType::MapChunk && chunk.read(r)) {
                        if (chunk.index == kWarmChunk) ++answered[0];
                        if (chunk.index == kSteadyChunk) ++answered[1];
                    }
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        double cpuEnd = server.cpuNanoseconds();
        stop = true;
        flooder.join();
        uint64_t junk = junkSent - junkSteadyStart;

        size_t snapshots = 0;
        for (Player& p : players) snapshots += p.snapshots;
        double cpuPerSecond = (cpuEnd - cpuSteadyStart) / kSteadySeconds;
        if (rate == 0) gBaselineCpuPerSecond = cpuPerSecond;
        auto lostPercent = [&](int period) {
            return 100.0 *
                   double(requested[period] - std::min(answered[period], requested[period])) /
                   double(requested[period]);
        };
        state.counters["good lost %"] = lostPercent(1);
        state.counters["good lost first s %"] = lostPercent(0);
        state.counters["snapshots/s"] =
            double(snapshots - snapshotsSteadyStart) / kPlayers / kSteadySeconds;
        state.counters["server CPU %"] = cpuPerSecond / 1e7;
        if (junk > 0 && gBaselineCpuPerSecond >= 0) {
            state.counters["CPU/junk us"] =
                (cpuPerSecond - gBaselineCpuPerSecond) * kSteadySeconds / double(junk) / 1e3;
        }
        state.counters["junk/s"] = double(junk) / kSteadySeconds;
        state.counters["kernel drops"] = kernelDrops(port) - dropsBefore;
        state.counters["peak MB"] = server.peakMegabytes();
    }
}
BENCHMARK(BM_Flood)
    ->ArgNames({"junk/s", "sources"})
    ->Args({0, 1})
    ->Args({20000, 256})
    ->Args({100000, 256})
    ->Args({100000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// On the wire each datagram also carries 28 bytes of IPv4 and UDP headers.
constexpr double kHeaders = 28;

void BM_Amplification(benchmark::State& state) {
    int bots = int(state.range(0));
    ServerProcess server;
    uint16_t port = startServer(server, {"--bots", std::to_string(bots)});
    if (port == 0) {
        state.SkipWithError("cannot start qv-server");
        return;
    }
    for (auto _ : state) {
        UdpSocket victim;
        victim.open(0, nullptr);
        ByteWriter query;
        net::writeHeader(query, net::PacketType::Query);
        net::Query{7}.write(query);
        victim.sendTo({kLoopback, port}, query.data.data(), query.data.size());
        auto [infoBytes, infoDatagrams] = received(victim, 0.5);
        double querySize = double(query.data.size());
        state.counters["query x"] = infoBytes / querySize;
        state.counters["query x wire"] =
            (infoBytes + kHeaders * infoDatagrams) / (querySize + kHeaders);

        ByteWriter hello;
        net::writeHeader(hello, net::PacketType::Hello);
        net::Hello h;
        h.name = "spoofed";
        h.write(hello);
        victim.sendTo({kLoopback, port}, hello.data.data(), hello.data.size());
        // What flows until the server gives the connection up: after 2 s without an
        // answer (6 s of silence in the version before).
        auto [bytes, datagrams] = received(victim, 7.0);
        double helloSize = double(hello.data.size());
        state.counters["hello x"] = bytes / helloSize;
        state.counters["hello x wire"] = (bytes + kHeaders * datagrams) / (helloSize + kHeaders);
        state.counters["hello datagrams"] = datagrams;

        // A protocol-12 hello without a cookie draws only a challenge.
        UdpSocket victim12;
        victim12.open(0, nullptr);
        ByteWriter hello12;
        net::writeHeader(hello12, net::PacketType::Hello);
        h.protocol = net::kCookieProtocolVersion;
        h.write(hello12);
        victim12.sendTo({kLoopback, port}, hello12.data.data(), hello12.data.size());
        auto [bytes12, datagrams12] = received(victim12, 3.0);
        state.counters["hello 12 x"] = bytes12 / double(hello12.data.size());
    }
}
BENCHMARK(BM_Amplification)
    ->ArgName("bots")
    ->Arg(0)
    ->Arg(31)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// Receiving 200 waiting datagrams of the junk mix with recvmmsg, 32 at a time,
// and nothing else.
void BM_BareReceive(benchmark::State& state) {
    UdpSocket receiver, sender;
    receiver.open(0, nullptr);
    sender.open(0, nullptr);
    std::vector<std::vector<uint8_t>> junk = junkMix(1, 200);
    std::vector<Datagram> out;
    for (std::vector<uint8_t>& d : junk) {
        out.push_back({{kLoopback, receiver.localPort()}, d.data(), d.size()});
    }
    uint8_t buffers[32][2048];
    Datagram batch[32];
    for (size_t i = 0; i < 32; ++i) batch[i].bytes = buffers[i];
    size_t received = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sender.sendMany(out.data(), out.size());
        state.ResumeTiming();
        while (size_t got = receiver.receiveMany(batch, 32, 2048)) received += got;
    }
    state.SetItemsProcessed(int64_t(received));
}
BENCHMARK(BM_BareReceive);

}  // namespace
