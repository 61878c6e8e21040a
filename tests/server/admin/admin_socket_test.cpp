// The admin socket's thread over a real Unix socket, with a stand-in tick that
// answers commands from the queue: its file, its framing, and its limits.

#include "server/admin/admin_socket.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

#include "support/files.h"
#include "support/temp_folder.h"
#include "support/unix_client.h"

namespace {

using Clock = std::chrono::steady_clock;

// What the stand-in tick answers: "big" is 16 KiB, "fail" an error, the rest echoed.
AdminReply answer(const std::string& line, ReplyFormat format, const std::string& = "") {
    // "big" is used to fill the socket's send side quickly in the unread-replies test.
    if (line == "fail") return errorReply("asked to fail", format);
    AdminReply reply;
    if (line == "big") {
        reply.body = std::string(16 * 1024, 'b') + "\n";
    } else if (format == ReplyFormat::Json) {
        reply.body = "{\"ok\":true,\"line\":\"" + line + "\"}";
    } else {
        reply.body = "said [" + line + "]\n";
    }
    return reply;
}

// The socket is held in an optional so each test can build it with its own limits. The tick thread
// polls the queue every millisecond until stopTick is set.
class AdminSocketTest : public ::testing::Test {
  protected:
    ~AdminSocketTest() override { stopServing(); }

    bool startServing(AdminLimits limits = {}) {
        socket.emplace(queue, limits);
        std::string error;
        if (!socket->start(path, error)) {
            ADD_FAILURE() << error;
            return false;
        }
        tick = std::thread([this] {
            while (!stopTick) {
                queue.runWaiting(answer);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        return true;
    }

    // The order matters: the tick thread is stopped first, so runWaiting is not called after
    // close. close then answers anything still queued, and destroying the socket removes its file.
    void stopServing() {
        stopTick = true;
        if (tick.joinable()) tick.join();
        queue.close();
        socket.reset();
    }

    // The folder is declared before path, so it exists when path is built from it.
    TempFolder folder;
    std::string path = (folder / "qv-admin.sock").string();
    AdminQueue queue;
    std::optional<AdminSocket> socket;
    std::thread tick;
    // Atomic because the tick thread reads it while the test thread sets it.
    std::atomic<bool> stopTick{false};
};

// Only the socket is left in the folder, so any staging folder used while creating it has been
// removed. symlink_status also catches a leftover link at the path.
TEST_F(AdminSocketTest, OnlyTheServersUserMayConnectAndTheFileGoesAtStop) {
    ASSERT_TRUE(startServing());
    struct stat info;
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_uid, ::getuid());
    EXPECT_EQ(listing(folder.path()), std::set<std::string>{"qv-admin.sock"})
        << "the staging folder is gone";
    stopServing();
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
}

// Binding without listen leaves a socket file that no server answers on; start treats it as left
// over and replaces it. A live socket or a plain file at the path makes start fail with a message
// and leaves the existing file untouched.
TEST_F(AdminSocketTest, LeftOverSocketIsReplacedButALiveOneOrAnotherFileIsNot) {
    {
        // The file of a server that is gone: bound, never listening, closed.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The zeroed address keeps the last byte free, so sun_path stays NUL-terminated.
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    ASSERT_TRUE(startServing());
    UnixClient client(path);
    ASSERT_TRUE(client.send("hello\n"));
    EXPECT_EQ(client.reply(), "ok\nsaid [hello]\n\n");

    AdminQueue otherQueue;
    AdminSocket other(otherQueue);
    std::string error;
    EXPECT_FALSE(other.start(path, error));
    EXPECT_EQ(error, path + " is in use by a running server");
    UnixClient still(path);
    ASSERT_TRUE(still.send("still\n"));
    EXPECT_EQ(still.reply(), "ok\nsaid [still]\n\n") << "the live socket was left alone";

    std::string plain = (folder / "notes.txt").string();
    writeFile(plain, "keep me");
    EXPECT_FALSE(other.start(plain, error));
    EXPECT_EQ(error, plain + " exists and is not a socket");
    EXPECT_EQ(readFile(plain), "keep me");
}

// All lines go in one send, and each gets exactly one reply, in order. A line of kMaxAdminLine + 1
// bytes is refused while one of exactly kMaxAdminLine bytes is served. "json" followed by a space
// selects JSON and passes the rest, leading spaces included. "jsonx" is a plain text command.
// Leading blanks and the final \r are stripped before "json" is matched.
TEST_F(AdminSocketTest, EveryLineGetsOneReplyAndBadLinesKeepTheConnection) {
    ASSERT_TRUE(startServing());
    UnixClient client(path);
    ASSERT_TRUE(client.send("status\nfail\n" + std::string(kMaxAdminLine + 1, 'x') +
                            "\njson players\njsonx\n  json   x\r\n" +
                            std::string(kMaxAdminLine, 'y') + "\n"));
    EXPECT_EQ(client.reply(), "ok\nsaid [status]\n\n");
    EXPECT_EQ(client.reply(), "error: asked to fail\n\n");
    EXPECT_EQ(client.reply(), "error: line longer than 4096 bytes\n\n");
    EXPECT_EQ(client.reply(), "{\"ok\":true,\"line\":\" players\"}\n\n");
    EXPECT_EQ(client.reply(), "ok\nsaid [jsonx]\n\n");
    EXPECT_EQ(client.reply(), "{\"ok\":true,\"line\":\"   x\"}\n\n");
    EXPECT_EQ(client.reply(), "ok\nsaid [" + std::string(kMaxAdminLine, 'y') + "]\n\n");
}

// 20,000 bytes arrive in twenty pieces with no newline. Only one error is sent, once the newline
// comes, and the next line is served normally.
TEST_F(AdminSocketTest, OverlongLineInPiecesIsAnsweredOnceWhenItEnds) {
    ASSERT_TRUE(startServing());
    UnixClient client(path);
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(client.send(std::string(1000, 'z')));
    ASSERT_TRUE(client.send("\nafter\n"));
    EXPECT_EQ(client.reply(), "error: line longer than 4096 bytes\n\n");
    EXPECT_EQ(client.reply(), "ok\nsaid [after]\n\n");
}

// Closing the write side gives the server end of input. The unterminated "last" is still answered
// before the server closes the connection.
TEST_F(AdminSocketTest, LastLineWithoutNewlineIsAnsweredBeforeTheConnectionEnds) {
    ASSERT_TRUE(startServing());
    UnixClient client(path);
    ASSERT_TRUE(client.send("first\nlast"));
    ::shutdown(client.fd, SHUT_WR);
    EXPECT_EQ(client.reply(), "ok\nsaid [first]\n\n");
    EXPECT_EQ(client.reply(), "ok\nsaid [last]\n\n");
    EXPECT_TRUE(client.closedByServer());
}

// With a limit of 3, the fourth client gets an error naming the limit and is then closed.
TEST_F(AdminSocketTest, ConnectionsPastTheLimitAreRefusedWithAReason) {
    AdminLimits limits;
    limits.connections = 3;
    ASSERT_TRUE(startServing(limits));
    std::vector<std::unique_ptr<UnixClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<UnixClient>(path));
        ASSERT_TRUE(clients.back()->send("hi\n"));
        ASSERT_EQ(clients.back()->reply(), "ok\nsaid [hi]\n\n");
    }
    UnixClient extra(path);
    EXPECT_EQ(extra.reply(), "error: too many admin connections (at most 3)\n\n");
    EXPECT_TRUE(extra.closedByServer());

    clients.pop_back();
    // The server sees the close on its own time: the next client may come too early.
    for (auto deadline = Clock::now() + std::chrono::seconds(10); Clock::now() < deadline;) {
        UnixClient next(path);
        ASSERT_TRUE(next.send("again\n"));
        std::optional<std::string> reply = next.reply();
        ASSERT_TRUE(reply);
        if (*reply == "ok\nsaid [again]\n\n") return;
    }
    FAIL() << "a freed place was never given to a new connection";
}

// Both connections stay silent past the 200 ms idle limit. The unfinished "stat" is dropped
// without any reply.
TEST_F(AdminSocketTest, IdleConnectionsAndHalfLinesAreClosed) {
    AdminLimits limits;
    limits.idle = std::chrono::milliseconds(200);
    ASSERT_TRUE(startServing(limits));
    UnixClient silent(path);
    UnixClient half(path);
    ASSERT_TRUE(half.send("stat"));
    EXPECT_TRUE(silent.closedByServer());
    EXPECT_TRUE(half.closedByServer());
    EXPECT_EQ(half.pending, "") << "a half line is never taken for a command";
}

// Each unread "big" reply is just over 16 KiB, so a few of them pass the 32 KiB unsent limit. The
// server then closes the flooder and its sends start to fail. Meanwhile the other client must get
// an answer every round.
TEST_F(AdminSocketTest, ReaderThatNeverReadsIsClosedWhileOthersAreServed) {
    AdminLimits limits;
    limits.unsentBytes = 32 * 1024;
    ASSERT_TRUE(startServing(limits));
    UnixClient flooder(path);
    UnixClient other(path);
    bool closed = false;
    for (auto deadline = Clock::now() + std::chrono::seconds(30);
         !closed && Clock::now() < deadline;) {
        // Sends until the server stops taking lines; never reads a reply.
        if (!flooder.send("big\n")) closed = true;
        ASSERT_TRUE(other.send("ping\n"));
        ASSERT_EQ(other.reply(), "ok\nsaid [ping]\n\n");
    }
    EXPECT_TRUE(closed) << "the connection that never reads was not closed";
}

}  // namespace
