#pragma once

// The admin socket's thread: accepts local connections, reads command lines,
// hands them to the tick through the AdminQueue and writes the replies back.
// Each connection has at most one command waiting at a time, and what it may
// cost is bounded: a slow reader, a half line or a flood of commands costs this
// thread some bytes and the tick nothing.
//
// On the wire a command is one line; a line whose first word is "json" asks for
// the reply as one JSON object. Every line gets exactly one reply.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/admin/admin_queue.h"
#include "server/admin/admin_wire.h"
#include "server/admin/unix_listener.h"

struct AdminLimits {
    size_t connections = 8;
    size_t lineBytes = kMaxAdminLine;
    std::chrono::milliseconds idle = std::chrono::minutes(5);
    // Replies a connection has not read yet; past this it is closed.
    size_t unsentBytes = 64 * 1024;
};

// Takes "json" off the front of a command line; Text when it is not there.
ReplyFormat takeFormat(std::string& line);

class AdminSocket {
  public:
    explicit AdminSocket(AdminQueue& queue, AdminLimits limits = {});
    ~AdminSocket();
    AdminSocket(const AdminSocket&) = delete;
    AdminSocket& operator=(const AdminSocket&) = delete;

    // Creates the socket file (see UnixListener::open) and starts the thread.
    // inUse, when given, tells whether it failed because a server listens there.
    bool start(const std::string& path, std::string& error, bool* inUse = nullptr);
    // Ends the thread, closes every connection and removes the socket file.
    void stop();

  private:
    struct Connection;
    struct Finished {
        uint64_t connection;
        std::string text;
    };

    void loop();
    void accept();
    void takeFinished(std::vector<Connection>& into);
    bool readInput(Connection& c);
    void handleLines(Connection& c);
    bool writeOutput(Connection& c);
    void wake();

    AdminQueue& queue_;
    AdminLimits limits_;
    UnixListener listener_;
    int wakeFd_ = -1;
    std::thread thread_;
    std::vector<Connection> connections_;
    uint64_t nextConnection_ = 1;

    std::mutex mutex_;  // guards what follows: filled by the tick, emptied here
    std::vector<Finished> finished_;
    bool stopping_ = false;
};
