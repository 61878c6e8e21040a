// The process around the server: signals that stop it at any moment after its
// start-up line, and a log whose reader has gone or does not read.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/core/game_server.h"
#include "server/process/server_harness.h"
#include "server/process/signals.h"
#include "support/eventually.h"

namespace fs = std::filesystem;

namespace {

TEST(Signals, StopRequestsReachOnlyALivingTarget) {
    installSignalHandlers();
    std::raise(SIGPIPE);  // ignored: the test process goes on

    ServerConfig config;
    config.port = 0;
    config.quiet = true;
    config.map = "arena";
    std::string error;
    GameServer server;
    ASSERT_TRUE(server.start(config, error)) << error;
    {
        SignalTarget target(server);
        EXPECT_TRUE(server.running());
        std::raise(SIGTERM);
        EXPECT_FALSE(server.running());
    }
    GameServer other;
    ASSERT_TRUE(other.start(config, error)) << error;
    std::raise(SIGINT);
    EXPECT_TRUE(other.running()) << "no server is the target: none is touched";
    SignalTarget next(other);
    EXPECT_FALSE(other.running()) << "a request that came before the target is applied at once";
}

// qv-server with its standard output on a pipe the test holds; standard error
// is kept in a file.
class PipedServer {
  public:
    PipedServer() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) == 0) {
            readEnd = fds[0];
            writeEnd = fds[1];
        }
    }
    ~PipedServer() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        closeRead();
        closeWrite();
    }

    bool start(uint16_t port) {
        std::vector<std::string> words{QV_SERVER_EXE,
                                       "--port",
                                       std::to_string(port),
                                       "--map",
                                       "arena",
                                       "--maps",
                                       maps.path().string(),
                                       "--props",
                                       QV_SOURCE_DIR "/assets/props",
                                       "--no-update",
                                       "--admin-socket",
                                       (maps / "qv-admin.sock").string()};
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        std::string errPath = (maps / "stderr.txt").string();
        pid = fork();
        if (pid == 0) {
            int input = ::open("/dev/null", O_RDONLY);
            int errors = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (input < 0 || errors < 0) _exit(127);
            dup2(input, STDIN_FILENO);
            dup2(writeEnd, STDOUT_FILENO);
            dup2(errors, STDERR_FILENO);
            execv(argv[0], argv.data());
            _exit(127);
        }
        closeWrite();
        return pid > 0;
    }

    // Reads what the server wrote until text appears; false at the end of the output.
    bool readUntil(const std::string& text) {
        char buffer[4096];
        while (out.find(text) == std::string::npos) {
            ssize_t got = ::read(readEnd, buffer, sizeof buffer);
            if (got <= 0) return false;
            out.append(buffer, size_t(got));
        }
        return true;
    }

    // Waits for the end; {exit status, signal}, the status -1 on a timeout.
    std::pair<int, int> wait(double seconds = 10) {
        for (auto deadline = e2e::after(seconds); e2e::secondsUntil(deadline) > 0;) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                        WIFSIGNALED(status) ? WTERMSIG(status) : 0};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return {-1, 0};
    }

    // Fills the pipe before the server starts, so that its first write waits; the number
    // of bytes it took.
    size_t fill() {
        fcntl(writeEnd, F_SETFL, O_NONBLOCK);
        std::string filler(4096, 'x');
        size_t filled = 0;
        for (ssize_t wrote; (wrote = ::write(writeEnd, filler.data(), filler.size())) > 0;) {
            filled += size_t(wrote);
        }
        for (ssize_t wrote; (wrote = ::write(writeEnd, "x", 1)) > 0;) filled += size_t(wrote);
        fcntl(writeEnd, F_SETFL, 0);
        return filled;
    }

    // Whether one of the process's threads waits in a write to its standard output, as
    // the system tells it: the call's number (the platform's own, from <sys/syscall.h>)
    // and its first argument, the descriptor.
    bool writingToOutput() const {
        const std::string writing = std::to_string(SYS_write) + " 0x1 ";
        std::error_code error;
        fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
        for (const fs::directory_entry& task : fs::directory_iterator(tasks, error)) {
            std::ifstream file(task.path() / "syscall");
            std::string text;
            std::getline(file, text);
            if (text.rfind(writing, 0) == 0) return true;
        }
        return false;
    }

    void closeRead() {
        if (readEnd >= 0) ::close(readEnd);
        readEnd = -1;
    }
    void closeWrite() {
        if (writeEnd >= 0) ::close(writeEnd);
        writeEnd = -1;
    }

    TempFolder maps;
    int readEnd = -1;
    int writeEnd = -1;
    pid_t pid = -1;
    std::string out;
};

TEST(ServerLifecycle, ALogReaderThatHasGoneDoesNotEndTheServer) {
    // `qv-server | tee log` after tee has ended.
    PipedServer server;
    uint16_t port = e2e::freePort();
    ASSERT_TRUE(server.start(port));
    ASSERT_TRUE(server.readUntil(" bots\n"));
    server.closeRead();

    TestClient client(port);
    ASSERT_TRUE(e2e::join(client, "Ann")) << "the join is logged into the closed pipe";
    client.sendQuery(5);
    EXPECT_TRUE(client.receiveType(net::PacketType::ServerInfo, 2)) << "still serving";
    kill(server.pid, SIGTERM);
    EXPECT_EQ(server.wait(), std::make_pair(0, 0));
}

TEST(ServerLifecycle, StopRequestWhileTheStartupLineIsWrittenEndsCleanly) {
    // A full pipe holds the log's writer inside the write of the start-up line: a signal
    // then must find its handler in place, and the line still comes once the pipe is read.
    PipedServer server;
    size_t filled = server.fill();
    uint16_t port = e2e::freePort();
    ASSERT_TRUE(server.start(port));
    ASSERT_TRUE(eventually([&] { return server.writingToOutput(); }))
        << "the server never wrote its start-up line";
    kill(server.pid, SIGTERM);

    ASSERT_TRUE(server.readUntil("[server] stopped\n"))
        << server.out.substr(std::min(filled, server.out.size()));
    EXPECT_EQ(server.out.substr(filled),
              "[server] 'QV server' on port " + std::to_string(port) +
                  ", mode ffa, map arena (73 boxes, 0 solids, 0 props), 0 bots\n"
                  "[server] admin socket " +
                  (server.maps / "qv-admin.sock").string() + "\n[server] stopped\n");
    EXPECT_EQ(server.wait(), std::make_pair(0, 0));
}

TEST(ServerLifecycle, ALogNobodyReadsNeverStallsTheGame) {
    // A stalled log collector, or `qv-server | less` left open.
    PipedServer server;
    size_t filled = server.fill();
    uint16_t port = e2e::freePort();
    ASSERT_TRUE(server.start(port));
    ASSERT_TRUE(eventually([&] { return server.writingToOutput(); }));

    // Joining logs a line the pipe cannot take; snapshots and queries go on regardless.
    TestClient player(port);
    ASSERT_TRUE(eventually([&] { return e2e::join(player, "reader"); }));
    uint32_t first = 0;
    uint32_t last = 0;
    for (int i = 0; i < 60; ++i) {
        std::optional<net::Snapshot> snapshot =
            e2e::snapshotWhere(player, [](const net::Snapshot&) { return true; });
        ASSERT_TRUE(snapshot) << "snapshot " << i;
        if (i == 0) first = snapshot->time;
        last = snapshot->time;
    }
    EXPECT_GE(last - first, 1900u) << "60 snapshots cover about two seconds of server time";
    TestClient asker(port);
    EXPECT_TRUE(eventually([&] {
        asker.sendQuery(5);
        return asker.receiveType(net::PacketType::ServerInfo, 0.2).has_value();
    }));
    EXPECT_TRUE(server.writingToOutput()) << "the log still waits for its reader";

    // Read again, the log goes on where it stopped.
    ASSERT_TRUE(server.readUntil("[server] reader joined\n"));
    EXPECT_EQ(server.out.substr(filled).rfind("[server] 'QV server' on port ", 0), 0u);
    kill(server.pid, SIGTERM);
    ASSERT_TRUE(server.readUntil("[server] stopped\n"));
    EXPECT_EQ(server.wait(), std::make_pair(0, 0));
}

}  // namespace
