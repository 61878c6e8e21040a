// The HTTP endpoint of the real server, scraped for /metrics as Prometheus does,
// alone and while slow clients, idle connections, header floods and live-page
// tabs press on it from addresses of their own. Compare the two: the ratio of
// their times, the slowest scrape of each (max_ms) and the server's peak
// resident size (peak_MB), and the late ticks the pressure caused.

#include "server/web/http_pressure.h"

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "server_process.h"

namespace {

using Clock = std::chrono::steady_clock;

uint16_t freeTcpPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

struct Served {
    bench::ServerProcess process;
    uint16_t http = 0;
    bool ok = false;
};

// One server for every benchmark of the run, with bots playing.
Served& served() {
    static Served s = [] {
        // The server writes its admin token into its working folder: not the source tree.
        std::filesystem::path folder =
            std::filesystem::temp_directory_path() / ("qv-bench-http-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        std::filesystem::current_path(folder);
        Served made;
        made.http = freeTcpPort();
        made.ok = bench::startServer(made.process, {"--bots", "8", "--http",
                                                    "127.0.0.1:" + std::to_string(made.http)}) != 0;
        return made;
    }();
    return s;
}

// A scrape over a fresh connection, as Prometheus makes after an idle one closed;
// the whole text, or "" when it was not a 200.
std::string scrape(uint16_t port) {
    int fd = web_test::connectFrom("127.0.0.1", port);
    if (fd < 0) return "";
    web_test::sendText(fd, "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                               "\r\nConnection: close\r\n\r\n");
    web_test::Received r = web_test::readUntilClosed(fd, 10);
    ::close(fd);
    return web_test::statusOf(r.text) == 200 ? r.text : "";
}

double lateTicks(const std::string& metrics) {
    size_t at = metrics.find("\nqv_late_ticks_total ");
    return at == std::string::npos ? -1 : std::strtod(metrics.c_str() + at + 21, nullptr);
}

void scrapes(benchmark::State& state, bool pressed) {
    Served& s = served();
    if (!s.ok) {
        state.SkipWithError("the server did not start");
        return;
    }
    web_test::PressureParties parties;
    parties.idleConnections = 2000;
    parties.headerFloods = 1000;  // one a second for as long as the benchmark runs
    parties.pageTabs = 8;
    std::optional<web_test::HttpPressure> pressure;
    if (pressed) {
        pressure.emplace(s.http, parties);
        std::this_thread::sleep_for(std::chrono::seconds(2));  // every party is at it
    }
    double late = lateTicks(scrape(s.http));
    double slowest = 0;
    int failed = 0;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        failed += scrape(s.http).empty();
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        slowest = std::max(slowest, seconds);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    state.counters["max_ms"] = slowest * 1000;
    state.counters["failed"] = failed;
    state.counters["late_ticks"] = lateTicks(scrape(s.http)) - late;
    state.counters["peak_MB"] = s.process.peakMegabytes();
    if (pressure) {
        pressure->stop();
        web_test::PressureResults r = pressure->results();
        state.counters["slow_cut"] = r.slowConnections;
        state.counters["slow_408"] = r.slowTimedOut;
        state.counters["slow_longest_s"] = r.longestSlow;
        state.counters["floods_431"] = r.floodsAnswered431;
        state.counters["floods"] = r.floodsSent;
        state.counters["tab_ok"] = r.tabAnswers;
        state.counters["tab_failed"] = r.tabFailures;
    }
}

void BM_MetricsScrapeQuiet(benchmark::State& state) {
    scrapes(state, false);
}
void BM_MetricsScrapeUnderPressure(benchmark::State& state) {
    scrapes(state, true);
}
BENCHMARK(BM_MetricsScrapeQuiet)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MetricsScrapeUnderPressure)
    ->UseManualTime()
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond);

}  // namespace
