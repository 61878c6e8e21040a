#pragma once

// Where the updater looks for releases: the address beside the program. The
// running server reads the updater's ready flag itself at every tick
// (GameServer::watchUpdates).

#include <filesystem>
#include <string>

// The first word of update.txt in the program folder; "" without one.
std::string readUpdateUrl(const std::filesystem::path& programFolder);
// The second word of update.txt, the publisher's public key; "" without one.
std::string readUpdateKey(const std::filesystem::path& programFolder);
