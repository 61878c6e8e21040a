/*
 * Implements AdminQueue, which hands command lines from front-end threads to the tick thread, plus
 * the reply framing. submit appends under the mutex. runWaiting swaps the list out and runs the
 * commands outside the lock, so front ends can keep submitting meanwhile; those commands wait for
 * the next call. close refuses later submits and fails what is still waiting.
 */
#include "server/admin/admin_queue.h"

#include <memory>

#include "shared/text/json_text.h"

std::string framedReply(const AdminReply& reply, ReplyFormat format) {
    if (format == ReplyFormat::Json) return reply.body + "\n\n";
    // When the text body ends in a newline, the final "\n" produces the empty line that ends a
    // reply.
    return (reply.ok ? std::string("ok\n") : "error: " + reply.error + "\n") + reply.body + "\n";
}

AdminReply errorReply(const std::string& why, ReplyFormat format) {
    AdminReply reply;
    reply.ok = false;
    reply.error = why;
    if (format == ReplyFormat::Json) {
        // A text error keeps an empty body; its reason appears in framedReply's "error:" line.
        reply.body = JsonObject().add("ok", false).add("error", why).text();
    }
    return reply;
}

void AdminQueue::submit(std::string line, ReplyFormat format, Done done, std::string origin) {
    const char* why = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) {
            why = "the server is stopping";
        } else if (waiting_.size() >= kMaxWaitingCommands) {
            why = "too many commands waiting";
        } else {
            waiting_.push_back({std::move(line), format, std::move(done), std::move(origin)});
            return;
        }
    }
    // done runs after the lock is released, so a callback that submits again does not try to lock
    // the mutex twice.
    done(errorReply(why, format));
}

std::future<AdminReply> AdminQueue::submit(std::string line, ReplyFormat format,
                                           std::string origin) {
    // Held by shared_ptr because std::function needs a copyable callable and a promise can only be
    // moved.
    auto promise = std::make_shared<std::promise<AdminReply>>();
    std::future<AdminReply> future = promise->get_future();
    submit(
        std::move(line), format,
        [promise](AdminReply reply) { promise->set_value(std::move(reply)); }, std::move(origin));
    return future;
}

void AdminQueue::runWaiting(const Runner& run) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (waiting_.empty()) return;
        // running_ is empty from the last clear, so the swap empties waiting_ and reuses
        // running_'s capacity.
        running_.swap(waiting_);
    }
    for (Waiting& command : running_)
        command.done(run(command.line, command.format, command.origin));
    running_.clear();
}

void AdminQueue::close() {
    std::vector<Waiting> left;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        // Replies are sent outside the lock, for the same reason as in submit.
        left.swap(waiting_);
    }
    for (Waiting& command : left) {
        command.done(errorReply("the server is stopping", command.format));
    }
}
