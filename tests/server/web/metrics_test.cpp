// The metrics text: accepted by the real promtool, every family present with
// its HELP and TYPE, and the figures those of the status.

#include "server/web/metrics.h"

#include <gtest/gtest.h>

#include "server/web/web_fixture.h"

namespace {

using web_test::sample;

// Builds the text from the fixture's sample status, fixed process figures and HTTP counters. The
// cases below read these numbers back, so the 4 and the 2 set here reappear as the /status 200 and
// /admin 401 series.
std::string sampleText() {
    ProcessStats process{12.5, 4096000, 1700000000};
    EndpointCounters endpoint;
    // Counters are indexed first by route, then by httpStatusIndex of the code. A cell left at
    // zero still appears in the text, as /metrics 200 is expected to read 0 below.
    endpoint.requests[size_t(Route::Status)][httpStatusIndex(200)] = 4;
    endpoint.requests[size_t(Route::Admin)][httpStatusIndex(401)] = 2;
    // Kept equal to the two refused /admin requests, since qv_http_unauthorized_total is checked
    // to read 2.
    endpoint.unauthorized = 2;
    // With true the process_ families are written; the escaping test passes false and expects no
    // process_ line at all.
    return metricsText(web_test::sampleStatus(), process, true, endpoint);
}

TEST(Metrics, PromtoolAcceptsTheText) {
    // Passes only with exit status 0 and nothing on either stream, so a lint warning fails the
    // test as surely as a parse error.
    ProcessResult checked = web_test::promtoolCheck(sampleText());
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    EXPECT_EQ(checked.out + checked.err, "");  // no lint remarks either
}

TEST(Metrics, EveryFamilyHasHelpAndTypeOnce) {
    std::string text = sampleText();
    const char* const families[] = {"qv_players",
                                    "qv_player_slots",
                                    "qv_tick_duration_seconds",
                                    "qv_late_ticks_total",
                                    "qv_datagrams_received_total",
                                    "qv_received_bytes_total",
                                    "qv_datagrams_sent_total",
                                    "qv_sent_bytes_total",
                                    "qv_datagrams_dropped_total",
                                    "qv_movement_refused_total",
                                    "qv_events_queued_total",
                                    "qv_snapshots_sent_total",
                                    "qv_match_time_left_seconds",
                                    "qv_intermission",
                                    "qv_map_info",
                                    "qv_release_info",
                                    "qv_update_ready",
                                    "qv_log_lines_dropped_total",
                                    "qv_unanswered_connections_total",
                                    "qv_http_requests_total",
                                    "qv_http_unauthorized_total",
                                    "qv_connects_total",
                                    "qv_disconnects_total",
                                    "qv_kicks_total",
                                    "qv_bans_total",
                                    "qv_client_rtt_seconds",
                                    "qv_client_loss_ratio",
                                    "process_cpu_seconds_total",
                                    "process_resident_memory_bytes",
                                    "process_start_time_seconds"};
    for (const char* family : families) {
        // The trailing space keeps a family from matching a longer family name that begins with
        // it.
        std::string help = std::string("# HELP ") + family + " ";
        std::string type = std::string("# TYPE ") + family + " ";
        EXPECT_NE(text.find(help), std::string::npos) << family;
        // find equal to rfind means the HELP line occurs exactly once; TYPE is only required to be
        // present.
        EXPECT_EQ(text.find(help), text.rfind(help)) << family;
        EXPECT_NE(text.find(type), std::string::npos) << family;
    }
}

TEST(Metrics, FiguresAreThoseOfTheStatus) {
    // The leading newline gives the first line a newline before it, like every other line, so a
    // series anchored at a line start is found there too.
    std::string text = "\n" + sampleText();
    struct Case {
        std::string series;
        double value;
    };
    // The sample status has 5 queries of 45 bytes, which is 9 bytes each, and 5 server_info
    // answers, one per query. In each histogram the +Inf bucket equals _count. The tick buckets go
    // from 4 at 0.1 to 5 at +Inf, so one tick took longer than 0.1 s.
    const Case cases[] = {
        {"qv_players{kind=\"human\"}", 1},
        {"qv_players{kind=\"bot\"}", 1},
        {"qv_player_slots", 32},
        {"qv_datagrams_received_total{type=\"query\"}", 5},
        {"qv_received_bytes_total{type=\"query\"}", 45},
        {"qv_datagrams_received_total{type=\"other\"}", 2},
        {"qv_received_bytes_total{type=\"other\"}", 10},
        {"qv_datagrams_received_total{type=\"hello\"}", 0},
        {"qv_datagrams_sent_total{type=\"server_info\"}", 5},
        {"qv_sent_bytes_total{type=\"server_info\"}", 290},
        {"qv_datagrams_dropped_total{reason=\"bad_header\"}", 7},
        {"qv_datagrams_dropped_total{reason=\"queue_full\"}", 0},
        {"qv_datagrams_dropped_total{reason=\"banned\"}", 0},
        {"qv_datagrams_dropped_total{reason=\"rate_limited\"}", 5},
        {"qv_movement_refused_total{reason=\"speed\"}", 3},
        {"qv_movement_refused_total{reason=\"solid\"}", 0},
        {"qv_unanswered_connections_total", 2},
        {"qv_events_queued_total", 11},
        {"qv_snapshots_sent_total", 13},
        {"qv_late_ticks_total", 1},
        // Buckets count every tick at most their bound: cumulative.
        {"qv_tick_duration_seconds_bucket{le=\"0.000025\"}", 0},
        {"qv_tick_duration_seconds_bucket{le=\"0.0001\"}", 1},
        {"qv_tick_duration_seconds_bucket{le=\"0.0005\"}", 2},
        {"qv_tick_duration_seconds_bucket{le=\"0.0025\"}", 3},
        {"qv_tick_duration_seconds_bucket{le=\"0.025\"}", 4},
        {"qv_tick_duration_seconds_bucket{le=\"0.1\"}", 4},
        {"qv_tick_duration_seconds_bucket{le=\"+Inf\"}", 5},
        {"qv_tick_duration_seconds_count", 5},
        {"qv_match_time_left_seconds", 125.75},
        {"qv_intermission", 0},
        {"qv_map_info{map=\"arena\"}", 1},
        {"qv_release_info{release=\"release-7\"}", 1},
        {"qv_update_ready", 0},
        {"qv_log_lines_dropped_total", 4},
        {"qv_http_requests_total{path=\"/status\",code=\"200\"}", 4},
        {"qv_http_requests_total{path=\"/metrics\",code=\"200\"}", 0},
        {"qv_http_requests_total{path=\"/admin\",code=\"401\"}", 2},
        {"qv_http_unauthorized_total", 2},
        {"qv_connects_total", 6},
        {"qv_disconnects_total{reason=\"timed_out\"}", 2},
        {"qv_disconnects_total{reason=\"kicked\"}", 1},
        {"qv_disconnects_total{reason=\"left\"}", 0},
        {"qv_kicks_total", 1},
        {"qv_bans_total", 3},
        {"qv_client_rtt_seconds_bucket{le=\"0.005\"}", 1},
        {"qv_client_rtt_seconds_bucket{le=\"0.05\"}", 2},
        {"qv_client_rtt_seconds_bucket{le=\"0.25\"}", 2},
        {"qv_client_rtt_seconds_bucket{le=\"+Inf\"}", 3},
        {"qv_client_loss_ratio_bucket{le=\"0\"}", 2},
        {"qv_client_loss_ratio_bucket{le=\"0.05\"}", 3},
        {"qv_client_loss_ratio_count", 3},
        {"process_cpu_seconds_total", 12.5},
        {"process_resident_memory_bytes", 4096000},
        {"process_start_time_seconds", 1700000000},
    };
    // EXPECT_DOUBLE_EQ allows only a few units in the last place, so each printed figure must
    // parse to the stated value.
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(sample(text, c.series), c.value) << c.series;
    // The sum of tick durations is compared within 1e-9, because adding binary fractions need not
    // land exactly on 0.5219.
    EXPECT_NEAR(sample(text, "qv_tick_duration_seconds_sum"), 0.5219, 1e-9);
}

// rate() over a counter printed in five digits moves in steps: every figure is
// written so that it reads back as exactly the number counted.
TEST(Metrics, NumbersReadBackExactly) {
    ServerStatus status = web_test::sampleStatus();
    status.counters.eventsQueued = 429260;
    // Index 36 is the snapshot type, as packetTypeLabel(36) shows below. 123456789012345678 lies
    // above 2^53 and is not a multiple of 16, so no double holds it, and the counter must be
    // printed from its integer.
    status.counters.bytesOut[36] = 123456789012345678;
    // This float widened to double is 0.10000000149011612, which the text must show in full rather
    // than as 0.1.
    status.timeLeft = 0.1f;
    // As a double, 0.1 + 0.2 is 0.30000000000000004; the expected text is the shortest digits that
    // read back as that double.
    ProcessStats process{0.1 + 0.2, 123456789, 1700000000.25};
    std::string text = metricsText(status, process, true, EndpointCounters{});
    for (const char* line : {"\nqv_events_queued_total 429260\n",
                             "\nqv_sent_bytes_total{type=\"snapshot\"} 123456789012345678\n",
                             "\nqv_match_time_left_seconds 0.10000000149011612\n",
                             "\nprocess_cpu_seconds_total 0.30000000000000004\n",
                             "\nprocess_resident_memory_bytes 123456789\n",
                             "\nprocess_start_time_seconds 1700000000.25\n",
                             "\nqv_tick_duration_seconds_bucket{le=\"0.000025\"} 0\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    // No figure, however large, may fall back to exponent notation.
    EXPECT_EQ(text.find("e+"), std::string::npos) << "no exponents";
}

TEST(Metrics, LabelValuesAreEscapedAndTheTextStaysValid) {
    ServerStatus status = web_test::sampleStatus();
    // Inside the label, the quote, the backslash and the newline must come out as backslash-quote,
    // a doubled backslash and backslash-n.
    status.map = "odd \"map\" \\ name\nline";
    // In intermission the match clock reads 0, even though the sample status leaves 125.75
    // seconds.
    status.intermission = true;
    std::string text = "\n" + metricsText(status, ProcessStats{}, false, EndpointCounters{});
    EXPECT_EQ(sample(text, "qv_map_info{map=\"odd \\\"map\\\" \\\\ name\\nline\"}"), 1);
    EXPECT_EQ(sample(text, "qv_match_time_left_seconds"), 0);  // no match clock runs
    EXPECT_EQ(sample(text, "qv_intermission"), 1);
    EXPECT_EQ(text.find("process_"), std::string::npos);  // the system did not tell
    // The newline added for the look-ups is cut off before promtool sees the text.
    ProcessResult checked = web_test::promtoolCheck(text.substr(1));
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
}

TEST(Metrics, PacketTypeLabelsNameEveryProtocolTypeAndNothingElse) {
    int named = 0;
    // Every byte value from 0 to 255 is tried. Exactly 13 of them map to a label other than
    // "other".
    for (int type = 0; type < 256; ++type) {
        named += std::string(packetTypeLabel(uint8_t(type))) != "other";
    }
    EXPECT_EQ(named, 13);
    EXPECT_STREQ(packetTypeLabel(36), "snapshot");
    EXPECT_STREQ(packetTypeLabel(3), "map_request");
}

}  // namespace
