#pragma once

// The real qv-server as a child process on a free loopback port, for the
// benchmarks that measure it from outside. QV_BENCH_SERVER=path runs another
// build of the server (an older one, to compare).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/socket/udp_socket.h"
#include "shared/net/protocol.h"

extern char** environ;

namespace bench {

constexpr uint32_t kLoopback = 0x7F000001;

inline std::string readFile(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The real server as a child process, its output thrown away.
class ServerProcess {
  public:
    bool start(uint16_t port, const std::vector<std::string>& extra = {}) {
        const char* override = std::getenv("QV_BENCH_SERVER");
        std::string exe = override ? override : QV_SERVER_EXE;
        maps_ = std::filesystem::temp_directory_path() / ("qv-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(maps_);
        std::vector<std::string> words{exe,
                                       "--port",
                                       std::to_string(port),
                                       "--map",
                                       "arena",
                                       "--maps",
                                       maps_.string(),
                                       "--props",
                                       QV_SOURCE_DIR "/assets/props",
                                       "--no-update",
                                       "--admin-socket",
                                       "",
                                       "--max-per-address",
                                       "0"};
        words.insert(words.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        bool ok = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        return ok;
    }
    ~ServerProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(maps_, ignored);
    }

    // Nanoseconds the server has run on a CPU.
    double cpuNanoseconds() const {
        std::istringstream in(readFile("/proc/" + std::to_string(pid_) + "/schedstat"));
        double ns = 0;
        in >> ns;
        return ns;
    }

    double peakMegabytes() const {
        std::string status = readFile("/proc/" + std::to_string(pid_) + "/status");
        size_t at = status.find("VmHWM:");
        return at == std::string::npos ? 0 : std::stod(status.substr(at + 6)) / 1024.0;
    }

  private:
    pid_t pid_ = -1;
    std::filesystem::path maps_;
};

// Starts the server on a free port and waits until its tick loop answers; the port,
// or 0 when it does not start.
inline uint16_t startServer(ServerProcess& server, const std::vector<std::string>& extra) {
    UdpSocket probe;
    probe.open(0, nullptr);
    uint16_t port = probe.localPort();
    probe.close();
    if (!server.start(port, extra)) return 0;
    // Wait until the tick loop answers.
    UdpSocket asker;
    asker.open(0, nullptr);
    ByteWriter q;
    net::writeHeader(q, net::PacketType::Query);
    net::Query{}.write(q);
    uint8_t buffer[2048];
    NetAddress from;
    for (int attempt = 0; attempt < 100; ++attempt) {
        asker.sendTo({kLoopback, port}, q.data.data(), q.data.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (asker.receiveFrom(from, buffer, sizeof buffer) > 0) return port;
    }
    return 0;
}

}  // namespace bench
