/*
 * Parses qv-query's arguments and runs the queries, writing one line or JSON object per server to
 * out and problems to err. Options and servers may come in any order. The first bad argument stops
 * parsing with status 2 before the network is used. All servers are queried together, and their
 * results are printed in the order they were given.
 */
#include "query/query_command.h"

#include <cmath>
#include <cstdlib>

#include "query/query_output.h"
#include "query/server_query.h"

const char* const kQueryUsage =
    "usage: qv-query [--timeout S] [--json] HOST[:PORT]...\n"
    "  asks each game server for its name, mode, map, players, time left and release\n"
    "  --timeout S  seconds to wait for the answers (default 1, at most 60)\n"
    "  --json       one JSON object per server instead of one line\n"
    "  exit status: 0 when every server answered, 1 when one did not, 2 on a usage error\n";

namespace {

constexpr double kMaxTimeout = 60;

// Every usage error prints the problem followed by the whole usage text.
int usageError(std::ostream& err, const std::string& problem) {
    err << "qv-query: " << problem << "\n" << kQueryUsage;
    return 2;
}

}  // namespace

int runQueryCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    double timeout = 1;
    bool json = false;
    std::vector<std::string> servers;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Help returns at once, even when later arguments would be bad.
        if (arg == "-h" || arg == "--help") {
            out << kQueryUsage;
            return 0;
        } else if (arg == "--json") {
            json = true;
        } else if (arg == "--timeout") {
            if (i + 1 >= args.size()) return usageError(err, "--timeout needs a value");
            const std::string& value = args[++i];
            char* end = nullptr;
            timeout = std::strtod(value.c_str(), &end);
            // end must reach the string's end, so "2s" is refused; NaN and infinity fail isfinite,
            // and the accepted range is above 0 up to 60.
            if (value.empty() || *end != '\0' || !std::isfinite(timeout) || timeout <= 0 ||
                timeout > kMaxTimeout) {
                return usageError(err, "bad timeout '" + value + "'");
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usageError(err, "unknown option " + arg);
        } else if (hasBadPort(arg)) {
            return usageError(err, "bad port in '" + arg + "'");
        } else {
            servers.push_back(arg);
        }
    }
    if (servers.empty()) return usageError(err, "no server given");

    int status = 0;
    for (const QueryResult& result : queryServers(servers, timeout)) {
        out << (json ? queryJson(result) : queryLine(result)) << '\n';
        // Every server is still printed; one missing answer only turns the status to 1.
        if (!result.answered) status = 1;
    }
    out.flush();
    return status;
}
