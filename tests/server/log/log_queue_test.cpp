// The log queue writing into a real pipe: while nobody reads it, lines never make the
// writer wait; what does not fit is dropped, counted and then told; once the pipe is read,
// every kept line comes out whole and in order.

#include "server/log/log_queue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Pipe {
    Pipe() {
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    }
    ~Pipe() {
        ::close(fds[0]);
        if (fds[1] >= 0) ::close(fds[1]);
    }
    // Everything the pipe holds and will hold until its write end is closed.
    std::string readToEnd() {
        std::string text;
        char buffer[65536];
        for (;;) {
            pollfd watch{fds[0], POLLIN, 0};
            if (::poll(&watch, 1, 30'000) <= 0) break;
            ssize_t got = ::read(fds[0], buffer, sizeof buffer);
            if (got <= 0) break;
            text.append(buffer, size_t(got));
        }
        return text;
    }
    int fds[2] = {-1, -1};
};

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

TEST(LogQueue, APipeNobodyReadsCostsDroppedLinesNotAStalledWriter) {
    Pipe pipe;
    // The pipe is full before the first line: filled through an opening of its own, so the
    // queue's end stays a blocking one.
    std::string self = "/proc/self/fd/" + std::to_string(pipe.fds[1]);
    int filler = ::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    const std::string block(4096, '#');
    size_t filled = 0;
    while (::write(filler, block.data(), block.size()) > 0) filled += block.size();
    ::close(filler);
    const size_t capacity = 16 * 1024;
    const std::string padding(60, '.');
    // Far more than the queue holds: every push returns at once, or this test never ends.
    const int total = int(capacity / 60) * 4;
    uint64_t dropped = 0;
    {
        LogQueue queue(pipe.fds[1], capacity);
        for (int i = 0; i < total; ++i)
            queue.push("[server] " + std::to_string(i) + padding + "\n");
        EXPECT_FALSE(queue.flush(std::chrono::milliseconds(50))) << "nobody reads the pipe";
        dropped = queue.dropped();
        EXPECT_GT(dropped, 0u);
        // The reader comes back: the next line is told what was lost, then itself.
        std::string text;
        std::thread reader([&] { text = pipe.readToEnd(); });
        while (queue.flush(std::chrono::milliseconds(10)) == false) {
        }
        queue.push("[server] after\n");
        EXPECT_TRUE(queue.flush(std::chrono::seconds(30)));
        EXPECT_EQ(queue.dropped(), dropped);
        // Destroying the queue ends its thread; closing the write end ends the reader.
        ::close(pipe.fds[1]);
        pipe.fds[1] = -1;
        reader.join();

        // Kept lines are whole and in order; each gap is told just before the line after it.
        ASSERT_GE(text.size(), filled);
        std::vector<std::string> lines = linesOf(text.substr(filled));
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines.back(), "[server] after");
        lines.pop_back();
        const std::string notice = " log lines dropped: the log is not being read";
        int expected = 0;
        uint64_t told = 0;
        for (const std::string& line : lines) {
            size_t at = line.find(notice);
            if (at != std::string::npos) {
                uint64_t count = std::stoull(line.substr(9, at - 9));
                EXPECT_EQ(line, "[server] " + std::to_string(count) + notice);
                told += count;
                expected += int(count);
                continue;
            }
            EXPECT_EQ(line, "[server] " + std::to_string(expected) + padding);
            ++expected;
        }
        EXPECT_EQ(expected, total) << "every line is either written or told as dropped";
        EXPECT_EQ(told, dropped);
        EXPECT_NE(lines.back().find(notice), std::string::npos) << "the last drops are told";
    }
}

TEST(LogQueue, LinesFromManyThreadsStayWholeAndInOrderPerThread) {
    Pipe pipe;
    std::string text;
    std::thread reader([&] { text = pipe.readToEnd(); });
    constexpr int kThreads = 4;
    constexpr int kLines = 2000;
    {
        LogQueue queue(pipe.fds[1], 1 << 20);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kLines; ++i) {
                    queue.push("[t" + std::to_string(t) + "] " + std::to_string(i) + "\n");
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        EXPECT_TRUE(queue.flush(std::chrono::seconds(30)));
        EXPECT_EQ(queue.dropped(), 0u) << "a read pipe keeps up";
    }
    ::close(pipe.fds[1]);
    pipe.fds[1] = -1;
    reader.join();
    int next[kThreads] = {};
    for (const std::string& line : linesOf(text)) {
        int t = line[2] - '0';
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        EXPECT_EQ(line, "[t" + std::to_string(t) + "] " + std::to_string(next[t]++));
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines);
}

}  // namespace
