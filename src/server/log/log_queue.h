#pragma once

// A log that never makes its writers wait for the output: lines go into a bounded queue
// that a thread of its own writes out, each line whole and in order. When the output does
// not take them (a pipe nobody reads), the queue fills and further lines are dropped and
// counted; the next line that finds room is preceded by one that says how many were lost.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

class LogQueue {
  public:
    // Writes to fd (which it does not own); holds at most capacity bytes of lines.
    LogQueue(int fd, size_t capacity);
    // Writes what is queued, then ends its thread: the output must take it all.
    ~LogQueue();
    LogQueue(const LogQueue&) = delete;
    LogQueue& operator=(const LogQueue&) = delete;

    // Queues one line (with its newline); drops it when the queue is full. Never blocks
    // on the output.
    void push(std::string line);

    // Waits at most time until every line queued so far is written; false when the
    // output did not take them in time.
    bool flush(std::chrono::milliseconds time);

    // Lines dropped since the start.
    uint64_t dropped() const;

  private:
    void write();

    const int fd_;
    const size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;     // a line came, or the end
    std::condition_variable written_;  // the queue got emptier
    std::deque<std::string> lines_;
    size_t queuedBytes_ = 0;
    bool writing_ = false;  // the writer holds a line that is not yet out
    uint64_t dropped_ = 0;
    uint64_t droppedUntold_ = 0;
    bool ending_ = false;
    std::thread writer_;
};
