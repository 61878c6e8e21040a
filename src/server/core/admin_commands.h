#pragma once

// The admin's commands (status, players, kick, ban, unban, bans, say, tell,
// next, map, maps, timelimit, fraglimit, bots, reload, help), one line each, as
// the admin socket and the HTTP page hand them in. Only the tick thread runs
// them, between two ticks.

#include <string>

#include "server/admin/admin_queue.h"

class GameServer;

// Runs one command line on the server and answers it in the asked format. A
// command that changes something is logged with who sent it (origin, such as
// "socket uid 1000" or "http 127.0.0.1:53122") and what it did:
// "[admin] socket uid 1000: kick 7 (cheating)".
AdminReply runAdminCommand(GameServer& server, const std::string& line, ReplyFormat format,
                           const std::string& origin = "");
