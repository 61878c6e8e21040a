#pragma once

// The status as one JSON object: what qv-query --json shows of a server (name,
// mode, map, humans, bots, slots, timeLeft, release, protocol), the match clock
// and the vote, and every player with its score and position.

#include <string>

#include "server/core/server_status.h"

std::string statusJson(const ServerStatus& status);
