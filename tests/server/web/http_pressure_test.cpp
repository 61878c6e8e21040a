// The real qv-server's endpoint under slow, silent and greedy clients at once,
// each from addresses of its own: a scraper on another address is answered
// every second all the while, the slow clients are cut at the request deadline
// and the flood of headers is refused without the memory it asks for. (Times
// are wide, against hangs only; bench/http_pressure.cpp measures them.)

#include "server/web/http_pressure.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "server/web/server_web_fixture.h"

namespace {

using web_test::ServerWebTest;

// The largest resident size the process has had, in bytes, from /proc.
double peakResidentBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) * 1024;
    }
    return -1;
}

TEST_F(ServerWebTest, ScrapesAreAnsweredWhileSlowIdleAndFloodingClientsPress) {
    web_test::PressureParties parties;  // 8 slow, 500 idle, one 200,000-header request
    web_test::HttpPressure pressure(uint16_t(httpPort), parties);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // all parties are at it
    for (int scrape = 0; scrape < 9; ++scrape) {
        ProcessResult r = web_test::curl({"--max-time", "2", "-o", "/dev/null", "-w",
                                          "%{time_total} %{http_code}", url("/metrics")});
        std::istringstream printed(r.out);
        double seconds = 0;
        int status = 0;
        printed >> seconds >> status;
        EXPECT_EQ(status, 200) << "scrape " << scrape << ": " << r.err;
        EXPECT_LT(seconds, 2.0) << "scrape " << scrape;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    pressure.stop();
    web_test::PressureResults results = pressure.results();

    // Each slow client was cut once at least, with a 408, well before its bytes ran out.
    EXPECT_GE(results.slowConnections, parties.slowClients);
    EXPECT_EQ(results.slowTimedOut, results.slowConnections);
    EXPECT_LT(results.longestSlow, 7.5);
    EXPECT_EQ(results.floodsSent, 1);
    EXPECT_EQ(results.floodsAnswered431, 1);
    // 1.6 MB of headers were sent; the process never held them (it starts near 10 MB).
    EXPECT_LT(peakResidentBytes(server.process->pid()), 64e6);

    std::string metrics = this->metrics();
    EXPECT_GE(web_test::sample(metrics, "qv_http_requests_total{path=\"/status\",code=\"408\"}"),
              parties.slowClients);
}

}  // namespace
