#pragma once

// A program folder, a release folder served over real HTTP on loopback, and an
// updater following it, with the log captured. The updater logs on its own thread,
// so the log is read only once it has stopped.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "server/update/sha256.h"
#include "server/update/updater.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/http_server.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

// Timings that leave the background thread waiting, so a test drives install itself.
inline const UpdaterTiming kNoChecks{std::chrono::hours(1), std::chrono::hours(1)};
// Timings under which the background thread checks again and again.
inline const UpdaterTiming kEagerChecks{std::chrono::milliseconds(0),
                                        std::chrono::milliseconds(20)};

inline std::string manifestLine(const std::string& content, const std::string& name,
                                bool executable = false) {
    return sha256(content.data(), content.size()) + " " + std::to_string(content.size()) +
           (executable ? " x " : " - ") + name + "\n";
}

class ReleaseTest : public ::testing::Test {
  protected:
    ReleaseTest() : oldCout_(std::cout.rdbuf(log_.rdbuf())) {
        writeFile(program / "version.txt", "r1\n");
    }
    ~ReleaseTest() override {
        updater.reset();
        std::cout.rdbuf(oldCout_);
    }

    // Starts an updater that follows the release folder for the program folder.
    void follow(UpdaterTiming timing = kNoChecks, const std::string& suffix = "",
                const UpdaterChecks& checks = {}) {
        updater.emplace(timing);
        updater->start(http.url() + suffix, program.path(), checks);
    }

    // Makes the release server misbehave for one of its files (see http_server.py).
    void misbehave(const std::string& path, const std::string& how) {
        writeFile(releases / (path + ".how"), how);
    }

    // Stops the updater (joining its thread) and returns everything logged so far.
    std::string stopAndLog() {
        updater.reset();
        return log_.str();
    }

    // What was logged; only while no updater thread can log.
    std::string logged() const { return log_.str(); }
    void clearLog() { log_.str(""); }

    // Replaced in one step, as tools/publish-release does: a file rewritten in place can be
    // served half old, half new (a length taken before the rewrite cuts the new name short).
    void publishName(const std::string& name) {
        writeFile(releases / ".version.md.new", name + "\n");
        fs::rename(releases / ".version.md.new", releases / "version.md");
    }

    // A file of a release on the release server.
    void serve(const std::string& release, const std::string& name, const std::string& content) {
        writeFile(releases / release / name, content);
    }

    std::string programFile(const std::string& name) const { return readFile(program / name); }

    TempFolder program;
    TempFolder releases;
    HttpServer http{releases.path()};
    std::optional<Updater> updater;

  private:
    std::ostringstream log_;
    std::streambuf* oldCout_;
};
