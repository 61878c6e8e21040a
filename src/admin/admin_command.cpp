/*
 * Runs qv-admin. Leading options choose the socket and JSON output, and the remaining arguments
 * join into one command. An AdminClient sends that command, or else every non-blank line of the
 * input stream. With JSON, each command is prefixed with kJsonWord and show judges success from
 * the reply's start. A failed connect or ask ends the run at once with status 2, while an error
 * reply only sets status 1 and the console goes on.
 */
#include "admin/admin_command.h"

#include "admin/admin_client.h"
#include "server/admin/admin_wire.h"

const char* const kAdminUsage =
    "qv-admin [--socket PATH] [--json] [COMMAND [ARGS...]]\n"
    "  --socket PATH  the server's admin socket (default: qv-admin.sock in this folder)\n"
    "  --json         each reply as one JSON object, for scripts\n"
    "Sends COMMAND to the running server and prints its reply; without one, reads\n"
    "commands from standard input, one a line. 'help' lists the commands.\n"
    "Exit status: 0 when every command succeeded, 1 when one failed, 2 on a usage\n"
    "error or when the socket cannot be reached.\n";

namespace {

// Prints a reply the way a person or a script wants it; false when it is an error.
bool show(const std::string& reply, bool json, std::ostream& out, std::ostream& err) {
    if (json) {
        out << reply << std::flush;
        // In JSON mode only a reply beginning with {"ok":true counts as success.
        return reply.rfind("{\"ok\":true", 0) == 0;
    }
    size_t firstEnd = reply.find('\n');
    std::string first = reply.substr(0, firstEnd);
    std::string rest = firstEnd == std::string::npos ? "" : reply.substr(firstEnd + 1);
    // A plain reply's first line is "ok" on success; otherwise that first line heads the error
    // text sent to err.
    if (first == "ok") {
        out << rest << std::flush;
        return true;
    }
    err << first << "\n" << rest << std::flush;
    return false;
}

}  // namespace

int runAdminCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                    std::ostream& err, bool prompt) {
    std::string path = kDefaultAdminSocket;
    bool json = false;
    size_t i = 0;
    // Options stop at the first argument not starting with '-', so later dashed words belong to
    // the command.
    for (; i < args.size() && args[i].rfind("-", 0) == 0; ++i) {
        if (args[i] == "-h" || args[i] == "--help") {
            out << kAdminUsage;
            return 0;
        }
        if (args[i] == "--json") {
            json = true;
        } else if (args[i] == "--socket" && i + 1 < args.size()) {
            path = args[++i];
        } else {
            err << (args[i] == "--socket" ? "Missing value for " : "Unknown option ") << args[i]
                << "\n"
                << kAdminUsage;
            return 2;
        }
    }
    std::string command;
    for (; i < args.size(); ++i) {
        // ask ends each command with a newline, so a newline inside an argument would split it
        // into two commands.
        if (args[i].find_first_of("\r\n") != std::string::npos) {
            err << "qv-admin: a command is one line\n";
            return 2;
        }
        // Arguments are joined with single spaces: {"kick", "3"} becomes "kick 3".
        command += (command.empty() ? "" : " ") + args[i];
    }

    AdminClient client;
    std::string error;
    if (!client.connect(path, error)) {
        err << "qv-admin: " << error << "\n";
        return 2;
    }
    const std::string prefix = json ? std::string(kJsonWord) + " " : "";
    std::string reply;
    if (!command.empty()) {
        if (!client.ask(prefix + command, reply, error)) {
            err << "qv-admin: " << error << "\n";
            return 2;
        }
        return show(reply, json, out, err) ? 0 : 1;
    }

    int status = 0;
    std::string line;
    for (;;) {
        if (prompt) out << "qv> " << std::flush;
        if (!std::getline(in, line)) break;
        // Lines holding only spaces, tabs or carriage returns are skipped without a round trip.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        if (!client.ask(prefix + line, reply, error)) {
            err << "qv-admin: " << error << "\n";
            return 2;
        }
        if (!show(reply, json, out, err)) status = 1;
    }
    // Ends the prompt line after end of input.
    if (prompt) out << "\n";
    return status;
}
