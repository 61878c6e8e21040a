/*
 * Entry point: finds the program and its folder, takes the installed release name, reads the
 * options, then either exits with the status they gave or fills default folders and runs the
 * server.
 */
#include <iostream>
#include <string>
#include <vector>

#include "server/process/command_line.h"
#include "server/process/run_server.h"
#include "server/update/updater.h"

int main(int argc, char** argv) {
    LaunchSettings settings;
    settings.programPath = findProgramPath(argc > 0 ? argv[0] : nullptr);
    settings.programFolder = settings.programPath.parent_path();
    settings.config.release = Updater::installed(settings.programFolder, kCompiledRelease);

    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (std::optional<int> status = readCommandLine(args, settings, std::cout, std::cerr)) {
        return *status;
    }
    fillDefaultFolders(settings);
    return runServer(settings, argv);
}
