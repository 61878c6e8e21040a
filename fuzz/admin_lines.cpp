// Hostile admin command lines against one long-lived server, and the same lines
// read as lines of a bans file. Each input is text split at newlines; a line
// whose first byte is odd asks for JSON. Between inputs the server runs one
// tick, so bots come back, matches end and bans pile up across inputs. The
// server keeps its bans in memory only (no bans file) and its socket is closed.
// After every input the admin's invariants hold.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_server.h"
#include "server/admin/ban_file.h"
#include "server/core/admin_commands.h"
#include "server/core/game_server.h"

namespace {

GameServer& server() {
    return fuzzServer();
}

void check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "broken invariant: %s\n", what);
    std::abort();
}

void checkReply(const AdminReply& reply, ReplyFormat format) {
    if (format == ReplyFormat::Json) {
        check(reply.body.rfind(reply.ok ? "{\"ok\":true" : "{\"ok\":false", 0) == 0,
              "a JSON reply that does not start with its ok member");
        check(reply.body.find('\n') == std::string::npos, "a JSON reply of more than one line");
        return;
    }
    check(reply.ok || !reply.error.empty(), "an error without its reason");
    // An empty line would end the reply early for a client.
    check(reply.body.find("\n\n") == std::string::npos && reply.body.rfind("\n", 0) != 0,
          "an empty line inside a reply");
    check(reply.error.find('\n') == std::string::npos, "a reason of more than one line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GameServer& s = server();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string line(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ReplyFormat format = !line.empty() && (line[0] & 1) ? ReplyFormat::Json : ReplyFormat::Text;
        checkReply(runAdminCommand(s, line, format), format);

        Ban ban;
        std::string why;
        if (parseBanLine(line, ban, why)) {
            Ban again;
            check(parseBanLine(banLine(ban), again, why), "a written ban line does not read back");
            check(again.range == ban.range && again.expires == ban.expires &&
                      again.reason == ban.reason,
                  "a ban line reads back different");
        }
    }
    s.step();
    check(s.admin().bans.entries().size() <= kMaxBans, "more bans than the limit");
    check(s.admin().botTarget >= 0 && s.admin().botTarget <= kMaxBots,
          "bots asked for out of range");
    check(int32_t(s.botCount()) <= s.admin().botTarget, "more bots than asked for");
    return 0;
}
