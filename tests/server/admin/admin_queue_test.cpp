// Commands wait for the tick in the order they came; the queue is bounded and
// answers for itself when it cannot take more.

#include "server/admin/admin_queue.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

AdminReply echo(const std::string& line, ReplyFormat format, const std::string& = "") {
    if (line == "fail") return errorReply("asked to fail", format);
    AdminReply reply;
    reply.body = format == ReplyFormat::Json ? "{\"ok\":true,\"said\":\"" + line + "\"}"
                                             : "said " + line + "\n";
    return reply;
}

// With the callback form of submit, nothing runs until runWaiting. The callbacks then run in
// submission order on the calling thread, and error replies arrive with ok false and the text in
// error.
TEST(AdminQueue, RunsWaitingCommandsInOrderOnlyWhenTheTickAsks) {
    AdminQueue queue;
    std::vector<std::string> done;
    for (const char* line : {"one", "fail", "three"}) {
        queue.submit(line, ReplyFormat::Text, [&done](AdminReply reply) {
            done.push_back(reply.ok ? reply.body : "error: " + reply.error);
        });
    }
    EXPECT_TRUE(done.empty()) << "nothing runs before the tick";
    queue.runWaiting(echo);
    EXPECT_EQ(done,
              (std::vector<std::string>{"said one\n", "error: asked to fail", "said three\n"}));
    // The first pass emptied the queue, so this pass calls no callback.
    queue.runWaiting(echo);
    EXPECT_EQ(done.size(), 3u) << "each command runs once";
}

// The future form lets a thread other than the tick wait for its reply. After join, runWaiting has
// finished, so the future must already be ready; the ten-second bound only keeps a failure from
// hanging.
TEST(AdminQueue, AFrontEndOnAnotherThreadWaitsForItsReply) {
    AdminQueue queue;
    std::future<AdminReply> reply = queue.submit("status", ReplyFormat::Json);
    std::thread tick([&queue] { queue.runWaiting(echo); });
    tick.join();
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(reply.get().body, "{\"ok\":true,\"said\":\"status\"}");
}

// Once kMaxWaitingCommands are waiting, the next submit is answered at once with an error in the
// format it asked for, here JSON.
TEST(AdminQueue, FullOrClosedQueueAnswersAtOnceWithAnError) {
    AdminQueue queue;
    std::vector<std::future<AdminReply>> waiting;
    for (size_t i = 0; i < kMaxWaitingCommands; ++i) {
        waiting.push_back(queue.submit("x", ReplyFormat::Text));
    }
    std::future<AdminReply> refused = queue.submit("one too many", ReplyFormat::Json);
    ASSERT_EQ(refused.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(refused.get().body, "{\"ok\":false,\"error\":\"too many commands waiting\"}");

    // close answers every waiting command with a stopping error, and any submit after close gets
    // the same answer immediately.
    queue.close();
    for (auto& w : waiting) {
        ASSERT_EQ(w.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        AdminReply reply = w.get();
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.error, "the server is stopping");
    }
    EXPECT_EQ(queue.submit("late", ReplyFormat::Text).get().error, "the server is stopping");
}

// Text replies are "ok" or "error: ..." followed by the body. JSON replies are the body alone.
// Every reply ends with an empty line, so a reader can find where it ends.
TEST(AdminQueue, RepliesAreFramedWithTheirStatusLineAndAnEmptyLine) {
    AdminReply ok;
    ok.body = "a\nb\n";
    EXPECT_EQ(framedReply(ok, ReplyFormat::Text), "ok\na\nb\n\n");
    EXPECT_EQ(framedReply(AdminReply{}, ReplyFormat::Text), "ok\n\n");
    EXPECT_EQ(framedReply(errorReply("no player 7", ReplyFormat::Text), ReplyFormat::Text),
              "error: no player 7\n\n");
    EXPECT_EQ(framedReply(errorReply("no player 7", ReplyFormat::Json), ReplyFormat::Json),
              "{\"ok\":false,\"error\":\"no player 7\"}\n\n");
}

}  // namespace
