#pragma once

// What the endpoint's tests share: a status with every kind of figure filled in,
// the real promtool over a metrics text, and curl against a real endpoint.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "server/core/server_status.h"
#include "support/run_process.h"
#include "support/temp_folder.h"

namespace web_test {

// Two players, a vote, traffic of several types and a few ticks.
inline ServerStatus sampleStatus() {
    ServerStatus s;
    s.name = "Test \"server\"";
    s.port = 27777;
    s.mode = "ffa";
    s.map = "arena";
    s.mapRevision = 3;
    s.protocol = 11;
    s.release = "release-7";
    s.slots = 32;
    s.humans = 1;
    s.bots = 1;
    s.timeLeft = 125.75f;
    s.scoreLimit = 30;
    s.uptime = 42.5;
    PlayerStatus human;
    human.id = 0;
    human.name = "ann";
    human.address = "127.0.0.1:40000";
    human.lastHeard = 0.25;
    human.score = 3;
    human.kills = 3;
    human.deaths = 1;
    human.alive = true;
    human.health = 75;
    human.x = 1.5f;
    human.y = 0;
    human.z = -2.25f;
    human.yaw = 90;
    human.roundTrip = 0.042;
    human.loss = 0.01;
    PlayerStatus bot;
    bot.id = 1;
    bot.name = "Bot 1";
    bot.bot = true;
    bot.deaths = 3;
    bot.x = 10;
    bot.z = 4;
    s.players = {human, bot};
    ServerCounters& c = s.counters;
    c.datagramsIn[1] = 5;  // queries
    c.bytesIn[1] = 45;
    c.datagramsIn[200] = 2;  // a type the protocol does not use
    c.bytesIn[200] = 10;
    c.datagramsOut[32] = 5;
    c.bytesOut[32] = 290;
    c.dropped[size_t(DropReason::BadHeader)] = 7;
    c.eventsQueued = 11;
    c.snapshotsSent = 13;
    c.lateTicks = 1;
    s.logLinesDropped = 4;
    s.unansweredConnections = 2;
    c.dropped[size_t(DropReason::RateLimited)] = 5;
    for (double t : {0.0001, 0.0003, 0.0015, 0.02, 0.5}) c.tickDuration.add(t, kTickBounds);
    for (double t : {0.004, 0.03, 0.3}) c.clientRoundTrip.add(t, kRoundTripBounds);
    for (double loss : {0.0, 0.0, 0.05}) c.clientLoss.add(loss, kLossBounds);
    c.connects = 6;
    c.disconnects[size_t(DisconnectReason::TimedOut)] = 2;
    c.disconnects[size_t(DisconnectReason::Kicked)] = 1;
    c.kicks = 1;
    c.bans = 3;
    return s;
}

// promtool check metrics over text: its exit status and what it said.
inline ProcessResult promtoolCheck(const std::string& text) {
    TempFolder folder;
    std::ofstream(folder / "metrics.txt") << text;
    return runProcess("sh",
                      {"-c", "promtool check metrics < \"$0\"", (folder / "metrics.txt").string()});
}

// curl with its arguments, printing the status code on a line of its own after the body.
inline ProcessResult curl(std::vector<std::string> args) {
    std::vector<std::string> all{"-sS", "--max-time", "20", "-w", "\n%{http_code}"};
    all.insert(all.end(), args.begin(), args.end());
    return runProcess("curl", all);
}

// The body and the status code of what curl printed.
struct Answer {
    std::string body;
    int status = 0;
};
inline Answer answerOf(const ProcessResult& r) {
    Answer a;
    size_t cut = r.out.rfind('\n');
    if (cut == std::string::npos) return a;
    a.body = r.out.substr(0, cut);
    a.status = std::atoi(r.out.c_str() + cut + 1);
    return a;
}

// The value of one sample line ("name{labels} value") of a metrics text; -1 without it.
inline double sample(const std::string& text, const std::string& series) {
    size_t at = text.find("\n" + series + " ");
    if (at == std::string::npos) return -1;
    return std::strtod(text.c_str() + at + 1 + series.size() + 1, nullptr);
}

// Evaluates a Python expression over the JSON text, read as `s`, and returns
// what print() makes of it, without the line feed.
inline std::string pythonOver(const std::string& json, const std::string& expression) {
    TempFolder folder;
    std::ofstream(folder / "in.json") << json;
    ProcessResult r = runProcess(
        "python3",
        {"-c", "import json,sys; s=json.load(open(sys.argv[1])); print(" + expression + ")",
         (folder / "in.json").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
}

}  // namespace web_test
