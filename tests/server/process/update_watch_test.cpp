#include "server/process/update_watch.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "server/core/game_server.h"
#include "server/update/updater.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace {

TEST(UpdateWatch, ReadyReleaseAsksTheRunningServerToRestart) {
    GameServer server;
    Updater updater;
    server.running = true;
    std::thread watch(watchForUpdate, std::ref(server), std::cref(updater));
    updater.ready = true;
    watch.join();
    EXPECT_TRUE(server.restartPending);
    EXPECT_TRUE(server.running) << "the server decides itself when to stop";
}

TEST(UpdateWatch, EndsWithoutAWordWhenTheServerStopsForAnotherReason) {
    GameServer server;
    Updater updater;
    server.running = true;
    std::thread watch(watchForUpdate, std::ref(server), std::cref(updater));
    server.running = false;  // as a signal would
    watch.join();
    EXPECT_FALSE(server.restartPending);
}

TEST(UpdateWatch, ReleaseAddressIsTheFirstWordOfUpdateTxt) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, ""},
        {"", ""},
        {" \n\t\n", ""},
        {"https://releases.example/qv/\n", "https://releases.example/qv/"},
        {"\n  http://10.0.0.1:8000 # the lab\nhttp://other\n", "http://10.0.0.1:8000"},
    };
    for (const auto& [content, url] : cases) {
        TempFolder folder;
        if (content) writeFile(folder / "update.txt", *content);
        EXPECT_EQ(readUpdateUrl(folder.path()), url) << content.value_or("(no file)");
    }
}

}  // namespace
