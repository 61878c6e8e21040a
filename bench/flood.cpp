// The real qv-server under a junk flood on loopback: a few well-behaved players
// send a state and a query every frame while one sender floods the port with
// junk at a fixed rate. Reported per rate (one run of a few seconds each; the
// machine is shared, so compare the figures as ratios within one run):
// - good lost %: queries of the players that got no answer, in the steady flood
//   and in its first second (a query travels with the states and shots of the
//   same players, so its loss is theirs);
// - snapshots/s: per player, 30 expected;
// - server CPU %: of one core, from the system's account of the server process;
// - CPU/junk us: the server's CPU beyond the run without junk, per junk datagram;
// - kernel drops: datagrams the system dropped on the server's socket;
// - peak MB: the server's peak resident memory (VmHWM).
// BM_Amplification: the bytes a spoofed hello or query makes the server send to
// the address it names, as multiples of the bytes sent.
// BM_BareReceive is the floor: receiving datagrams with recvmmsg and nothing else.
// QV_BENCH_SERVER=path runs another build of the server (an older one, to compare).

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/socket/udp_socket.h"
#include "server_process.h"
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

std::vector<uint8_t> packet(net::PacketType type, const std::vector<uint8_t>& body = {}) {
    ByteWriter w;
    net::writeHeader(w, type);
    w.data.insert(w.data.end(), body.begin(), body.end());
    return w.data;
}

struct Player {
    UdpSocket socket;
    uint32_t stateSequence = 0;
    size_t snapshots = 0;
};

// Floods the server with datagrams at a fixed rate until stopped.
void flood(uint16_t port, double rate, bool goodHeader, std::atomic<bool>& stop,
           std::atomic<uint64_t>& sent) {
    UdpSocket socket;
    socket.open(0, nullptr);
    // Junk that fails the header check, or a state from a stranger.
    std::vector<uint8_t> bytes(64, 0xA5);
    if (goodHeader) {
        bytes = packet(net::PacketType::State);
        bytes.resize(36, 0);
    }
    std::vector<Datagram> batch(256, Datagram{{kLoopback, port}, bytes.data(), bytes.size()});
    Clock::time_point start = Clock::now();
    uint64_t done = 0;
    while (!stop) {
        uint64_t due = uint64_t(rate * secondsSince(start));
        while (done < due) {
            size_t count = size_t(std::min<uint64_t>(due - done, batch.size()));
            socket.sendMany(batch.data(), count);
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

void BM_Flood(benchmark::State& state) {
    double rate = double(state.range(0));
    bool goodHeader = state.range(1) != 0;
    ServerProcess server;
    uint16_t port = startServer(server, {});
    if (port == 0) {
        state.SkipWithError("cannot start qv-server");
        return;
    }
    NetAddress serverAddress{kLoopback, port};

    std::vector<Player> players(kPlayers);
    uint8_t buffer[2048];
    NetAddress from;
    // Join, retrying when a hello or its welcome is lost.
    for (Player& p : players) {
        p.socket.open(0, nullptr);
        ByteWriter hello;
        net::writeHeader(hello, net::PacketType::Hello);
        net::Hello{}.write(hello);
        bool welcomed = false;
        for (int attempt = 0; attempt < 100 && !welcomed; ++attempt) {
            p.socket.sendTo(serverAddress, hello.data.data(), hello.data.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            int32_t size;
            while ((size = p.socket.receiveFrom(from, buffer, sizeof buffer)) >= 0) {
                welcomed |= size > 4 && buffer[4] == uint8_t(net::PacketType::Welcome);
            }
        }
        if (!welcomed) {
            state.SkipWithError("a player was not welcomed");
            return;
        }
    }

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> junkSent{0};
    std::thread flooder;
    for (auto _ : state) {
        double dropsBefore = kernelDrops(port);
        flooder = std::thread(flood, port, rate, goodHeader, std::ref(stop), std::ref(junkSent));
        Clock::time_point start = Clock::now();
        uint32_t nextToken = 1;
        uint32_t firstSteadyToken = 0;
        std::vector<bool> answered;
        double cpuSteadyStart = 0;
        uint64_t junkSteadyStart = 0;
        size_t snapshotsSteadyStart = 0;
        double frame = 0;
        double total = kWarmSeconds + kSteadySeconds;
        while (secondsSince(start) < total + 0.2) {
            double now = secondsSince(start);
            if (firstSteadyToken == 0 && now >= kWarmSeconds) {
                firstSteadyToken = nextToken;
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
                    net::writeHeader(q, net::PacketType::Query);
                    net::Query{nextToken++}.write(q);
                    p.socket.sendTo(serverAddress, q.data.data(), q.data.size());
                }
                answered.resize(nextToken, false);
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
                    net::ServerInfo info;
                    if (type == net::PacketType::ServerInfo && info.read(r) &&
                        info.token < answered.size()) {
                        answered[info.token] = true;
                    }
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        double cpuEnd = server.cpuNanoseconds();
        stop = true;
        flooder.join();
        uint64_t junk = junkSent - junkSteadyStart;

        size_t lostWarm = 0, lostSteady = 0;
        for (uint32_t t = 1; t < nextToken; ++t) {
            if (answered[t]) continue;
            (t < firstSteadyToken ? lostWarm : lostSteady) += 1;
        }
        size_t snapshots = 0;
        for (Player& p : players) snapshots += p.snapshots;
        double cpuPerSecond = (cpuEnd - cpuSteadyStart) / kSteadySeconds;
        if (rate == 0) gBaselineCpuPerSecond = cpuPerSecond;
        state.counters["good lost %"] =
            100.0 * double(lostSteady) / double(nextToken - firstSteadyToken);
        state.counters["good lost first s %"] =
            100.0 * double(lostWarm) / double(firstSteadyToken - 1);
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
    ->ArgNames({"junk/s", "good header"})
    ->Args({0, 0})
    ->Args({20000, 0})
    ->Args({100000, 0})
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
        // Snapshots and rosters flow until the server gives up after 6 s of silence.
        auto [bytes, datagrams] = received(victim, 7.0);
        double helloSize = double(hello.data.size());
        state.counters["hello x"] = bytes / helloSize;
        state.counters["hello x wire"] = (bytes + kHeaders * datagrams) / (helloSize + kHeaders);
        state.counters["hello datagrams"] = datagrams;
    }
}
BENCHMARK(BM_Amplification)
    ->ArgName("bots")
    ->Arg(0)
    ->Arg(31)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// Receiving 200 waiting datagrams with recvmmsg, 32 at a time, and nothing else.
void BM_BareReceive(benchmark::State& state) {
    UdpSocket receiver, sender;
    receiver.open(0, nullptr);
    sender.open(0, nullptr);
    std::vector<uint8_t> junk(64, 0xA5);
    std::vector<Datagram> out(200, Datagram{{kLoopback, receiver.localPort()}, junk.data(), 64});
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
