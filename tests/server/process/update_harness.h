#pragma once

// A program folder of the real qv-server following a release address, as the end-to-end tests
// of the updater set it up.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "server/process/server_harness.h"
#include "support/files.h"
#include "support/run_process.h"
#include "support/temp_folder.h"

namespace e2e {

// A program folder holding a copy of qv-server, so that update.txt, version.txt and
// the installed files stay apart from the build.
struct ProgramFolder {
    ProgramFolder() {
        std::filesystem::copy_file(QV_SERVER_EXE, exe());
        writeFile(folder / "version.txt", "release-1\n");
    }
    std::filesystem::path exe() const { return folder / "qv-server"; }

    TempFolder folder;
    TempFolder maps;  // empty: the built-in maps only
};

inline std::vector<std::string> serverArgs(const ProgramFolder& program, uint16_t port) {
    return {"--port", std::to_string(port), "--maps", program.maps.path().string(), "--props",
            QV_SOURCE_DIR "/assets/props", "--bots", "2", "--name", "update test",
            // Beside the program, not in the shared working folder of the tests.
            "--admin-socket", (program.folder / "qv-admin.sock").string()};
}

// A new release's program that says its name when asked and could start, as the updater checks
// before it counts a release as installed; started otherwise, it runs then.
inline std::string shippedProgram(const std::string& then,
                                  const std::string& checkStart = "exit 0") {
    return "#!/bin/sh\nfor a; do last=$a; done\n"
           "if [ \"$1\" = --version ]; then cat \"$(dirname \"$0\")/version.txt\"; exit 0; fi\n"
           "if [ \"$last\" = --check-start ]; then " +
           checkStart + "; fi\n" + then;
}

// Starts the program folder's server following the release address url.
inline bool startFollowing(BackgroundProcess& server, const ProgramFolder& program,
                           const std::string& url) {
    std::vector<std::string> args = serverArgs(program, freePort());
    args.insert(args.end(), {"--update-url", url});
    return server.start(program.exe().string(), args);
}

}  // namespace e2e
