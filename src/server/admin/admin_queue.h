#pragma once

// Where admin commands wait for the tick. Any front end (the admin socket, the
// HTTP page) submits a command line from its own thread; the tick thread runs
// what waits between two ticks, so the game state is only touched there, and
// hands each reply back. Neither side ever waits for the other beyond a short
// lock around the list.

#include <cstddef>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

enum class ReplyFormat { Text, Json };

// A command's answer. Text: body is the lines after "ok" (each ending in a
// newline, possibly none). Json: body is one JSON object on one line, starting
// with "ok" as a member, holding the same facts (the error too).
struct AdminReply {
    bool ok = true;
    std::string error;  // why, when not ok
    std::string body;
};

// The reply as it goes over the admin socket: "ok" or "error: <why>", the body,
// and an empty line; a JSON reply is its object line and an empty line.
std::string framedReply(const AdminReply& reply, ReplyFormat format);

// A failed reply in the given format.
AdminReply errorReply(const std::string& why, ReplyFormat format);

// Commands may wait for at most this many ticks' worth: enough for every admin
// connection and page at once, and a bound on the work one tick takes on.
constexpr size_t kMaxWaitingCommands = 64;

class AdminQueue {
  public:
    // Called on the tick thread with the reply; it must not block.
    using Done = std::function<void(AdminReply)>;
    // Runs one command line on the tick thread. origin says who sent it, for the
    // log ("socket uid 1000", "http 127.0.0.1:53122"); empty when unknown.
    using Runner = std::function<AdminReply(const std::string& line, ReplyFormat format,
                                            const std::string& origin)>;

    // Queues the line for the next tick. When kMaxWaitingCommands wait already, or
    // the queue is closed, done gets the error at once (on this thread).
    void submit(std::string line, ReplyFormat format, Done done, std::string origin = "");
    // The same, for a front end that waits on its own thread for the reply.
    std::future<AdminReply> submit(std::string line, ReplyFormat format, std::string origin = "");

    // Tick thread: runs every command waiting now, in the order they came.
    void runWaiting(const Runner& run);

    // Answers what still waits with "the server is stopping" and refuses what
    // comes later.
    void close();

  private:
    struct Waiting {
        std::string line;
        ReplyFormat format;
        Done done;
        std::string origin;
    };
    std::mutex mutex_;
    std::vector<Waiting> waiting_;
    std::vector<Waiting> running_;  // kept so its room is reused every tick
    bool closed_ = false;
};
