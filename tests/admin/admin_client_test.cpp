// The console's connection to a real admin socket: one that the server closed
// while it sat idle is made again, and the line still runs once.

#include "admin/admin_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "server/admin/admin_socket.h"
#include "support/temp_folder.h"

namespace {

TEST(AdminClient, ConnectionClosedWhileIdleIsMadeAgainAndTheLineRunsOnce) {
    TempFolder folder;
    std::string path = (folder / "qv-admin.sock").string();
    AdminQueue queue;
    AdminLimits limits;
    limits.idle = std::chrono::milliseconds(100);
    AdminSocket socket(queue, limits);
    std::string error;
    ASSERT_TRUE(socket.start(path, error)) << error;
    std::atomic<int> ran{0};
    std::atomic<bool> stop{false};
    std::thread tick([&] {
        while (!stop) {
            queue.runWaiting([&](const std::string& line, ReplyFormat, const std::string&) {
                ++ran;
                AdminReply reply;
                reply.body = "ran " + line + "\n";
                return reply;
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    AdminClient client;
    ASSERT_TRUE(client.connect(path, error)) << error;
    std::string reply;
    ASSERT_TRUE(client.ask("status", reply, error)) << error;
    EXPECT_EQ(reply, "ok\nran status\n");
    // Idle past the limit: the server closes its end.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_TRUE(client.ask("players", reply, error)) << error;
    EXPECT_EQ(reply, "ok\nran players\n");
    EXPECT_EQ(ran, 2);

    stop = true;
    tick.join();
    queue.close();
    socket.stop();
}

TEST(AdminClient, ServerThatIsGoneIsReportedNotRetriedForever) {
    TempFolder folder;
    std::string path = (folder / "qv-admin.sock").string();
    auto queue = std::make_unique<AdminQueue>();
    auto socket = std::make_unique<AdminSocket>(*queue);
    std::string error;
    ASSERT_TRUE(socket->start(path, error)) << error;
    AdminClient client;
    ASSERT_TRUE(client.connect(path, error)) << error;
    socket->stop();  // closes the connection and removes the file
    std::string reply;
    EXPECT_FALSE(client.ask("status", reply, error));
    EXPECT_EQ(error.rfind("cannot connect to " + path + ": ", 0), 0u) << error;
}

}  // namespace
