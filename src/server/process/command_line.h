#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "server/process/run_server.h"

// The release reported when no version.txt lies beside the program.
constexpr const char* kCompiledRelease = "snapshot-0001-4e2c9d8";

// The program's own path: the target of /proc/self/exe, else argv0 made absolute.
std::filesystem::path findProgramPath(const char* argv0);

// Writes the usage text, listing the registered modes and the built-in maps.
void usage(std::ostream& out);

// Reads the options (the arguments after the program name) into settings, which
// arrives with its defaults and the release name filled in. Returns the exit
// status when the process should stop at once (usage, --version, --dump, or an
// error), nothing when the server should start.
std::optional<int> readCommandLine(const std::vector<std::string>& args, LaunchSettings& settings,
                                   std::ostream& out, std::ostream& err);

// The local folder when the working directory holds it, else the one of that name
// beside the program, else the one `cmake --install` put in share/qv-server beside
// the program's bin folder, else the fallback. A path that is not a directory
// counts as missing.
std::string defaultFolder(const std::string& localName, const std::filesystem::path& programFolder,
                          const std::string& fallback);

// Fills the maps and props folders that the options left empty, falling back on
// the folders of the source tree the program was built from.
void fillDefaultFolders(LaunchSettings& settings);
