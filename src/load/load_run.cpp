/*
 * Runs a load test against a game server. playLoad builds one SimulatedPlayer per client, all
 * sharing the LoadRun's ledger and gap histogram. It drives every player's frame at 60 Hz until
 * time is up and settles the ledger each second and once at the end. judgeLoad turns the players'
 * results and the ledger's counters into a verdict, and reportLoad prints that verdict with the
 * run's figures. runLoad resolves the server and calls these three in order, returning 1 on a
 * resolve failure, a socket failure or a failed verdict.
 */
#include "load/load_run.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "load/event_ledger.h"
#include "load/simulated_player.h"
#include "server/clock/steady_clock.h"
#include "shared/net/protocol.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kFrameSeconds = 1.0 / 60.0;
// judgeLoad scales this by each player's deliveredShare, so a share of 0.9 lowers the floor to
// 26.1.
constexpr double kRequiredRate = 29;  // snapshots a second, of the 30 the server sends

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string percent(double share) {
    // One decimal only when the percentage is not whole: 0.25 prints "25%" and 0.125 prints
    // "12.5%".
    return fixed(share * 100, share * 100 == double(int(share * 100)) ? 0 : 1) + "%";
}

// User plus system CPU time of this process, with whole seconds and microseconds summed
// separately.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Totals {
    int joined = 0;
    int decoded = 0;
    double minRate = 0;
    double meanRate = 0;
    uint64_t shots = 0;
    uint64_t hits = 0;
};

enum class RateOf { LastSecond, ServerTime, WallTime };

// Sums the players' counters and their rates of one kind. minRate starts from the first player's
// rate, not from zero, so it is the true minimum, and with no players both rates stay 0.
Totals totalsOf(const std::vector<std::unique_ptr<SimulatedPlayer>>& players, RateOf rateOf) {
    Totals t;
    double sum = 0;
    bool first = true;
    for (const auto& p : players) {
        t.joined += p->welcomed;
        t.decoded += p->mapDecoded;
        t.shots += p->shotsFired;
        t.hits += p->hitsConfirmed;
        double rate = rateOf == RateOf::LastSecond   ? double(p->snapshotsThisSecond)
                      : rateOf == RateOf::ServerTime ? p->snapshotRate()
                                                     : p->wallSnapshotRate();
        sum += rate;
        t.minRate = first ? rate : std::min(t.minRate, rate);
        first = false;
    }
    t.meanRate = players.empty() ? 0 : sum / double(players.size());
    return t;
}

// What a run leaves for its verdict and its report. The players hold references
// to the ledger and the histogram, so a run stays where it was made.
struct LoadRun {
    EventLedger ledger;
    GapHistogram gaps;
    std::vector<std::unique_ptr<SimulatedPlayer>> players;
    double wallSeconds = 0;
    double cpuSeconds = 0;
};

LoadCheat cheatNamed(const std::string& name) {
    if (name == "teleport") return LoadCheat::Teleport;
    if (name == "speed") return LoadCheat::Speed;
    if (name == "wall") return LoadCheat::Wall;
    return LoadCheat::None;
}

// Opens the players' sockets, announces the run, plays the frames at 60 Hz with a
// progress line a second, and lets every player leave. False, with the reason
// written to err, when a socket cannot be opened.
bool playLoad(const LoadOptions& options, const NetAddress& server, std::ostream& out,
              std::ostream& err, LoadRun& run) {
    std::vector<std::unique_ptr<SimulatedPlayer>>& players = run.players;
    EventLedger& ledger = run.ledger;
    // Players are made and opened one at a time, and the first socket failure returns at once.
    for (int i = 0; i < options.clients; ++i) {
        // Only the first player may cheat, and an empty or unrecognised name gives
        // LoadCheat::None.
        LoadCheat cheat = i == 0 ? cheatNamed(options.cheat) : LoadCheat::None;
        players.push_back(std::make_unique<SimulatedPlayer>(size_t(i), server, options.faults,
                                                            ledger, run.gaps, options.protocol,
                                                            options.roundTrip, cheat));
        std::string error;
        if (!players.back()->open(error)) {
            err << "qv-load: cannot open a socket: " << error << '\n';
            return false;
        }
    }

    out << "qv-load: " << options.clients << " players on " << server.toString() << " for "
        << fixed(options.seconds, options.seconds == double(int(options.seconds)) ? 0 : 1) << " s";
    if (options.faults.any()) {
        out << ", " << percent(options.faults.loss) << " loss, "
            << percent(options.faults.duplicate) << " duplicates, "
            << percent(options.faults.reorder) << " reordered (seed " << options.faults.seed << ")";
    }
    if (options.roundTrip > 0)
        out << ", " << fixed(options.roundTrip * 1000, 0) << " ms round trip";
    if (!options.cheat.empty())
        out << ", " << players.front()->name << " cheats: " << options.cheat;
    out << '\n' << std::flush;

    double cpuAtStart = cpuSeconds();
    Clock::time_point start = Clock::now();
    int64_t steadyAtStart = steadyNanoseconds();  // the same clock, for the frames' deadlines
    uint64_t frame = 0;
    int nextReport = 1;
    for (;;) {
        // Seconds since start, as a fraction, handed to every player's frame.
        double now = std::chrono::duration<double>(Clock::now() - start).count();
        if (now >= options.seconds) break;
        for (auto& p : players) p->frame(now);
        // The LastSecond rates read snapshotsThisSecond, and zeroing it after the line makes each
        // line cover one second; settling here keeps the ledger's memory bounded.
        if (now >= nextReport) {
            Totals t = totalsOf(players, RateOf::LastSecond);
            ledger.settle();
            out << "[" << nextReport << " s] joined " << t.joined << "/" << options.clients
                << ", maps decoded " << t.decoded << ", snapshots/s min " << fixed(t.minRate, 0)
                << " mean " << fixed(t.meanRate, 1) << ", events " << ledger.delivered << ", shots "
                << t.shots << ", hits " << t.hits << '\n'
                << std::flush;
            for (auto& p : players) p->snapshotsThisSecond = 0;
            ++nextReport;
        }
        // Frame k is due at start plus k/60 s, so frame 60 is due at 1 s whatever the earlier
        // frames took.
        ++frame;
        // Absolute deadlines; a late frame starts the next at once.
        sleepUntil(steadyAtStart + int64_t(double(frame) * kFrameSeconds * 1e9));
    }
    // Wall and CPU time are taken before the players leave, so leaving is not counted.
    run.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.cpuSeconds = cpuSeconds() - cpuAtStart;
    for (size_t i = 0; i < players.size(); ++i) {
        // Players never welcomed leave the ledger first, because settle does nothing while an
        // active player has not joined.
        if (!players[i]->welcomed) ledger.leave(i);
        // Players in the Failed phase are not asked to leave.
        if (players[i]->phase != SimulatedPlayer::Phase::Failed) players[i]->leave();
    }
    ledger.settle();
    return true;
}

// Whether the run passed: every player joined, decoded the map and received its
// snapshots at the required rate, and every event came once.
struct LoadVerdict {
    bool pass = true;
    std::vector<std::string> problems;  // "<player>: <what went wrong>", in player order
};

LoadVerdict judgeLoad(const LoadRun& run) {
    LoadVerdict verdict;
    for (const auto& p : run.players) {
        std::string problem;
        // Only the first problem found for each player is listed, in this order of checks.
        if (!p->failure.empty()) {
            problem = p->failure;
        } else if (!p->welcomed) {
            problem = "not welcomed";
        } else if (!p->mapDecoded) {
            problem = "map not downloaded";
        } else if (p->snapshotRate() < kRequiredRate * p->deliveredShare()) {
            problem = "only " + fixed(p->snapshotRate(), 1) + " snapshots a second, below " +
                      fixed(kRequiredRate * p->deliveredShare(), 1);
        }
        if (!problem.empty()) {
            verdict.problems.push_back(p->name + ": " + problem);
            verdict.pass = false;
        }
    }
    // Lost or conflicting events fail the run without a per-player line, and the report shows
    // their counts.
    if (run.ledger.lost > 0 || run.ledger.conflicting > 0) verdict.pass = false;
    return verdict;
}

// The summary: the verdict's problems, the figures of the run and the result line.
void reportLoad(const LoadOptions& options, const LoadRun& run, const LoadVerdict& verdict,
                std::ostream& out, LoadFigures* figures) {
    const EventLedger& ledger = run.ledger;
    // Server-time rates feed the report's figures, and wall-time rates are printed beside them.
    Totals t = totalsOf(run.players, RateOf::ServerTime);
    Totals wallRates = totalsOf(run.players, RateOf::WallTime);
    size_t mapBytes = 0;
    double downloadSum = 0, downloadMax = 0;
    uint64_t dropped = 0, duplicated = 0, reordered = 0, datagrams = 0;
    for (const auto& p : run.players) {
        if (p->mapDecoded) {
            // Map size comes from the last player that decoded the map.
            mapBytes = p->mapBytes;
            downloadSum += p->downloadSeconds;
            downloadMax = std::max(downloadMax, p->downloadSeconds);
        }
        // Both link directions of every player are summed.
        for (const net::LossyLink* link : {&p->inbound, &p->outbound}) {
            datagrams += link->counts().received;
            dropped += link->counts().dropped;
            duplicated += link->counts().duplicated;
            reordered += link->counts().reordered;
        }
    }
    for (const std::string& problem : verdict.problems) out << problem << '\n';

    out << "players joined: " << t.joined << " of " << options.clients << ", map decoded by "
        << t.decoded << '\n';
    if (t.decoded > 0) {
        // The mean download time is over the players that decoded the map only.
        out << "map: " << mapBytes << " bytes, downloaded in "
            << fixed(downloadSum / t.decoded * 1000, 1) << " ms mean, "
            << fixed(downloadMax * 1000, 1) << " ms max\n";
    }
    out << "snapshots per second per player: min " << fixed(t.minRate, 1) << ", mean "
        << fixed(t.meanRate, 1) << " of server time; min " << fixed(wallRates.minRate, 1)
        << ", mean " << fixed(wallRates.meanRate, 1) << " of wall time\n";
    out << "gap between snapshots: p99 " << fixed(run.gaps.percentileMs(0.99), 1) << " ms, max "
        << fixed(run.gaps.percentileMs(1.0), 1) << " ms\n";
    out << "events: " << ledger.delivered << " delivered once each, " << ledger.lost << " lost, "
        << ledger.conflicting << " delivered twice under one id";
    if (ledger.late > 0) out << ", " << ledger.late << " out of order";
    out << '\n';
    out << "shots fired: " << t.shots << ", hits confirmed: " << t.hits;
    if (t.shots > 0) out << " (" << percent(double(t.hits) / double(t.shots)) << " confirmed)";
    out << '\n';
    if (options.faults.any()) {
        out << "simulated network: " << datagrams << " datagrams, " << dropped << " dropped, "
            << duplicated << " duplicated, " << reordered << " reordered\n";
    }
    out << "cpu of qv-load: " << fixed(run.cpuSeconds, 2) << " s, "
        << fixed(run.cpuSeconds / run.wallSeconds * 100, 1) << "% of one core\n";
    out << (verdict.pass ? "result: pass" : "result: FAIL") << '\n' << std::flush;
    // figures is optional, and a null pointer only skips filling it.
    if (figures) {
        figures->joined = t.joined;
        figures->decoded = t.decoded;
        figures->minSnapshotRate = t.minRate;
        figures->meanSnapshotRate = t.meanRate;
        figures->p99GapMs = run.gaps.percentileMs(0.99);
        figures->eventsDelivered = ledger.delivered;
        figures->eventsLost = ledger.lost;
        figures->eventsConflicting = ledger.conflicting;
        figures->cpuSeconds = run.cpuSeconds;
        figures->wallSeconds = run.wallSeconds;
    }
}

}  // namespace

int runLoad(const LoadOptions& options, std::ostream& out, std::ostream& err,
            LoadFigures* figures) {
    NetAddress server;
    // The default port applies when the server is given without one.
    if (!NetAddress::parse(options.server, net::kDefaultPort, server)) {
        err << "qv-load: cannot resolve '" << options.server << "'\n";
        return 1;
    }
    LoadRun run;
    // A socket failure has already been written to err by playLoad.
    if (!playLoad(options, server, out, err, run)) return 1;
    const LoadVerdict verdict = judgeLoad(run);
    reportLoad(options, run, verdict, out, figures);
    return verdict.pass ? 0 : 1;
}
