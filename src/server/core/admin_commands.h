#pragma once

// The admin's commands (status, players, kick, ban, unban, bans, say, next,
// bots, reload, help), one line each, as the admin socket and the HTTP page
// hand them in. Only the tick thread runs them, between two ticks.

#include <string>

#include "server/admin/admin_queue.h"

class GameServer;

// Runs one command line on the server and answers it in the asked format. A
// command that changes something is logged as "[admin] <command line>".
AdminReply runAdminCommand(GameServer& server, const std::string& line, ReplyFormat format);
