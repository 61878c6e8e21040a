/*
 * Parses qv-load arguments into LoadOptions. A bare argument names the server, and every option
 * consumes the next argument as its value. Each value is range-checked before the loop goes on.
 * Help returns as soon as it is seen, even after other arguments, and the first bad or unknown
 * option stops parsing with a message in error. Options that are not given keep the defaults of
 * LoadOptions. out may be partly filled when a usage error is returned.
 */
#include "load/load_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "shared/net/protocol.h"

const char* const kLoadUsage =
    "usage: qv-load HOST[:PORT] [--clients N] [--seconds S] [--loss P] [--dup P] [--reorder P]\n"
    "               [--seed S] [--protocol 11|12|13] [--latency MS] [--cheat KIND]\n"
    "  N simulated players join the server, download and decode its map, move and shoot,\n"
    "  and the run reports what they received\n"
    "  --clients N  players, each on a UDP socket of its own, 1 to 32 (default 31)\n"
    "  --seconds S  length of the run (default 10, at most 86400)\n"
    "  --loss P     share of datagrams dropped, each way, 0 to 0.9 (default 0)\n"
    "  --dup P      share of datagrams delivered twice, 0 to 1 (default 0)\n"
    "  --reorder P  share of datagrams held back behind later ones, 0 to 1 (default 0)\n"
    "  --seed S     seed of the simulated faults; a seed gives the same faults (default 1)\n"
    "  --protocol V 13 aims shots at what the player saw and says so, falling back to\n"
    "               12 and 11 on an older server; 12 joins with the address cookie,\n"
    "               falling back to 11; 11 joins the old way (default 13)\n"
    "  --latency MS round trip added to every player's link, half each way, 0 to 2000\n"
    "               (default 0)\n"
    "  --cheat KIND the first player cheats, to try the server's movement checks:\n"
    "               teleport (30 units every 2 s), speed (three times as fast) or\n"
    "               wall (straight on through walls)\n"
    "  exit status: 0 when every player joined, decoded the map, received at least 29\n"
    "  snapshots a second (29 x (1 - P) with --loss P) and every event once; 1 otherwise;\n"
    "  2 on a usage error\n";

namespace {

// Upper bounds for --seconds, --loss and --latency; readNumber accepts them inclusively.
constexpr double kMaxSeconds = 86400;
constexpr double kMaxLoss = 0.9;  // beyond it nothing could be measured
constexpr double kMaxLatencyMs = 2000;

// Accepts only text that is entirely one finite number within [low, high], and writes out only
// then. strtod also takes forms such as "1e2", so "--seconds 1e2" reads 100, while "inf" and "nan"
// fail the finiteness test.
bool readNumber(const std::string& text, double low, double high, double& out) {
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // For empty text end stays at the start and points at '\0', so the empty check keeps "" from
    // passing as 0.
    if (text.empty() || *end != '\0' || !std::isfinite(value) || value < low || value > high) {
        return false;
    }
    out = value;
    return true;
}

}  // namespace

LoadCommand readLoadOptions(const std::vector<std::string>& args, LoadOptions& out,
                            std::string& error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h" || arg == "--help") return LoadCommand::Help;
        // A lone "-", like any argument not starting with '-', is taken as the server.
        if (arg.size() < 2 || arg[0] != '-') {
            if (!out.server.empty()) {
                error = "one server only, not also '" + arg + "'";
                return LoadCommand::UsageError;
            }
            out.server = arg;
            continue;
        }
        // Every option needs a value, so an option in last place is a usage error.
        if (i + 1 >= args.size()) {
            error = arg + " needs a value";
            return LoadCommand::UsageError;
        }
        const std::string& value = args[++i];
        double number = 0;
        bool good = true;
        if (arg == "--clients") {
            good = readNumber(value, 1, double(net::kMaxPlayers), number) &&
                   number == std::floor(number);
            out.clients = int(number);
        } else if (arg == "--seconds") {
            good = readNumber(value, 0.001, kMaxSeconds, number);
            out.seconds = number;
        } else if (arg == "--loss") {
            // These three write straight into faults, and a rejected value leaves the field as it
            // was.
            good = readNumber(value, 0, kMaxLoss, out.faults.loss);
        } else if (arg == "--dup") {
            good = readNumber(value, 0, 1, out.faults.duplicate);
        } else if (arg == "--reorder") {
            good = readNumber(value, 0, 1, out.faults.reorder);
        } else if (arg == "--protocol") {
            good = value == "11" || value == "12" || value == "13";
            // The value is one of three exact strings here when good, so atoi yields 11, 12 or 13.
            out.protocol = uint16_t(std::atoi(value.c_str()));
        } else if (arg == "--latency") {
            good = readNumber(value, 0, kMaxLatencyMs, number);
            // Milliseconds become seconds: --latency 150 gives roundTrip 0.15.
            out.roundTrip = number / 1000.0;
        } else if (arg == "--cheat") {
            good = value == "teleport" || value == "speed" || value == "wall";
            out.cheat = value;
        } else if (arg == "--seed") {
            char* end = nullptr;
            errno = 0;
            unsigned long long seed = std::strtoull(value.c_str(), &end, 10);
            // strtoull would take a leading minus and wrap it, so a '-' is refused by hand, and
            // errno flags values too large for unsigned long long.
            good = !value.empty() && value[0] != '-' && *end == '\0' && errno == 0;
            out.faults.seed = seed;
        } else {
            error = "unknown option " + arg;
            return LoadCommand::UsageError;
        }
        if (!good) {
            error = "bad value '" + value + "' for " + arg;
            return LoadCommand::UsageError;
        }
    }
    // A server is required, even when every option was valid.
    if (out.server.empty()) {
        error = "no server given";
        return LoadCommand::UsageError;
    }
    return LoadCommand::Run;
}
