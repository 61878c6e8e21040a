// A full server from outside: qv-load's 31 simulated players against the real
// qv-server on loopback, on a perfect network and with 20% loss, duplicates and
// reordering of the players' own. Reported per run (a few seconds each; the
// machine is shared, so compare the figures as ratios within one run):
// - snapshots/s min, mean: per player, of the 30 the server sends a second;
// - p99 gap ms: between two snapshots a player received;
// - events lost: events a player was owed and never got (0 expected);
// - server CPU %, players CPU %: of one core, the server's from the system's
//   account of its process, the players' from their own.

#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "load/load_run.h"
#include "server_process.h"

namespace {

constexpr int kPlayers = 31;
constexpr double kSeconds = 5;

void BM_FullServer(benchmark::State& state) {
    double faults = double(state.range(0)) / 100;
    bench::ServerProcess server;
    uint16_t port = bench::startServer(server, {});
    if (port == 0) {
        state.SkipWithError("cannot start qv-server");
        return;
    }
    LoadOptions options;
    options.server = "127.0.0.1:" + std::to_string(port);
    options.clients = kPlayers;
    options.seconds = kSeconds;
    options.faults.loss = faults;
    options.faults.duplicate = faults;
    options.faults.reorder = faults;
    options.faults.seed = 1;
    for (auto _ : state) {
        std::ostringstream out, err;
        LoadFigures figures;
        double serverCpuBefore = server.cpuNanoseconds();
        int status = runLoad(options, out, err, &figures);
        double serverCpu = (server.cpuNanoseconds() - serverCpuBefore) / 1e9;
        if (status != 0) {
            state.SkipWithError(("qv-load failed:\n" + out.str() + err.str()).c_str());
            return;
        }
        state.counters["joined"] = figures.joined;
        state.counters["snapshots/s min"] = figures.minSnapshotRate;
        state.counters["snapshots/s mean"] = figures.meanSnapshotRate;
        state.counters["p99 gap ms"] = figures.p99GapMs;
        state.counters["events"] = double(figures.eventsDelivered);
        state.counters["events lost"] = double(figures.eventsLost);
        state.counters["server CPU %"] = serverCpu / figures.wallSeconds * 100;
        state.counters["players CPU %"] = figures.cpuSeconds / figures.wallSeconds * 100;
    }
}
BENCHMARK(BM_FullServer)
    ->ArgName("faults %")
    ->Arg(0)
    ->Arg(20)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
