/*
 * Checks that logLine writes its prefix, text and a newline to std::cout, that lines from
 * concurrent threads come out whole and in order per thread, and that a failed write does not stop
 * later lines. The fixture swaps std::cout's buffer for a string stream's and swaps the old one
 * back when the test ends.
 */
#include "server/log/log_line.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

class LogLine : public ::testing::Test {
  protected:
    // log is declared before oldCout_, so it already exists when its buffer is handed to std::cout
    // here.
    LogLine() : oldCout_(std::cout.rdbuf(log.rdbuf())) {}
    ~LogLine() override { std::cout.rdbuf(oldCout_); }

    std::ostringstream log;

  private:
    std::streambuf* oldCout_;
};

TEST_F(LogLine, WritesPrefixTextAndNewline) {
    logLine("[update] ", "running r1, following http://host");
    logLine("[server] ", "");
    EXPECT_EQ(log.str(), "[update] running r1, following http://host\n[server] \n");
}

TEST_F(LogLine, LinesOfConcurrentThreadsStayWhole) {
    constexpr int kThreads = 4;
    constexpr int kLines = 2000;
    const std::string padding(100, '.');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                logLine("[t" + std::to_string(t) + "] ", std::to_string(i) + padding);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    std::istringstream lines(log.str());
    std::string line;
    int next[kThreads] = {};
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        // At least five characters, so line[2] below can be read.
        ASSERT_GE(line.size(), 5u) << line;
        // One digit names the thread, which holds only while kThreads stays below 10.
        int t = line[2] - '0';
        ASSERT_TRUE(line.rfind("[t", 0) == 0 && t >= 0 && t < kThreads) << line;
        // next[t] counts each thread's lines, so each must come whole and in the order that thread
        // wrote it.
        ASSERT_EQ(line, "[t" + std::to_string(t) + "] " + std::to_string(next[t]) + padding);
        ++next[t];
    }
    EXPECT_EQ(count, kThreads * kLines);
}

// Takes nothing while full is set, as a pipe or a disk that is full.
class FillingBuffer : public std::stringbuf {
  public:
    bool full = false;

  protected:
    // Returning 0 or eof makes the stream report a failed write, as a full pipe would.
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        return full ? 0 : std::stringbuf::xsputn(text, count);
    }
    int overflow(int c) override { return full ? traits_type::eof() : std::stringbuf::overflow(c); }
};

TEST(LogLineAfterAFailedWrite, LaterLinesAreWrittenOnceTheOutputTakesThemAgain) {
    FillingBuffer output;
    std::streambuf* old = std::cout.rdbuf(&output);
    output.full = true;
    logLine("[server] ", "lost while the output is full");
    output.full = false;
    logLine("[server] ", "written once there is room");
    std::cout.rdbuf(old);
    // Clears the error state the lost line left on std::cout, so later tests can still write to
    // it.
    std::cout.clear();
    EXPECT_EQ(output.str(), "[server] written once there is room\n");
}

}  // namespace
