#pragma once

// What ties the updater to the running server: the release address beside the
// program, the watch thread that turns a ready release into a restart after the
// match, and the restart itself once the server has stopped.

#include <filesystem>
#include <string>

class GameServer;
class Updater;

// The first word of update.txt in the program folder; "" without one.
std::string readUpdateUrl(const std::filesystem::path& programFolder);
// The second word of update.txt, the publisher's public key; "" without one.
std::string readUpdateKey(const std::filesystem::path& programFolder);

// The watch thread's body: every 0.5 s while the server runs, looks whether the
// updater has a release ready; if so, asks the server to restart after the current
// match (at once when no human plays) and ends. Ends without a word when the server
// stops for another reason.
void watchForUpdate(GameServer& server, const Updater& updater);
